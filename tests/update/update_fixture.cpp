/*
 * Provides the portable part of the update-test fixture: removing temporary directories, reading
 * and writing files, starting the loopback HTTPS host and reading its ports, making minisign keys
 * and signatures, building ZIP archives with libzip, faking executable headers and listing trees.
 * HttpsHost's constructor creates the served root and the pki directory, starts the host through
 * the system-specific start, blocks until the host writes ports.json, then parses that file into
 * the five port fields. The Stop deleter ends the host when process_ is destroyed. KeyPair and
 * sign both go through run_command and tool_path, so the external minisign receives paths it can
 * open.
 */
#include "tests/update/update_fixture.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/utf8_path.h"
#include "tests/support/wait.h"

namespace taluvo::testing {

namespace {

// Unix file types as ZIP archives record them, whatever the system the tests run on.
constexpr unsigned kUnixFile = 0100000, kUnixDirectory = 0040000, kUnixLink = 0120000;

}  // namespace

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; whatever cannot be removed stays
  // behind.
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  // Polls every 20 ms until the file exists or `limit` passes. An error from exists, such as a
  // parent not yet created, counts as absent rather than throwing.
  return wait_until(
      [&] {
        std::error_code ec;
        return fs::exists(p, ec);
      },
      limit, std::chrono::milliseconds(20));
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes unchanged where text mode would translate line endings. A file
  // that cannot be opened yields an empty string rather than an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes, unsigned mode) {
  // Missing parent directories are created first.
  fs::create_directories(p.parent_path());
  {
    // The stream lives in its own block so the file is flushed and closed before its permissions
    // change.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // replace sets exactly `mode` (default 0644), dropping the umask-derived bits the file was
  // created with; std::filesystem::perms uses the POSIX bit values, so the octal number casts
  // directly.
  fs::permissions(p, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

std::string HttpsHost::ca_file() const {
  // This is the directory passed to the host with --pki; utf8_of gives the path as UTF-8.
  return utf8_of(dir_.path / "pki" / "ca.pem");
}

HttpsHost::HttpsHost() {
  // Both directories must exist before the script starts, because it receives their paths.
  fs::create_directories(root());
  fs::create_directories(dir_.path / "pki");
  // The host writes this file once it listens.
  fs::path ports = dir_.path / "ports.json";
  // ports is passed to start as well, because the Windows Stop reads the host's pid from it.
  process_ =
      start({std::string(TALUVO_TEST_DATA_DIR) + "/https_host.py", "--root", tool_path(root()),
             "--pki", tool_path(dir_.path / "pki"), "--ports-file", tool_path(ports)},
            ports);
  if (!process_) throw std::runtime_error("cannot start https_host.py");
  // If this throws, the already-built process_ is destroyed, so Stop still ends a host that
  // started but never reported.
  if (!wait_for_file(ports, std::chrono::seconds(120))) {
    throw std::runtime_error("https_host.py did not start");
  }
  // The file is complete once it exists (see wait_for_file), so it is parsed in one go.
  read_ports(read_file(ports));
}

HttpsHost::~HttpsHost() = default;

void HttpsHost::read_ports(const std::string& line) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // bad output throws with the text attached.
  nlohmann::json ports = nlohmann::json::parse(line, nullptr, false);
  if (!ports.is_object()) throw std::runtime_error("https_host.py did not start: " + line);
  // A key the host did not write reads as port 0 instead of failing.
  good_port_ = ports.value("good", 0);
  wrong_host_port_ = ports.value("wrong_host", 0);
  untrusted_port_ = ports.value("untrusted", 0);
  mute_port_ = ports.value("mute", 0);
  plain_port_ = ports.value("plain", 0);
}

// dir_ is declared before public_ and secret_, so its path is already set when these initializers
// run.
KeyPair::KeyPair() : public_(dir_.path / "key.pub"), secret_(dir_.path / "key.sec") {
  // -W makes the key without a password, so signing later needs no input.
  if (run_command({"minisign", "-G", "-W", "-p", tool_path(public_), "-s", tool_path(secret_)}) !=
      0) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string KeyPair::public_key() const {
  std::istringstream in(read_file(public_));
  std::string line;
  // The first line of a minisign public key file is a comment; the second, returned, is the base64
  // key.
  std::getline(in, line);  // untrusted comment
  std::getline(in, line);
  return line;
}

void sign(const fs::path& file, const KeyPair& key, const std::string& trusted_comment, bool legacy,
          const fs::path& sig) {
  fs::path out = sig;
  // An empty `sig` selects the default name: update.zip gives update.zip.minisig.
  if (out.empty()) {
    out = file;
    out += ".minisig";
  }
  // -x names the signature output and -t sets the trusted comment; each path goes through
  // tool_path so the external program can open it.
  std::vector<std::string> args = {"minisign", "-S",
                                   "-s",       tool_path(key.secret_key()),
                                   "-m",       tool_path(file),
                                   "-x",       tool_path(out),
                                   "-t",       trusted_comment};
  if (legacy) args.push_back("-l");
  if (run_command(args) != 0) throw std::runtime_error("minisign -S failed");
}

void write_zip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
  int err = 0;
  // ZIP_TRUNCATE discards any archive already at the path, so old entries never mix with new ones.
  zip_t* za = zip_open(utf8_of(zip).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  // Builds without a crypto library still have the traditional method, which the install must
  // refuse as much as AES.
  zip_uint16_t cipher =
      zip_encryption_method_supported(ZIP_EM_AES_256, 1) ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
  for (const ZipEntry& e : entries) {
    zip_int64_t i;
    if (e.kind == ZipEntry::directory) {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The source refers to e.content's bytes; they stay valid until zip_close because `entries`
      // is borrowed for the whole call.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A failed add leaves the source with the caller, so it is freed here; a successful add
      // hands it to the archive.
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    // A symlink is added as a file whose content is its target; only this type field marks it as a
    // link.
    unsigned type = e.kind == ZipEntry::symlink     ? kUnixLink
                    : e.kind == ZipEntry::directory ? kUnixDirectory
                                                    : kUnixFile;
    constexpr zip_uint32_t kDosArchiveBit = 0x20;
    if (e.dos) {
      // DOS entries carry only the archive bit, so neither type nor `mode` reaches the archive.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS,
                                       kDosArchiveBit);
    } else {
      // Unix attributes occupy the upper 16 bits: a file with mode 0755 gives (0100000 | 0755) <<
      // 16 = 0100755 << 16.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>((type | e.mode) << 16));
    }
    if (e.stored) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    // Each encrypted entry gets the same password and the cipher chosen above.
    if (e.encrypted &&
        zip_file_set_encryption(za, static_cast<zip_uint64_t>(i), cipher, "secret") != 0) {
      throw std::runtime_error("cannot encrypt " + e.name);
    }
  }
  // Nothing reaches the disk before zip_close, so a fault in any earlier source can surface here.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

std::string fake_executable(const std::string& platform, const std::string& body) {
  // Writes `v` little-endian at offset `at`.
  auto put16 = [](std::string& s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
  };
  const struct {
    const char* platform;
    bool elf;
    unsigned machine;
  } known[] = {{"linux-x86_64", true, 62},
               {"linux-aarch64", true, 183},
               {"windows-x86_64", false, 0x8664},
               {"windows-aarch64", false, 0xaa64}};
  for (const auto& k : known) {
    // Only an exact string matches; "linux-arm64", for instance, falls through to the throw.
    if (platform != k.platform) continue;
    std::string head;
    if (k.elf) {
      // ELF header: 64-bit, little-endian, version 1, a position-independent program.
      head.assign(64, '\0');
      head.replace(0, 7,
                   "\x7f"
                   "ELF\x02\x01\x01");
      // Offsets 16 and 18 of the 64-byte ELF header hold the type and the machine.
      put16(head, 16, 3);
      put16(head, 18, k.machine);
    } else {
      // DOS header whose e_lfanew (0x3c) points at 0x80, where "PE\0\0" and the machine stand.
      head.assign(0x80 + 24, '\0');
      head.replace(0, 2, "MZ");
      put16(head, 0x3c, 0x80);
      head.replace(0x80, 4, std::string("PE\0\0", 4));
      put16(head, 0x84, k.machine);
    }
    return head + body;
  }
  throw std::runtime_error("no such platform: " + platform);
}

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  // Directories and files both appear in the listing.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The generic form uses '/' on every system; the u8string is copied byte by byte, so non-ASCII
    // names stay UTF-8.
    std::u8string rel = fs::relative(e.path(), dir).generic_u8string();
    out.emplace_back(rel.begin(), rel.end());
  }
  // Sorting makes the result independent of iteration order, so tests can compare whole listings.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace taluvo::testing
