#pragma once
// Holds a loop to at most 30 frames a second; sleeps for the rest of each frame's time.
#include <SDL.h>

#include <cstdint>

namespace taluvo {

inline constexpr std::uint64_t kFrameMs = 1000 / 30;

class FrameClock {
 public:
  void tick() {
    std::uint64_t now = SDL_GetTicks64();
    if (last_ != 0 && now < last_ + kFrameMs) {
      SDL_Delay(static_cast<Uint32>(last_ + kFrameMs - now));
      now = SDL_GetTicks64();
    }
    last_ = now;
  }

 private:
  std::uint64_t last_ = 0;
};

}  // namespace taluvo
