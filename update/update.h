#pragma once
// The two update threads as the client runs them, wired to its flags through UpdateState.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "update/install.h"
#include "update/state.h"

namespace taluvo {

// Where the client looks for updates, what it trusts and what it replaces.
struct UpdateConfig {
  std::string info_url;
  std::string default_zip_url;
  std::string version;                     // the running build's
  std::string platform;                    // the running build's, as releases name it
  std::string ca_file;                     // empty: the system's authorities
  std::string public_key;                  // minisign public key; empty: no install ever verifies
  std::filesystem::path temp_dir;          // empty: the system's temporary directory
  std::filesystem::path dest_exe;          // empty: the running program's own executable
  std::mutex* executable_guard = nullptr;  // held from the swap until the hand-over
  std::chrono::milliseconds check_wait{5000};
  std::chrono::milliseconds download_wait{15000};
  std::chrono::milliseconds download_time{kMaxDownloadTime};
  std::uint64_t max_archive_bytes = kMaxArchiveBytes;
};

// Body of the update-check thread: runs the check once and hands the result over, the
// archive URL first, `available` after `failed`, and `checked` last.
void check_update_background(const UpdateConfig& config, UpdateState& shared);

// Body of the update-install thread. On success `hand_over` gets the destination (the client
// passes start_and_exit) and runs with the executable guard held without a break since the
// swap, so no restart or close comes between; on failure `failed` is set and the offer stands.
void do_update(const UpdateConfig& config, UpdateState& shared,
               const std::function<void(const std::filesystem::path&)>& hand_over);

}  // namespace taluvo
