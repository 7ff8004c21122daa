#pragma once
// Authenticity of a downloaded executable: a minisign signature made with the stock tool.
#include <filesystem>
#include <string>
#include <string_view>

namespace taluvo {

// The trusted comment a release of `version` for `platform` ("linux-x86_64", ...) is signed
// with; scripts/release writes it.
std::string release_comment(std::string_view version, std::string_view platform);

// True when `signature` (the text of a .minisig file) is a prehashed Ed25519 signature of the
// file at `file` by `public_key` (the base64 line of a minisign public key), its global
// signature holds, and its trusted comment is exactly `trusted_comment`. Legacy (not
// prehashed) signatures, other keys and empty keys never verify.
bool verify_minisign(const std::filesystem::path& file, std::string_view signature,
                     std::string_view public_key, std::string_view trusted_comment);

}  // namespace taluvo
