// Draws the application icon from the game's own card faces and writes it as PNG files, one per
// size, or as one Windows icon file holding every size:
//   render_icon OUTDIR SIZE...        writes OUTDIR/<size>.png
//   render_icon --ico FILE SIZE...    writes FILE, a .ico with one 32-bit image per size
#include <SDL.h>
#include <SDL_ttf.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "view/card.h"
#include "view/colors.h"
#include "view/fonts.h"
#include "view/table.h"

namespace {

constexpr int kBase = 96;  // drawn at this size, every icon is scaled down from it

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..1
};

// Two overlapping cards on `background`, as the table shows them.
SDL_Surface* draw_on(SDL_Color background, TTF_Font* font) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kBase, kBase, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return nullptr;
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, background.r, background.g, background.b));
  taluvo::draw_card(s, SDL_Rect{4, 8, 68, 54}, std::int64_t{104}, font, taluvo::ROW_CARD_FILL,
                    taluvo::WHITE);
  taluvo::draw_card(s, SDL_Rect{24, 34, 68, 54}, std::int64_t{55}, font, taluvo::HAND_CARD_FILL,
                    taluvo::WHITE);
  return s;
}

SDL_Color pixel(SDL_Surface* s, int x, int y) {
  Uint32 v = static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
  SDL_Color c;
  SDL_GetRGBA(v, s->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

// The same picture drawn on black and on white gives each pixel's coverage and its colour,
// whatever the drawing code does at antialiased edges.
std::vector<Rgba> unblend(SDL_Surface* on_black, SDL_Surface* on_white) {
  std::vector<Rgba> out(kBase * kBase);
  for (int y = 0; y < kBase; ++y) {
    for (int x = 0; x < kBase; ++x) {
      SDL_Color k = pixel(on_black, x, y), w = pixel(on_white, x, y);
      double a = 1.0 - ((w.r - k.r) + (w.g - k.g) + (w.b - k.b)) / (3.0 * 255.0);
      a = a < 0 ? 0 : (a > 1 ? 1 : a);
      out[y * kBase + x] = {k.r / 255.0, k.g / 255.0, k.b / 255.0, a};
    }
  }
  return out;
}

// Area-weighted scaling down to size x size.
std::vector<Rgba> shrink(const std::vector<Rgba>& src, int size) {
  std::vector<Rgba> out(size * size);
  const double f = static_cast<double>(kBase) / size;
  for (int oy = 0; oy < size; ++oy) {
    for (int ox = 0; ox < size; ++ox) {
      Rgba sum;
      double total = 0;
      for (int sy = static_cast<int>(oy * f); sy < kBase && sy < (oy + 1) * f; ++sy) {
        double wy = std::min<double>(sy + 1, (oy + 1) * f) - std::max<double>(sy, oy * f);
        for (int sx = static_cast<int>(ox * f); sx < kBase && sx < (ox + 1) * f; ++sx) {
          double wx = std::min<double>(sx + 1, (ox + 1) * f) - std::max<double>(sx, ox * f);
          const Rgba& p = src[sy * kBase + sx];
          double w = wx * wy;
          sum.r += p.r * w;
          sum.g += p.g * w;
          sum.b += p.b * w;
          sum.a += p.a * w;
          total += w;
        }
      }
      out[oy * size + ox] = {sum.r / total, sum.g / total, sum.b / total, sum.a / total};
    }
  }
  return out;
}

// One pixel as stored in a file: straight (not premultiplied) colour and alpha, 0..255.
struct Rgba8 {
  unsigned char r, g, b, a;
};

Rgba8 straight(const Rgba& p) {
  auto byte = [](double v) { return static_cast<unsigned char>(v * 255.0 + 0.5); };
  if (p.a <= 0) return {0, 0, 0, 0};
  return {byte(std::min(1.0, p.r / p.a)), byte(std::min(1.0, p.g / p.a)),
          byte(std::min(1.0, p.b / p.a)), byte(p.a)};
}

bool write_png(const std::vector<Rgba>& img, int size, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Rgba8 p = straight(img[y * size + x]);
      row[x * 4 + 0] = p.r;
      row[x * 4 + 1] = p.g;
      row[x * 4 + 2] = p.b;
      row[x * 4 + 3] = p.a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// One image of a .ico: a 32-bit DIB (rows bottom-up, blue first, the height counting the mask
// too) followed by the 1-bit mask that older drawing code uses, set where the icon is clear.
std::string ico_image(const std::vector<Rgba>& img, int size) {
  const int mask_row = (size + 31) / 32 * 4;
  std::string out;
  put32(out, 40);  // BITMAPINFOHEADER
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, static_cast<std::uint32_t>(size * 2));
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // BI_RGB
  put32(out, static_cast<std::uint32_t>(size * size * 4 + mask_row * size));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      Rgba8 p = straight(img[y * size + x]);
      out += static_cast<char>(p.b);
      out += static_cast<char>(p.g);
      out += static_cast<char>(p.r);
      out += static_cast<char>(p.a);
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    std::string row(mask_row, '\0');
    for (int x = 0; x < size; ++x) {
      if (straight(img[y * size + x]).a == 0) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

bool write_ico(const std::vector<std::pair<int, std::vector<Rgba>>>& images,
               const std::string& path) {
  std::string head, body;
  put16(head, 0);
  put16(head, 1);  // an icon, not a cursor
  put16(head, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& [size, img] : images) {
    std::string data = ico_image(img, size);
    head += static_cast<char>(size);  // every size here is below 256
    head += static_cast<char>(size);
    head += '\0';  // no palette
    head += '\0';
    put16(head, 1);
    put16(head, 32);
    put32(head, static_cast<std::uint32_t>(data.size()));
    put32(head, offset + static_cast<std::uint32_t>(body.size()));
    body += data;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
            std::fwrite(body.data(), 1, body.size(), f) == body.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ico = argc > 1 && std::string(argv[1]) == "--ico";
  const int first = ico ? 3 : 2;
  if (argc <= first) {
    std::fprintf(stderr, "usage: render_icon OUTDIR SIZE... | render_icon --ico FILE SIZE...\n");
    return 2;
  }
  if (SDL_Init(0) != 0 || TTF_Init() != 0) return 1;
  taluvo::FontPtr font = taluvo::open_font(taluvo::FONT_FAMILY, taluvo::FONT_SIZE);
  if (!font) {
    std::fprintf(stderr, "render_icon: no font for the card values\n");
    return 1;
  }
  SDL_Surface* black = draw_on(SDL_Color{0, 0, 0, 255}, font.get());
  SDL_Surface* white = draw_on(SDL_Color{255, 255, 255, 255}, font.get());
  if (!black || !white) return 1;
  const std::vector<Rgba> base = unblend(black, white);
  SDL_FreeSurface(black);
  SDL_FreeSurface(white);
  std::vector<std::pair<int, std::vector<Rgba>>> images;
  for (int i = first; i < argc; ++i) {
    int size = std::atoi(argv[i]);
    if (size < 1 || size > kBase) {
      std::fprintf(stderr, "render_icon: size %s is not in 1..%d\n", argv[i], kBase);
      return 2;
    }
    if (ico) {
      images.emplace_back(size, shrink(base, size));
      continue;
    }
    std::string path = std::string(argv[1]) + "/" + argv[i] + ".png";
    if (!write_png(shrink(base, size), size, path)) {
      std::fprintf(stderr, "render_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  if (ico && !write_ico(images, argv[2])) {
    std::fprintf(stderr, "render_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
