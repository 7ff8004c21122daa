#pragma once
// What the update threads and the frames share: four flags, the two texts the check hands to
// the install, and why the last step failed. Header only and free of the update code's
// libraries, so the client's core can own one without linking them.
#include <atomic>
#include <mutex>
#include <string>

namespace taluvo {

struct UpdateState {
  // The check stores its result first and `checked` last (a release); a reader loads `checked`
  // first (an acquire), so a set that says "checked" carries that result.
  std::atomic<bool> available{false};
  std::atomic<bool> checked{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> in_progress{false};

  std::mutex mutex;             // guards the texts below
  std::string zip_url;          // where the archive is fetched
  std::string offered_version;  // an install accepts only a build signed for this version
  std::string error;            // why the check or the install failed; written before `failed`
};

}  // namespace taluvo
