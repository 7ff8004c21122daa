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

// The downloaded archive may not be larger; the builds it carries are a few MiB.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{256} << 20;
// Nor take longer: that many MiB arrive in a few minutes on a slow line, and a host that sends
// a byte every few seconds would otherwise keep the install running for ever.
inline constexpr std::chrono::milliseconds kMaxDownloadTime = std::chrono::minutes(10);

struct InstallOptions {
  std::string public_key;          // minisign public key; empty: nothing verifies
  std::string version;             // the offered version; the signature must name it
  std::string platform;            // the running build's; the signature and the file must fit it
  std::filesystem::path temp_dir;  // where the update directory is made
  std::filesystem::path dest_exe;  // the executable to replace
  HttpsOptions https{{}, std::chrono::milliseconds(15000), 5, kMaxDownloadTime};
  std::uint64_t max_archive_bytes = kMaxArchiveBytes;
  std::uint64_t max_extract_bytes = kMaxExtractedBytes;
};

// The running program's own executable, or "client.exe" in the working directory when it
// cannot be named.
std::filesystem::path own_executable();

// Puts a copy of `new_exe` (content, access and modification times) at `dest` with the
// permission bits of the file it replaces, keeping the previous file at `dest`.bak until the
// new one is in place. The copy is written beside `dest` under a temporary name and flushed
// first, and only then renamed over it, so `dest` is at every moment either the old or the
// new complete file. On failure `dest` holds what it held before. `guard`, when it has a
// mutex, is locked before `dest` is touched and, on success, left locked: the caller starts
// the new file or lets go, and no restart can start anything in between.
bool replace_executable(const std::filesystem::path& new_exe, const std::filesystem::path& dest,
                        std::unique_lock<std::mutex>& guard);

// The whole install in a new update directory ("taluvo_update_" + unique part, owner-only)
// that is never removed. Returns the destination when the new executable is in place, with
// `guard` locked as replace_executable leaves it; otherwise none, with `error` (when given) set
// to why: the download's error as fetch_to_file gives it or a short text of ours.
std::optional<std::filesystem::path> download_and_apply_update(const std::string& zip_url,
                                                               const InstallOptions& options,
                                                               std::unique_lock<std::mutex>& guard,
                                                               std::string* error = nullptr);

}  // namespace taluvo
