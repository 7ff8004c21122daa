#include "update/update.h"

#include <optional>
#include <string>
#include <string_view>

#include "update/check.h"
#include "update/install.h"
#include "update/system.h"

namespace taluvo {
namespace {

// Leaves why a step failed, then the flag; the flag is set also when the text cannot be stored
// (out of memory).
void set_failed(UpdateState& shared, std::string_view why) {
  try {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.error = why;
  } catch (...) {
  }
  shared.failed.store(true);
}

}  // namespace

void check_update_background(const UpdateConfig& config, UpdateState& shared) {
  try {
    HttpsOptions https{config.ca_file, config.check_wait};
    UpdateCheckResult r =
        check_for_update(config.info_url, config.default_zip_url, config.version, https);
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (!r.zip_url.empty()) shared.zip_url = r.zip_url;
      shared.offered_version = r.latest;
      shared.error = r.error;
    }
    shared.failed.store(!r.ok);
    shared.available.store(r.available);
  } catch (...) {
    // Out of memory: the check counts as failed, and nothing is offered.
    set_failed(shared, "out of memory");
  }
  shared.checked.store(true);
}

void do_update(const UpdateConfig& config, UpdateState& shared,
               const std::function<void(const std::filesystem::path&)>& hand_over) {
  std::optional<std::filesystem::path> installed;
  std::string why;
  // Taken by the install before it swaps the executable and held until the hand-over has
  // started the new build: in between, the old path names a deleted file.
  std::unique_lock<std::mutex> guard;
  if (config.executable_guard) {
    guard = std::unique_lock<std::mutex>(*config.executable_guard, std::defer_lock);
  }
  try {
    InstallOptions options;
    std::string zip_url;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      zip_url = shared.zip_url;
      options.version = shared.offered_version;
    }
    options.public_key = config.public_key;
    options.platform = config.platform;
    options.https.ca_file = config.ca_file;
    options.https.wait = config.download_wait;
    options.https.total = config.download_time;
    std::error_code ec;
    options.temp_dir = config.temp_dir;
    if (options.temp_dir.empty()) options.temp_dir = std::filesystem::temp_directory_path(ec);
    if (options.temp_dir.empty()) options.temp_dir = fallback_temp_directory();
    options.dest_exe = config.dest_exe.empty() ? own_executable() : config.dest_exe;
    options.max_archive_bytes = config.max_archive_bytes;
    installed = download_and_apply_update(zip_url, options, guard, &why);
  } catch (...) {
    installed.reset();  // out of memory: a failed install
    why = "out of memory";
  }
  shared.in_progress.store(false);
  if (installed) {
    hand_over(*installed);
    return;
  }
  set_failed(shared, why);
}

}  // namespace taluvo
