#pragma once
// The player's name and token on disk: two small UTF-8 files in the working directory.
#include <optional>
#include <string>
#include <string_view>

namespace taluvo {

inline constexpr const char* NAME_FILE = "player_name.txt";
inline constexpr const char* TOKEN_FILE = "player_token.txt";

// The whole content with Unicode white space trimmed from both ends; none for a missing,
// unreadable or blank file. Invalid UTF-8 sequences are dropped so the text can always be sent.
std::optional<std::string> read_trimmed_file(const std::string& path);

// Replaces the file's content with `text`, no line end. Failures are swallowed. With
// `owner_only` the file ends up readable and writable by its owner alone, also when it
// existed before with wider permissions.
void write_text_file(const std::string& path, std::string_view text, bool owner_only);

std::optional<std::string> load_saved_name();
std::optional<std::string> load_saved_token();
void save_name(std::string_view name);
void save_token(std::string_view token);

}  // namespace taluvo
