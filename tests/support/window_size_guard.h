#pragma once
// The layout size is process-wide; a test that changes it holds this guard, so the size is
// restored however the test leaves (a failed ASSERT returns early).
#include "view/window_size.h"

namespace taluvo::testing {

inline constexpr int kStartWidth = 1024;
inline constexpr int kStartHeight = 768;

class WindowSizeGuard {
 public:
  WindowSizeGuard() = default;
  WindowSizeGuard(int w, int h) { apply_resolution(nullptr, w, h); }
  ~WindowSizeGuard() { apply_resolution(nullptr, kStartWidth, kStartHeight); }
  WindowSizeGuard(const WindowSizeGuard&) = delete;
  WindowSizeGuard& operator=(const WindowSizeGuard&) = delete;
};

}  // namespace taluvo::testing
