#include "client/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/fd_io.h"
#include "common/text.h"

namespace taluvo {

std::optional<std::string> read_trimmed_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!is_valid_utf8(content)) content = drop_invalid_utf8(content);
  std::string_view trimmed = trim_unicode(content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void write_text_file(const std::string& path, std::string_view text, bool owner_only) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return;
  // An existing file keeps its mode through open(): narrow it before the secret goes in.
  if (owner_only && fchmod(fd, 0600) != 0) {
    close(fd);
    return;
  }
  write_all(fd, text.data(), text.size());
  close(fd);
}

std::optional<std::string> load_saved_name() {
  return read_trimmed_file(NAME_FILE);
}
std::optional<std::string> load_saved_token() {
  return read_trimmed_file(TOKEN_FILE);
}
void save_name(std::string_view name) {
  write_text_file(NAME_FILE, name, false);
}
void save_token(std::string_view token) {
  write_text_file(TOKEN_FILE, token, true);
}

}  // namespace taluvo
