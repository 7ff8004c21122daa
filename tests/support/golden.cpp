#include "support/golden.h"

#include <png.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/surface.h"

namespace taluvo::testing {
namespace {

// Red, green and blue of every pixel, row by row.
std::vector<std::uint8_t> rgb_of(SDL_Surface* s) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s->w) * s->h * 3);
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      SDL_Color c = pixel(s, x, y);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * s->w + x) * 3];
      o[0] = c.r;
      o[1] = c.g;
      o[2] = c.b;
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

bool read_bmp(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& rgb) {
  SurfacePtr loaded(SDL_LoadBMP(path.c_str()));
  if (!loaded) return false;
  // A BMP holds 24-bit pixels; the probes read 32-bit ones.
  SurfacePtr wide(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!wide) return false;
  w = wide->w;
  h = wide->h;
  rgb = rgb_of(wide.get());
  return true;
}

bool is_bmp(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".bmp") == 0;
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

::testing::AssertionResult matches_golden(SDL_Surface* s, const std::string& path, int tolerance) {
  const bool bmp = is_bmp(path);
  if (refreshing()) {
    bool written = bmp ? SDL_SaveBMP(s, path.c_str()) == 0 : write_png(s, path);
    if (!written) return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess();
  }
  int w = 0, h = 0;
  std::vector<std::uint8_t> golden;
  if (!(bmp ? read_bmp(path, w, h, golden) : read_png(path, w, h, golden))) {
    return ::testing::AssertionFailure()
           << "cannot read " << path << " (TALUVO_UPDATE_GOLDENS=1 creates it)";
  }
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find_last_of('.'));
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
