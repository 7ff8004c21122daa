#pragma once
// The exact bytes of an outgoing line: members in insertion order, ", " and ": " separators,
// pure ASCII (everything else escaped), one line feed.
#include <string>

#include <nlohmann/json.hpp>

namespace taluvo {

using ordered_json = nlohmann::ordered_json;

std::string write_line(const ordered_json& message);

}  // namespace taluvo
