// Cases the fuzz targets found in the view.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support.h"
#include "view/scores.h"
#include "view/text.h"

#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#define TALUVO_ASAN 1
// Part of the sanitizer runtime's public interface; gcc installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace taluvo {
namespace {

using namespace testing_support;
using json = nlohmann::json;

std::size_t heap_in_use() {
#ifdef TALUVO_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// fuzz_shapes: game-over messages whose names are long texts, each message with other names.
// Every overlay measures its labels whole; what is kept of those measurements must stay
// bounded however many such messages arrive, instead of holding every long label seen.
TEST(FuzzRegression, LongLabelsInManyOverlaysKeepTheTextCacheBounded) {
  constexpr std::size_t kNameBytes = 64 << 10;
  constexpr int kMessages = 16;
  SurfacePtr screen = make_surface(1024, 768);
  clear_text_cache();
  const std::size_t before = heap_in_use();
  for (int m = 0; m < kMessages; ++m) {
    json names = json::array();
    json scores = json::array();
    for (int i = 0; i < 10; ++i) {
      names.push_back(std::string(kNameBytes, static_cast<char>('a' + i)) + std::to_string(m));
      scores.push_back(i);
    }
    draw_score_overlay(screen.get(), names, scores, font(), 0, json::array());
  }
  const std::size_t after = heap_in_use();
  clear_text_cache();
  // Unbounded, about kMessages x 18 labels x 64 KiB (over 18 MiB) stay held; a cache that
  // keeps no long texts, or only a few MiB of them, stays well below the limit.
  EXPECT_LT(after - std::min(after, before), std::size_t{12} << 20)
      << "heap grew from " << before << " to " << after << " bytes";
}

}  // namespace
}  // namespace taluvo
