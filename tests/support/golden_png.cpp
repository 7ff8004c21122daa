#include "support/golden_png.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace taluvo::testing {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::vector<std::uint8_t> rgb_of(SDL_Surface* s) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s->w) * s->h * 3);
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
      std::uint32_t p = reinterpret_cast<std::uint32_t*>(row)[x];
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * s->w + x) * 3];
      SDL_GetRGB(p, s->format, &o[0], &o[1], &o[2]);
    }
  }
  SDL_UnlockSurface(s);
  return out;
}

bool read_png(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  return true;
}

bool refreshing() {
  const char* v = std::getenv("TALUVO_UPDATE_GOLDENS");
  return v && *v && std::string(v) != "0";
}

}  // namespace

bool write_png(SDL_Surface* s, const std::string& path) {
  std::vector<std::uint8_t> rgb = rgb_of(s);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(s->w);
  image.height = static_cast<png_uint_32>(s->h);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

::testing::AssertionResult matches_golden_png(SDL_Surface* s, const std::string& dir,
                                              const std::string& name, int tolerance) {
  std::string path = dir + "/" + name + ".png";
  if (refreshing()) {
    if (!write_png(s, path)) return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess();
  }
  int w = 0, h = 0;
  std::vector<std::uint8_t> golden;
  if (!read_png(path, w, h, golden)) {
    return ::testing::AssertionFailure()
           << "cannot read " << path << " (TALUVO_UPDATE_GOLDENS=1 creates it)";
  }
  if (w != s->w || h != s->h) {
    return ::testing::AssertionFailure()
           << name << ": size " << s->w << "x" << s->h << ", golden " << w << "x" << h;
  }
  std::vector<std::uint8_t> actual = rgb_of(s);
  std::size_t differing = 0, first = actual.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::abs(int(actual[i]) - int(golden[i])) > tolerance) {
      ++differing;
      if (first == actual.size()) first = i;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  write_png(s, name + ".actual.png");
  std::size_t px = first / 3;
  return ::testing::AssertionFailure()
         << name << ": " << differing << " channel values differ; first at (" << px % w << ", "
         << px / w << "); actual picture written to " << name << ".actual.png";
}

}  // namespace taluvo::testing
