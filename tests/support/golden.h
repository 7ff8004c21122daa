#pragma once
// Golden images: pictures drawn off-screen compared with files checked in beside the tests,
// PNG (whole frames) or BMP (shape pictures), told apart by the file's ending.
//
// To create or refresh them, run the tests with TALUVO_UPDATE_GOLDENS=1 in the environment:
// every compare then writes its picture in the file's format and passes. Look at the new files
// before committing. A mismatch writes the actual picture next to the test binary as
// <name>.actual.png.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace taluvo::testing {

bool write_png(SDL_Surface* s, const std::string& path);

// Compares the colour channels of `s` with the golden picture at `path` (ending in .png or
// .bmp); a channel may differ by at most `tolerance` (for anti-aliased text).
::testing::AssertionResult matches_golden(SDL_Surface* s, const std::string& path,
                                          int tolerance = 0);

}  // namespace taluvo::testing
