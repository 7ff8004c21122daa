#pragma once
// The update install: download, unpack, verify, replace the executable, hand over.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "update/extract.h"
#include "update/https.h"

namespace taluvo {

struct InstallOptions {
  std::string public_key;          // minisign public key; empty: nothing verifies
  std::string version;             // the offered version; the signature must name it
  std::filesystem::path temp_dir;  // where the update directory is made
  std::filesystem::path dest_exe;  // the executable to replace
  std::mutex* guard = nullptr;     // held while the destination is being replaced
  HttpsOptions https{{}, std::chrono::milliseconds(15000)};
  std::uint64_t max_extract_bytes = kMaxExtractedBytes;
};

// The running program's own executable, or "client.exe" in the working directory when it
// cannot be named.
std::filesystem::path own_executable();

// Puts a copy of `new_exe` (content, permission bits, access and modification times) at
// `dest`, keeping the previous file at `dest`.bak until the new one is in place. The copy is
// written beside `dest` under a temporary name and flushed first, and only then renamed
// over it, so `dest` is at every moment either the old or the new complete file. On failure
// `dest` holds what it held before. `guard` is held for the steps that touch `dest`.
bool replace_executable(const std::filesystem::path& new_exe, const std::filesystem::path& dest,
                        std::mutex* guard);

// The whole install in a new update directory ("taluvo_update_" + unique part, owner-only)
// that is never removed. Returns the destination when the new executable is in place.
std::optional<std::filesystem::path> download_and_apply_update(const std::string& zip_url,
                                                               const InstallOptions& options);

}  // namespace taluvo
