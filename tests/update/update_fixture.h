#pragma once
// Helpers of the update tests: a temporary directory, external commands, the loopback HTTPS
// host (tests/update/https_host.py), minisign key pairs and signatures, and ZIP archives. The
// external programs are those of the machine the tests run on; a Windows build runs under wine
// and starts them by their Unix paths (update_fixture_win.cpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace taluvo::testing {

namespace fs = std::filesystem;

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

// Runs a program found on PATH with its output discarded; returns its exit status (-1 when it
// could not run or was killed). Paths among the arguments are given as tool_path makes them.
int run_command(const std::vector<std::string>& argv);

// `p` as the external programs name it: the same path on Linux, the Unix path under wine.
std::string tool_path(const fs::path& p);
// The other way round: a path the external programs (or the build) name, as this program does.
fs::path from_tool_path(const std::string& p);

// Whether `p` is there within `limit`. The tools write such files under another name and
// rename them into place, so a file that is there is whole.
bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes, unsigned mode = 0644);

// Files under `root()` are served at url(relative path); see the script for the other paths.
class HttpsHost {
 public:
  HttpsHost();
  ~HttpsHost();
  HttpsHost(const HttpsHost&) = delete;
  HttpsHost& operator=(const HttpsHost&) = delete;

  std::string url(const std::string& path) const { return url_on(good_port_, path); }
  std::string url_on(int port, const std::string& path) const {
    return "https://localhost:" + std::to_string(port) + "/" + path;
  }
  int port() const { return good_port_; }
  fs::path root() const { return dir_.path / "root"; }
  std::string ca_file() const;  // UTF-8, as the client is built with
  int wrong_host_port() const { return wrong_host_port_; }
  int untrusted_port() const { return untrusted_port_; }
  int mute_port() const { return mute_port_; }
  std::string plain_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(plain_port_) + "/" + path;
  }

 private:
  struct Process;  // how the system started the host
  struct Stop {    // ends it, and waits until it has ended
    void operator()(Process* process) const;
  };
  // Starts https_host.py with `args`, to run until Stop; null when it cannot start. The host
  // writes its ports and process id into `ports_file`.
  static std::unique_ptr<Process, Stop> start(std::vector<std::string> args,
                                              const fs::path& ports_file);
  void read_ports(const std::string& line);

  TempDir dir_;
  std::unique_ptr<Process, Stop> process_;
  int good_port_ = 0, wrong_host_port_ = 0, untrusted_port_ = 0, mute_port_ = 0, plain_port_ = 0;
};

// A minisign key pair without a password, made at run time.
class KeyPair {
 public:
  KeyPair();
  std::string public_key() const;  // the base64 line, as the client is built with
  const fs::path& secret_key() const { return secret_; }

 private:
  TempDir dir_;
  fs::path public_, secret_;
};

// Writes `file`.minisig (or `sig` when given) with the stock tool.
void sign(const fs::path& file, const KeyPair& key, const std::string& trusted_comment,
          bool legacy = false, const fs::path& sig = {});

struct ZipEntry {
  enum Kind { file, directory, symlink };
  std::string name;
  std::string content;  // for a symlink: its target
  Kind kind = file;
  unsigned mode = 0755;
  bool encrypted = false;
  bool stored = false;  // no compression: the content stands verbatim in the archive
  bool dos = false;     // packed on Windows: DOS attributes only, `mode` is not recorded
};

void write_zip(const fs::path& zip, const std::vector<ZipEntry>& entries);

// The header of a program for `platform` ("linux-x86_64", "windows-aarch64", ...) followed by
// `body`: a file that passes for such a build but cannot run. Throws for another platform.
std::string fake_executable(const std::string& platform, const std::string& body);

// The sockets open in this process now.
struct OpenSocket {
  std::uintptr_t handle;  // descriptor or handle
  bool internet;          // IPv4 or IPv6, not a local socket
  bool close_on_exec;     // no child process gets it
};
std::vector<OpenSocket> open_sockets();

// What the tests compare of a file beyond its content.
struct FileInfo {
  std::uint64_t id = 0;  // the same file keeps its id through renames
  std::int64_t modified_ns = 0, accessed_ns = 0;
  std::optional<unsigned> mode;  // permission bits, where the system has them
};
FileInfo file_info(const fs::path& p);  // throws when there is no such file

// Whether only the current user may reach the file or directory: its permission bits, or on
// Windows its access list.
bool owner_only(const fs::path& p);

// Whether the TLS library checks a certificate against the system's authorities. Under wine
// it does not: its TLS layer takes any certificate when no CA file is given.
bool system_store_is_checked();

// Whether the executable swap renames the new file over the old one in one step, so that a
// reader always finds one of them and cannot make a swap fail (POSIX). Otherwise the old file
// moves aside first, which a reader holding it open may refuse (Windows).
extern const bool kSwapInOneStep;

// Points the system's temporary directory at `dir` while it lives.
class TempDirSetting {
 public:
  explicit TempDirSetting(const fs::path& dir);
  ~TempDirSetting();
  TempDirSetting(const TempDirSetting&) = delete;
  TempDirSetting& operator=(const TempDirSetting&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Every path under `dir`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& dir);

}  // namespace taluvo::testing
