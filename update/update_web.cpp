// The page is loaded from the game server each time it opens and so is always the newest build:
// a check finds nothing to offer and an install never starts.
#include "update/update.h"

namespace taluvo {

void check_update_background(const UpdateConfig&, UpdateState& shared) {
  shared.failed.store(false);
  shared.available.store(false);
  shared.checked.store(true);
}

void do_update(const UpdateConfig&, UpdateState& shared,
               const std::function<void(const std::filesystem::path&)>&) {
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.error = "the page installs no update";
  }
  shared.in_progress.store(false);
  shared.failed.store(true);
}

}  // namespace taluvo
