#pragma once
// The player's name and token on disk: two small UTF-8 files in the working directory.
#include <optional>
#include <string>
#include <string_view>

namespace taluvo {

inline constexpr const char* NAME_FILE = "player_name.txt";
inline constexpr const char* TOKEN_FILE = "player_token.txt";

// A longer file is not a name or token file of ours and reads as none.
inline constexpr std::size_t kMaxIdentityFileBytes = 4096;
// A longer token from the server is used for nothing and not saved.
inline constexpr std::size_t kMaxSavedToken = 1024;

// The whole content with Unicode white space trimmed from both ends; none for a missing,
// unreadable, blank or oversized file, a symbolic link or anything but a regular file. Invalid
// UTF-8 sequences are dropped so the text can always be sent.
std::optional<std::string> read_trimmed_file(const std::string& path);

// Replaces the file with one holding `text`, no line end, readable and writable by its owner
// alone. The old file is replaced in one step, never truncated or followed through a link.
// Failures are swallowed.
void write_text_file(const std::string& path, std::string_view text);

std::optional<std::string> load_saved_name();
std::optional<std::string> load_saved_token();
void save_name(std::string_view name);
void save_token(std::string_view token);
// Removes the saved token, so the next run greets the server without one.
void forget_saved_token();

}  // namespace taluvo
