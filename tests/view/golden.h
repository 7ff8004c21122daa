#pragma once
// Golden images for whole pictures drawn off-screen, stored as BMP files (SDL reads and writes
// them without any image library) in tests/view/golden/<name>.bmp.
//
// To create or refresh them, run the tests with TALUVO_UPDATE_GOLDENS=1 in the environment:
// every compare_with_golden call then writes its picture and passes. Look at the new files
// before committing them. Pictures with text depend on the installed fonts (DejaVu Sans Mono
// stands in for the missing family here), so prefer goldens of shapes, or refresh them on a
// new machine.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace taluvo::testing_support {

inline std::string golden_path(const std::string& name) {
  return std::string(TALUVO_TEST_DATA_DIR) + "/golden/" + name + ".bmp";
}

inline bool refreshing_goldens() {
  const char* v = std::getenv("TALUVO_UPDATE_GOLDENS");
  return v && *v && std::string(v) != "0";
}

// Compares the colour channels of `s` with the stored golden picture, pixel by pixel; with
// `tolerance` > 0 a channel may differ by that much (for anti-aliased text).
inline ::testing::AssertionResult compare_with_golden(SDL_Surface* s, const std::string& name,
                                                      int tolerance = 0) {
  const std::string path = golden_path(name);
  if (refreshing_goldens()) {
    if (SDL_SaveBMP(s, path.c_str()) != 0) {
      return ::testing::AssertionFailure() << "cannot write " << path << ": " << SDL_GetError();
    }
    return ::testing::AssertionSuccess();
  }
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(SDL_LoadBMP(path.c_str()),
                                                              SDL_FreeSurface);
  if (!loaded) {
    return ::testing::AssertionFailure()
           << "no golden " << path << " (run with TALUVO_UPDATE_GOLDENS=1 to create it)";
  }
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> want(
      SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0), SDL_FreeSurface);
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> got(
      SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0), SDL_FreeSurface);
  if (!want || !got) return ::testing::AssertionFailure() << "cannot convert the pictures";
  if (want->w != got->w || want->h != got->h) {
    return ::testing::AssertionFailure() << name << ": size " << got->w << "x" << got->h
                                         << ", golden " << want->w << "x" << want->h;
  }
  long differing = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < got->h; ++y) {
    const auto* g =
        reinterpret_cast<const Uint32*>(static_cast<Uint8*>(got->pixels) + y * got->pitch);
    const auto* w =
        reinterpret_cast<const Uint32*>(static_cast<Uint8*>(want->pixels) + y * want->pitch);
    for (int x = 0; x < got->w; ++x) {
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = (g[x] >> shift) & 0xff;
        const int b = (w[x] >> shift) & 0xff;
        if (std::abs(a - b) > tolerance) {
          if (differing == 0) first_x = x, first_y = y;
          ++differing;
          break;
        }
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name << ": " << differing << " pixels differ, the first at (" << first_x << ", "
         << first_y << ")";
}

}  // namespace taluvo::testing_support
