// Links every library of the Windows client from the static prefix and uses each one a little, so a
// feature missing from a dependency build (Schannel, deflate, a font renderer, a window) shows here
// and not first in the client. Prints one line per library; exits non-zero at the first failure.
#include <SDL.h>
#include <SDL_ttf.h>
#include <curl/curl.h>
#include <sodium.h>
#include <utf8proc.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

// Number of failed checks over the whole run, which main turns into the exit code.
int failures = 0;

// Records a failure without stopping, so every later check still runs and prints.
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

// Lowercase hex, two digits per byte; the three-byte buffer holds two digits and the terminator.
std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Starts SDL_ttf before SDL itself, opens a real window, renders a UTF-8 line and blits it to the
// window surface. A null font_path fails only the font checks.
void check_sdl_ttf(const char* font_path) {
  SDL_version v;
  SDL_GetVersion(&v);
  std::printf("SDL2 %d.%d.%d\n", v.major, v.minor, v.patch);
  check(TTF_Init() == 0, "TTF_Init");
  const SDL_version* t = TTF_Linked_Version();
  int fa = 0, fb = 0, fc = 0;
  TTF_GetFreeTypeVersion(&fa, &fb, &fc);  // asks the library TTF_Init opened
  std::printf("SDL2_ttf %d.%d.%d (FreeType %d.%d.%d)\n", t->major, t->minor, t->patch, fa, fb, fc);

  // Nothing below runs after this failure, so the font library is shut down here.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    std::printf("FAIL: SDL_Init: %s\n", SDL_GetError());
    ++failures;
    TTF_Quit();
    return;
  }
  SDL_Window* w = SDL_CreateWindow("taluvo smoke", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   320, 200, SDL_WINDOW_SHOWN);
  if (w == nullptr) {
    std::printf("FAIL: SDL_CreateWindow: %s\n", SDL_GetError());
    ++failures;
    SDL_Quit();
    return;
  }
  // Point size 24; a null path skips opening, and the font check records the failure.
  TTF_Font* font = font_path != nullptr ? TTF_OpenFont(font_path, 24) : nullptr;
  check(font != nullptr, "TTF_OpenFont");
  SDL_Surface* text = nullptr;
  if (font != nullptr) {
    text = TTF_RenderUTF8_Blended(font, "Taluvo \xc3\xb6\xc3\xa4\xc3\xbc",
                                  SDL_Color{255, 255, 255, 255});
    // A result wider than 40 and taller than 10 pixels shows that glyphs were produced, not merely
    // a surface.
    check(text != nullptr && text->w > 40 && text->h > 10, "TTF_RenderUTF8_Blended");
  }
  SDL_Surface* screen = SDL_GetWindowSurface(w);
  check(screen != nullptr, "SDL_GetWindowSurface");
  if (screen != nullptr && text != nullptr) {
    check(SDL_BlitSurface(text, nullptr, screen, nullptr) == 0, "SDL_BlitSurface");
    check(SDL_UpdateWindowSurface(w) == 0, "SDL_UpdateWindowSurface");
  }
  // Empties the event queue before the window size is read.
  for (SDL_Event e; SDL_PollEvent(&e);) {
  }
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w, &ww, &wh);
  std::printf("video %s: window %dx%d, text %dx%d\n", SDL_GetCurrentVideoDriver(), ww, wh,
              text ? text->w : 0, text ? text->h : 0);
  // Any other video driver, such as a dummy one, fails this check.
  check(std::strcmp(SDL_GetCurrentVideoDriver(), "windows") == 0, "the Windows video driver");
  // SDL_FreeSurface accepts null, so a failed render needs no test here.
  SDL_FreeSurface(text);
  if (font != nullptr) TTF_CloseFont(font);
  SDL_DestroyWindow(w);
  TTF_Quit();
  SDL_Quit();
}

// Checks curl's TLS backend, zlib and https support, then makes one real transfer attempt.
void check_curl() {
  check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
  std::printf("%s\n", curl_version());
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // ssl_version is null in a build without TLS, so it is tested before strstr.
  check(info->ssl_version != nullptr && std::strstr(info->ssl_version, "Schannel") != nullptr,
        "curl uses Schannel");
  check((info->features & CURL_VERSION_LIBZ) != 0, "curl has zlib");
  bool https = false;
  // protocols is a null-terminated list of names.
  for (const char* const* p = info->protocols; *p != nullptr; ++p)
    https |= std::strcmp(*p, "https") == 0;
  check(https, "curl speaks https");
  // Nothing listens on port 1: the transfer must get as far as connecting.
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, "https://127.0.0.1:1/");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  CURLcode rc = curl_easy_perform(c);
  // This code means the request got as far as a refused connect; an earlier failure, such as an
  // unsupported protocol, gives another code.
  check(rc == CURLE_COULDNT_CONNECT, "https to a closed port fails to connect");
  curl_easy_cleanup(c);
  curl_global_cleanup();
}

// Writes a deflated archive into a memory buffer, reopens it for reading and checks that the entry
// inflates to the same bytes.
void check_zip() {
  std::printf("libzip %s\n", zip_libzip_version());
  std::string body;
  // 200 copies of a 26-byte phrase make 5200 bytes that compress well, so the size check below can
  // see deflate at work.
  for (int i = 0; i < 200; ++i) body += "taluvo deflate round trip ";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
  // The extra reference lets mem outlive zip_close of the writing archive, which releases the
  // reference that archive took.
  zip_source_keep(mem);
  zip_t* out = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  check(out != nullptr, "zip_open_from_source (write)");
  if (out == nullptr) {
    zip_source_free(mem);
    return;
  }
  zip_source_t* file = zip_source_buffer(out, body.data(), body.size(), 0);
  zip_int64_t idx = zip_file_add(out, "a.txt", file, ZIP_FL_ENC_UTF_8);
  check(idx == 0, "zip_file_add");
  // Level 9 deflate for entry 0; a libzip built without deflate fails here.
  check(zip_set_file_compression(out, 0, ZIP_CM_DEFLATE, 9) == 0, "deflate supported");
  check(zip_close(out) == 0, "zip_close");

  // Each archive opened on the buffer takes a reference to it.
  zip_source_keep(mem);
  zip_t* in = zip_open_from_source(mem, ZIP_RDONLY, &err);
  check(in != nullptr, "zip_open_from_source (read)");
  // When the read open fails, both references (the creation one and the one just taken) are still
  // held here, so both are released.
  if (in == nullptr) {
    zip_source_free(mem);
    zip_source_free(mem);
    return;
  }
  zip_stat_t st;
  check(zip_stat_index(in, 0, 0, &st) == 0, "zip_stat_index");
  // The deflate method together with a smaller compressed size shows the entry really was
  // compressed.
  check(st.comp_method == ZIP_CM_DEFLATE && st.comp_size < st.size, "entry is deflated");
  std::string back(body.size(), '\0');
  zip_file_t* f = zip_fopen_index(in, 0, 0);
  check(f != nullptr && zip_fread(f, back.data(), back.size()) == (zip_int64_t)back.size(),
        "zip_fread");
  check(back == body, "inflated bytes equal the original");
  if (f != nullptr) zip_fclose(f);
  // zip_discard closes the reading archive without writing and drops its reference; the final free
  // releases the buffer's last one.
  zip_discard(in);
  zip_source_free(mem);
}

// Compares a fixed hash with a known digest, then runs an Ed25519 sign and verify round trip.
void check_sodium() {
  check(sodium_init() >= 0, "sodium_init");
  std::printf("libsodium %s\n", sodium_version_string());
  unsigned char h[crypto_generichash_BYTES];
  crypto_generichash(h, sizeof h, nullptr, 0, nullptr, 0);
  check(hex(h, sizeof h) == "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8",
        "BLAKE2b-256 of the empty message");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  // sizeof msg counts the terminating NUL, so seven bytes are signed.
  unsigned char msg[] = "update";
  crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
  check(crypto_sign_verify_detached(sig, msg, sizeof msg, pk) == 0, "Ed25519 signature verifies");
  // Flipping the lowest bit of the first byte must make verification fail.
  msg[0] ^= 1;
  check(crypto_sign_verify_detached(sig, msg, sizeof msg, pk) != 0,
        "Ed25519 rejects a changed message");
}

void check_unicode() {
  std::printf("utf8proc %s\n", utf8proc_version());
  check(utf8proc_category(0xF6) == UTF8PROC_CATEGORY_LL, "U+00F6 is a lowercase letter");
  utf8proc_int32_t cp = 0;
  const utf8proc_uint8_t overlong[] = {0xC0, 0x80};
  // A negative return is an error code: the overlong form must not decode to any code point.
  check(utf8proc_iterate(overlong, 2, &cp) < 0, "overlong UTF-8 is rejected");
}

void check_json() {
  std::printf("nlohmann-json %d.%d.%d\n", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
              NLOHMANN_JSON_VERSION_PATCH);
  // The raw string repeats a key, and the parsed object keeps only its last value.
  auto j = nlohmann::json::parse(R"({"a":1,"a":"\u00f6"})");
  check(j.dump(-1, ' ', true) == R"({"a":"\u00f6"})", "json: last duplicate wins, ASCII escape");
}

}  // namespace

// Runs every check in turn, whatever failed before; the optional first argument is the font file.
int main(int argc, char** argv) {
  bool thread_ran = false;
  // Setting a flag from a thread that is then joined shows the threading runtime links and starts.
  std::thread([&] { thread_ran = true; }).join();
  check(thread_ran, "std::thread");
  check_sdl_ttf(argc > 1 ? argv[1] : nullptr);
  check_curl();
  check_zip();
  check_sodium();
  check_unicode();
  check_json();
  if (failures == 0)
    std::printf("all libraries work\n");
  else
    std::printf("%d checks failed\n", failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
