#pragma once
// Golden images of whole frames, stored as PNG files beside the tests that use them.
//
// To create or refresh them, run the tests with TALUVO_UPDATE_GOLDENS=1 in the environment:
// every compare then writes its picture and passes. Look at the new files before committing.
// A mismatch writes the actual picture next to the test binary as <name>.actual.png.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace taluvo::testing {

bool write_png(SDL_Surface* s, const std::string& path);

// Compares the colour channels of `s` with `dir`/<name>.png; a channel may differ by at most
// `tolerance`.
::testing::AssertionResult matches_golden_png(SDL_Surface* s, const std::string& dir,
                                              const std::string& name, int tolerance = 0);

}  // namespace taluvo::testing
