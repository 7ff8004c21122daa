// The Windows font lookup through the registry and the font built into the program.
#include <windows.h>

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8_path.h"
#include "view/fonts.h"
#include "view/fonts_win.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

class TtfEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(TTF_Init(), 0) << TTF_GetError(); }
  void TearDown() override { TTF_Quit(); }
};
const auto* const ttf_env = testing::AddGlobalTestEnvironment(new TtfEnvironment);

std::wstring wide(const std::string& utf8) {
  return path_from_utf8(utf8).wstring();
}

// A folder of its own under the temporary folder, removed again.
struct ScratchDir {
  fs::path dir;
  ScratchDir() {
    dir = fs::temp_directory_path() / (L"taluvo_fonts_" + std::to_wstring(GetCurrentProcessId()) +
                                       L"_" + std::to_wstring(GetTickCount64()));
    fs::create_directories(dir);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The built-in font written out as a file, so the lookup has a real font to find.
void write_font(const fs::path& file) {
  std::span<const std::byte> data = builtin_font();
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << file;
}

// A registry key of the test's own under HKCU or HKLM, deleted with everything in it.
struct ScratchKey {
  HKEY root;
  std::wstring subkey;
  ScratchKey(HKEY r, std::wstring s) : root(r), subkey(std::move(s)) {}
  ~ScratchKey() { RegDeleteTreeW(root, subkey.c_str()); }
  void set(const std::wstring& name, DWORD type, const void* data, DWORD bytes) const {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    LSTATUS rc = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }
  void set_string(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) const {
    set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
};

std::wstring test_subkey() {
  return L"Software\\TaluvoTest\\Fonts" + std::to_wstring(GetCurrentProcessId());
}

// "{dir}" is the scratch folder holding consola.ttf and "Schrift ö.ttf", "{fonts}" the folder
// relative names are taken from, which holds its own consola.ttf.
struct Value {
  const char* name;
  DWORD type;
  std::string data;
};

struct LookupCase {
  const char* what;
  std::vector<Value> machine;  // values under HKLM
  std::vector<Value> user;     // values under HKCU
  std::string expected;        // the file found; empty: none
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.what;
}

std::string expand(std::string text, const fs::path& dir, const fs::path& fonts) {
  for (auto [token, path] : {std::pair{"{dir}", &dir}, std::pair{"{fonts}", &fonts}}) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token)) {
      text.replace(at, std::string(token).size(), utf8_of(*path));
    }
  }
  return text;
}

const LookupCase kLookupCases[] = {
    {"no value at all", {}, {}, ""},
    {"absolute path under HKCU",
     {},
     {{"Consolas (TrueType)", REG_SZ, "{dir}\\consola.ttf"}},
     "{dir}\\consola.ttf"},
    {"absolute path under HKLM",
     {{"Consolas (TrueType)", REG_SZ, "{dir}\\consola.ttf"}},
     {},
     "{dir}\\consola.ttf"},
    {"relative name: in the fonts folder",
     {},
     {{"Consolas (TrueType)", REG_SZ, "consola.ttf"}},
     "{fonts}\\consola.ttf"},
    {"the value's name in other case",
     {},
     {{"CONSOLAS (truetype)", REG_SZ, "{dir}\\consola.ttf"}},
     "{dir}\\consola.ttf"},
    {"an environment reference is expanded",
     {},
     {{"Consolas (TrueType)", REG_EXPAND_SZ, "%TALUVO_FONT_TEST_DIR%\\consola.ttf"}},
     "{dir}\\consola.ttf"},
    {"a name beyond ASCII comes back as UTF-8",
     {},
     {{"Consolas (TrueType)", REG_SZ, "{dir}\\Schrift \xc3\xb6.ttf"}},
     "{dir}\\Schrift \xc3\xb6.ttf"},
    {"only another face of the family",
     {},
     {{"Consolas Bold (TrueType)", REG_SZ, "{dir}\\consola.ttf"},
      {"Consolas Italic (TrueType)", REG_SZ, "{dir}\\consola.ttf"}},
     ""},
    {"a family whose name starts the same",
     {},
     {{"Consolas2 (TrueType)", REG_SZ, "{dir}\\consola.ttf"}},
     ""},
    {"a file that is not there", {}, {{"Consolas (TrueType)", REG_SZ, "{dir}\\gone.ttf"}}, ""},
    {"a folder, not a file", {}, {{"Consolas (TrueType)", REG_SZ, "{dir}"}}, ""},
    {"an empty value", {}, {{"Consolas (TrueType)", REG_SZ, ""}}, ""},
    {"a number, not a string", {}, {{"Consolas (TrueType)", REG_DWORD, ""}}, ""},
    {"a stale machine entry yields to the user's",
     {{"Consolas (TrueType)", REG_SZ, "{dir}\\gone.ttf"}},
     {{"Consolas (TrueType)", REG_SZ, "{dir}\\Schrift \xc3\xb6.ttf"}},
     "{dir}\\Schrift \xc3\xb6.ttf"},
};

class FontLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(FontLookup, FindsTheRegularFaceTheRegistryNames) {
  const LookupCase& c = GetParam();
  ScratchDir dir, fonts;
  write_font(dir.dir / "consola.ttf");
  write_font(dir.dir / path_from_utf8("Schrift \xc3\xb6.ttf"));
  write_font(fonts.dir / "consola.ttf");
  ASSERT_TRUE(SetEnvironmentVariableW(L"TALUVO_FONT_TEST_DIR", dir.dir.c_str()));

  ScratchKey machine(HKEY_LOCAL_MACHINE, test_subkey()), user(HKEY_CURRENT_USER, test_subkey());
  for (auto [key, values] : {std::pair{&machine, &c.machine}, std::pair{&user, &c.user}}) {
    for (const Value& v : *values) {
      if (v.type == REG_DWORD) {
        DWORD number = 1;
        key->set(wide(v.name), REG_DWORD, &number, sizeof number);
      } else {
        key->set_string(wide(v.name), wide(expand(v.data, dir.dir, fonts.dir)), v.type);
      }
    }
  }

  std::string found = font_file_in_registry("consolas", test_subkey(), fonts.dir);
  std::string expected = c.expected.empty() ? "" : expand(c.expected, dir.dir, fonts.dir);
  EXPECT_EQ(fs::path(path_from_utf8(found)).lexically_normal(),
            fs::path(path_from_utf8(expected)).lexically_normal());
  if (!found.empty()) {
    // What the lookup returns is a name the font library opens as it is.
    FontPtr font(TTF_OpenFont(found.c_str(), FONT_SIZE));
    EXPECT_NE(font, nullptr) << TTF_GetError();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FontLookup, testing::ValuesIn(kLookupCases));

TEST(FontLookupLimits, AValueLongerThanAnyPathNamesNoFile) {
  ScratchKey user(HKEY_CURRENT_USER, test_subkey());
  user.set_string(L"Consolas (TrueType)", std::wstring(40000, L'a'));
  EXPECT_EQ(font_file_in_registry("consolas", test_subkey(), fs::temp_directory_path()), "");
}

TEST(FontLookupLimits, AFamilyThatIsNotUtf8NamesNoFile) {
  EXPECT_EQ(font_file_in_registry("consolas\xff", test_subkey(), fs::temp_directory_path()), "");
}

// A font installed for the current user under a family name of the test's own, so that
// no other test's lookup of the client's family sees it; unregistered again.
class UserFont {
 public:
  UserFont(const std::string& family, const fs::path& file) : name_(wide(family + " (TrueType)")) {
    HKEY key = nullptr;
    ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, FONTS_REGISTRY_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                          nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (!ok_) return;
    std::wstring text = file.wstring();
    ok_ = RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~UserFont() { RegDeleteKeyValueW(HKEY_CURRENT_USER, FONTS_REGISTRY_KEY, name_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::wstring name_;
  bool ok_ = false;
};

std::string test_family() {
  return "Taluvo Test " + std::to_string(GetCurrentProcessId());
}

// The lookup of the running program reads Windows' own list of fonts: a family registered there
// for the current user is found.
TEST(FontLookupSystem, FindsAFamilyInstalledForTheUser) {
  ScratchDir dir;
  write_font(dir.dir / "user.ttf");
  UserFont font(test_family(), dir.dir / "user.ttf");
  ASSERT_TRUE(font.ok());
  EXPECT_EQ(path_from_utf8(find_font_file(test_family())), dir.dir / "user.ttf");
  EXPECT_EQ(find_font_file(test_family() + " Bold"), "");
}

// The family's own file is opened when it is a font; a file that is none (damaged, replaced)
// still leaves the program with the built-in font instead of no text at all.
TEST(FontLookupSystem, OpensTheFamilyElseTheBuiltInFont) {
  ScratchDir dir;
  std::ofstream(dir.dir / "broken.ttf", std::ios::binary) << "not a font at all";
  {
    UserFont font(test_family(), dir.dir / "broken.ttf");
    ASSERT_TRUE(font.ok());
    FontPtr opened = open_font(test_family(), FONT_SIZE);
    ASSERT_NE(opened, nullptr) << TTF_GetError();
    EXPECT_STREQ(TTF_FontFaceFamilyName(opened.get()), "DejaVu Sans Mono");
  }
  // Under wine the build machine's fonts are on Z:, among them a family other than the
  // built-in one.
  fs::path other = path_from_utf8("Z:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  std::error_code ec;
  if (!fs::is_regular_file(other, ec)) GTEST_SKIP() << "no " << other;
  UserFont font(test_family(), other);
  ASSERT_TRUE(font.ok());
  FontPtr opened = open_font(test_family(), FONT_SIZE);
  ASSERT_NE(opened, nullptr) << TTF_GetError();
  EXPECT_STREQ(TTF_FontFaceFamilyName(opened.get()), "DejaVu Sans");
}

TEST(FontLookupSystem, TheFontsFolderIsAFolder) {
  fs::path dir = fonts_folder();
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(dir, ec)) << dir;
  EXPECT_TRUE(dir.is_absolute()) << dir;
}

// The built-in font is the whole file it was made from.
TEST(BuiltinFont, IsTheWholeFontFile) {
  std::span<const std::byte> data = builtin_font();
  ASSERT_GT(data.size(), 4u);
  const unsigned char truetype[] = {0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(data.data(), truetype, 4), 0);
  EXPECT_NE(std::string(builtin_font_notice()).find("Bitstream Vera"), std::string::npos);
  // Where the program runs beside its build machine's files (wine maps / to Z:), compare them.
  fs::path source = path_from_utf8(std::string("Z:") + TALUVO_BUILTIN_FONT);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) GTEST_SKIP() << "no " << source;
  std::ifstream in(source, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), data.size());
  EXPECT_EQ(std::memcmp(file.data(), data.data(), data.size()), 0);
}

// Without the family on the system, the client's two fonts come from the built-in one: the same
// font as its file opened at the same sizes, monospace, and they draw text.
TEST(BuiltinFont, OpensAtBothSizesWhenTheFamilyIsMissing) {
  if (!find_font_file(FONT_FAMILY).empty()) GTEST_SKIP() << FONT_FAMILY << " is installed here";
  Fonts fonts = open_fonts();
  ASSERT_NE(fonts.font, nullptr) << TTF_GetError();
  ASSERT_NE(fonts.log_font, nullptr) << TTF_GetError();

  ScratchDir dir;
  write_font(dir.dir / "mono.ttf");
  std::string file = utf8_of(dir.dir / "mono.ttf");
  for (auto [font, size] :
       {std::pair{fonts.font.get(), FONT_SIZE}, std::pair{fonts.log_font.get(), LOG_FONT_SIZE}}) {
    SCOPED_TRACE(size);
    FontPtr reference(TTF_OpenFont(file.c_str(), size));
    ASSERT_NE(reference, nullptr);
    EXPECT_STREQ(TTF_FontFaceFamilyName(font), "DejaVu Sans Mono");
    EXPECT_TRUE(TTF_FontFaceIsFixedWidth(font));
    EXPECT_EQ(TTF_FontHeight(font), TTF_FontHeight(reference.get()));
    int w = 0, h = 0, w_ref = 0, h_ref = 0;
    ASSERT_EQ(TTF_SizeUTF8(font, "Bereit 104", &w, &h), 0);
    ASSERT_EQ(TTF_SizeUTF8(reference.get(), "Bereit 104", &w_ref, &h_ref), 0);
    EXPECT_EQ(w, w_ref);
    int advance_i = 0, advance_w = 0;
    ASSERT_EQ(TTF_GlyphMetrics32(font, 'i', nullptr, nullptr, nullptr, nullptr, &advance_i), 0);
    ASSERT_EQ(TTF_GlyphMetrics32(font, 'W', nullptr, nullptr, nullptr, nullptr, &advance_w), 0);
    EXPECT_EQ(advance_i, advance_w);

    SDL_Surface* text = TTF_RenderUTF8_Blended(font, "Bereit 104", SDL_Color{255, 255, 255, 255});
    ASSERT_NE(text, nullptr) << TTF_GetError();
    ASSERT_EQ(text->format->BytesPerPixel, 4);
    int inked = 0;
    for (int y = 0; y < text->h; ++y) {
      auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(text->pixels) +
                                                  y * text->pitch);
      for (int x = 0; x < text->w; ++x) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(row[x], text->format, &r, &g, &b, &a);
        if (a > 128) ++inked;
      }
    }
    EXPECT_EQ(text->w, w);
    EXPECT_GT(inked, 20);
    SDL_FreeSurface(text);
  }
  EXPECT_GT(TTF_FontHeight(fonts.font.get()), TTF_FontHeight(fonts.log_font.get()));
}

}  // namespace
}  // namespace taluvo
