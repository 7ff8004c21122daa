#include "tests/update/update_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace taluvo::testing {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "taluvo_update_test_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

namespace {

std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (std::string& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_command(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargs = c_args(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? wait_status(pid) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes, unsigned mode) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  chmod(p.c_str(), mode);
}

HttpsHost::HttpsHost() {
  fs::create_directories(root());
  fs::create_directories(dir_.path / "pki");
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {"python3", std::string(TALUVO_TEST_DATA_DIR) + "/https_host.py",
                                   "--root",  root().string(),
                                   "--pki",   (dir_.path / "pki").string()};
  std::vector<char*> cargs = c_args(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start https_host.py");
  }
  // Wait for the line with the ports; the host prints it once it listens.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  nlohmann::json ports = nlohmann::json::parse(line, nullptr, false);
  if (!ports.is_object()) throw std::runtime_error("https_host.py did not start: " + line);
  good_port_ = ports.value("good", 0);
  wrong_host_port_ = ports.value("wrong_host", 0);
  untrusted_port_ = ports.value("untrusted", 0);
  mute_port_ = ports.value("mute", 0);
  plain_port_ = ports.value("plain", 0);
}

HttpsHost::~HttpsHost() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_status(pid_);
  }
}

KeyPair::KeyPair() : public_(dir_.path / "key.pub"), secret_(dir_.path / "key.sec") {
  if (run_command({"minisign", "-G", "-W", "-p", public_.string(), "-s", secret_.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string KeyPair::public_key() const {
  std::istringstream in(read_file(public_));
  std::string line;
  std::getline(in, line);  // untrusted comment
  std::getline(in, line);
  return line;
}

void sign(const fs::path& file, const KeyPair& key, const std::string& trusted_comment, bool legacy,
          const fs::path& sig) {
  fs::path out = sig.empty() ? fs::path(file.string() + ".minisig") : sig;
  std::vector<std::string> args = {"minisign", "-S",           "-s", key.secret_key().string(),
                                   "-m",       file.string(),  "-x", out.string(),
                                   "-t",       trusted_comment};
  if (legacy) args.push_back("-l");
  if (run_command(args) != 0) throw std::runtime_error("minisign -S failed");
}

void write_zip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t i;
    if (e.kind == ZipEntry::directory) {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    unsigned type = e.kind == ZipEntry::symlink     ? S_IFLNK
                    : e.kind == ZipEntry::directory ? S_IFDIR
                                                    : S_IFREG;
    constexpr zip_uint32_t kDosArchiveBit = 0x20;
    if (e.dos) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS,
                                       kDosArchiveBit);
    } else {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>((type | e.mode) << 16));
    }
    if (e.stored) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    if (e.encrypted &&
        zip_file_set_encryption(za, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "secret") != 0) {
      throw std::runtime_error("cannot encrypt " + e.name);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

std::vector<OpenSocket> open_sockets() {
  std::vector<OpenSocket> out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    char link[64];
    ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
    if (n <= 0 || fd == dirfd(d) || std::string_view(link, n).rfind("socket:", 0) != 0) continue;
    int flags = fcntl(fd, F_GETFD);
    int domain = 0;
    socklen_t len = sizeof domain;
    if (flags < 0 || getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) continue;
    out.push_back({fd, domain, (flags & FD_CLOEXEC) != 0});
  }
  closedir(d);
  return out;
}

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace taluvo::testing
