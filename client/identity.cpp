/*
 * Loads and saves the player's name and token as small text files: every load goes through
 * read_trimmed_file, every save through write_text_file, and forgetting the token removes its
 * file.
 */
#include "client/identity.h"

#include "common/fd_io.h"
#include "common/text.h"

namespace taluvo {

std::optional<std::string> read_trimmed_file(const std::string& path) {
  std::optional<std::string> content = read_small_file(path, kMaxIdentityFileBytes);
  if (!content) return std::nullopt;
  // Invalid sequences are dropped before trimming, so the trimmed result is valid UTF-8; valid
  // content is left as it is.
  if (!is_valid_utf8(*content)) content = drop_invalid_utf8(*content);
  std::string_view trimmed = trim_unicode(*content);
  // A file holding only white space reads as none, just like a missing one.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void write_text_file(const std::string& path, std::string_view text) {
  replace_file(path, text);
}

std::optional<std::string> load_saved_name() {
  return read_trimmed_file(NAME_FILE);
}
std::optional<std::string> load_saved_token() {
  return read_trimmed_file(TOKEN_FILE);
}
void save_name(std::string_view name) {
  write_text_file(NAME_FILE, name);
}
void save_token(std::string_view token) {
  // Real tokens are a few dozen characters; a huge one would be sent in every later hello.
  if (token.size() > kMaxSavedToken) return;
  write_text_file(TOKEN_FILE, token);
}

void forget_saved_token() {
  remove_file(TOKEN_FILE);
}

}  // namespace taluvo
