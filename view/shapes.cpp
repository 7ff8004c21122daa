/*
 * Draws filled rounded rectangles, rounded outlines, circles and lines by writing runs of one
 * mapped pixel value into a surface's rows, or, while a SceneRecorder records onto that surface,
 * appends the matching DrawOp instead. Each drawing function asks recording_onto first and only
 * then opens a PixelAccess, which locks the surface if SDL requires it and clips every row span to
 * the clip rectangle. Rounded shapes take each row's left and right inset from row_inset, which
 * measures the corner arc one row at a time. clamp_rect turns 64-bit boxes into SDL_Rects for
 * callers with far-off coordinates.
 */
#include "view/shapes.h"

#include <algorithm>
#include <cstdlib>

#include "view/blend.h"
#include "view/colors.h"
#include "view/scene.h"

namespace taluvo {
namespace {

// Edge limit for clamp_rect: 2^24 = 16777216, so the widest clamped rectangle, 2^25, still fits in
// an int.
constexpr std::int64_t kFar = 1 << 24;

// Locks the surface for direct pixel writes when SDL demands it.
class PixelAccess {
 public:
  // The colour is mapped once, alpha included. ok_ is false when the surface has no pixels or a
  // lock it needs failed, and then every caller draws nothing.
  PixelAccess(SDL_Surface* s, SDL_Color c) : s_(s) {
    locked_ = SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0;
    pixel_ = SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a);
    ok_ = s->pixels && (!SDL_MUSTLOCK(s) || locked_);
  }
  ~PixelAccess() {
    if (locked_) SDL_UnlockSurface(s_);
  }
  PixelAccess(const PixelAccess&) = delete;
  PixelAccess& operator=(const PixelAccess&) = delete;

  bool ok() const { return ok_; }

  // Writes the pixels x0 <= x < x1 of row y, clipped.
  void span(long long x0, long long x1, long long y) {
    // Spans outside the clip rectangle's rows are dropped, and the rest are trimmed to its
    // columns, so callers may pass ends far outside the surface.
    const SDL_Rect& clip = s_->clip_rect;
    if (y < clip.y || y >= clip.y + clip.h) return;
    x0 = std::max<long long>(x0, clip.x);
    x1 = std::min<long long>(x1, clip.x + clip.w);
    if (x0 >= x1) return;
    auto* row = static_cast<Uint8*>(s_->pixels) + y * s_->pitch;
    const int bpp = s_->format->BytesPerPixel;
    if (bpp == 4) {
      fill_row(reinterpret_cast<Uint32*>(row) + x0, static_cast<int>(x1 - x0), pixel_);
    } else if (bpp == 2) {
      std::fill(reinterpret_cast<Uint16*>(row) + x0, reinterpret_cast<Uint16*>(row) + x1,
                static_cast<Uint16>(pixel_));
    } else if (bpp == 1) {
      std::fill(row + x0, row + x1, static_cast<Uint8>(pixel_));
    } else {
      for (long long x = x0; x < x1; ++x) {
        Uint8* p = row + x * 3;
        for (int k = 0; k < 3; ++k) {
          // Three-byte pixels get the low three bytes of the mapped value, ordered for the
          // platform's byte order.
          const int shift = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 8 * k : 8 * (2 - k);
          p[k] = static_cast<Uint8>(pixel_ >> shift);
        }
      }
    }
  }

 private:
  SDL_Surface* s_;
  Uint32 pixel_ = 0;
  bool locked_ = false;
  bool ok_ = false;
};

// How many pixels of row `j` (0 at the top) of a corner square of side `r` lie left of the
// arc: the pixels whose centres are farther than r from the corner circle's centre.
int corner_inset(int r, int j) {
  // Distances are doubled so pixel centres stay integral. Example r = 2, j = 0: dy = -3, rr = 16;
  // i = 0 gives 9 + 9 = 18 > 16, and i = 1 gives 1 + 9 = 10 <= 16, so the inset is 1.
  const long long dy = 2LL * j + 1 - 2LL * r;  // doubled distance of the pixel centre
  const long long rr = 4LL * r * r;
  int i = 0;
  while (i < r) {
    const long long dx = 2LL * i + 1 - 2LL * r;
    if (dx * dx + dy * dy <= rr) break;
    ++i;
  }
  return i;
}

// Left inset of row `j` of a w x h rounded rectangle with radius r.
int row_inset(int r, int h, int j) {
  // Bottom rows mirror the top ones, counted from the last row. The two corner bands never overlap
  // because callers pass a radius already reduced by clamp_radius.
  if (j < r) return corner_inset(r, j);
  if (j >= h - r) return corner_inset(r, h - 1 - j);
  return 0;
}

int clamp_radius(int radius, int w, int h) {
  // For example, radius 10 on an 8 x 30 rectangle becomes 4, and a negative radius becomes 0.
  return std::max(0, std::min({radius, w / 2, h / 2}));
}

// start + size for a non-negative size, saturating instead of overflowing.
std::int64_t saturating_end(std::int64_t start, std::int64_t size) {
  size = std::max<std::int64_t>(size, 0);
  // Only a positive start can overflow, because size is no longer negative.
  if (start > 0 && size > INT64_MAX - start) return INT64_MAX;
  return start + size;
}

}  // namespace

void clear_background(SDL_Surface* s) {
  if (!s) return;
  if (Scene* scene = recording_onto(s)) {
    // The Clear operation takes no arguments; record_op works out its box.
    record_op(*scene, DrawOp{OpKind::Clear, false, {}, BG});
    return;
  }
  fill_clip(s, SDL_MapRGB(s->format, BG.r, BG.g, BG.b));
}

SDL_Rect clamp_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  // Clamp both ends, not the size, so that a visible edge never moves.
  const std::int64_t x0 = std::clamp(x, -kFar, kFar);
  const std::int64_t y0 = std::clamp(y, -kFar, kFar);
  const std::int64_t x1 = std::clamp(saturating_end(x, w), -kFar, kFar);
  const std::int64_t y1 = std::clamp(saturating_end(y, h), -kFar, kFar);
  return SDL_Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0)};
}

void fill_rounded_rect(SDL_Surface* s, SDL_Rect r, int radius, SDL_Color c) {
  if (!s || r.w <= 0 || r.h <= 0) return;
  if (Scene* scene = recording_onto(s)) {
    record_op(*scene, DrawOp{OpKind::RoundedRect, false, {r.x, r.y, r.w, r.h, radius}, c});
    return;
  }
  PixelAccess px(s, c);
  if (!px.ok()) return;
  const int rad = clamp_radius(radius, r.w, r.h);
  // Rows are counted from r.y and limited to the clip rectangle's rows, so a tall rectangle only
  // walks the rows that can show.
  const int top = std::max(0, s->clip_rect.y - r.y);
  const int bottom = std::min(r.h, s->clip_rect.y + s->clip_rect.h - r.y);
  for (int j = top; j < bottom; ++j) {
    const int inset = row_inset(rad, r.h, j);
    px.span(static_cast<long long>(r.x) + inset, static_cast<long long>(r.x) + r.w - inset,
            static_cast<long long>(r.y) + j);
  }
}

SDL_Rect rounded_rect_core(SDL_Rect r, int radius) {
  if (r.w <= 0 || r.h <= 0) return SDL_Rect{r.x, r.y, 0, 0};
  const int rad = clamp_radius(radius, r.w, r.h);
  // Rows rad to h - rad - 1 have no inset. For example, h = 20 with radius 6 gives rows 6 to 13, a
  // height of 8.
  return SDL_Rect{r.x, r.y + rad, r.w, r.h - 2 * rad};
}

void draw_rounded_outline(SDL_Surface* s, SDL_Rect r, int radius, int width, SDL_Color c) {
  if (!s || r.w <= 0 || r.h <= 0 || width <= 0) return;
  if (Scene* scene = recording_onto(s)) {
    record_op(*scene, DrawOp{OpKind::Outline, false, {r.x, r.y, r.w, r.h, radius, width}, c});
    return;
  }
  PixelAccess px(s, c);
  if (!px.ok()) return;
  const int rad = clamp_radius(radius, r.w, r.h);
  const int iw = r.w - 2 * width;
  const int ih = r.h - 2 * width;
  // The hole is the rectangle shrunk by width on each side. Its radius shrinks by the same amount
  // and can reach 0, leaving square inner corners.
  const int irad = clamp_radius(rad - width, iw, ih);
  const int top = std::max(0, s->clip_rect.y - r.y);
  const int bottom = std::min(r.h, s->clip_rect.y + s->clip_rect.h - r.y);
  for (int j = top; j < bottom; ++j) {
    const long long y = static_cast<long long>(r.y) + j;
    const long long x0 = static_cast<long long>(r.x) + row_inset(rad, r.h, j);
    const long long x1 = static_cast<long long>(r.x) + r.w - row_inset(rad, r.h, j);
    const int ij = j - width;
    // Rows in the top or bottom band, or every row when the hole is empty, are filled from edge to
    // edge. The other rows get two spans, one on each side of the hole.
    if (iw <= 0 || ih <= 0 || ij < 0 || ij >= ih) {
      px.span(x0, x1, y);
      continue;
    }
    const int inner = row_inset(irad, ih, ij);
    px.span(x0, static_cast<long long>(r.x) + width + inner, y);
    px.span(static_cast<long long>(r.x) + width + iw - inner, x1, y);
  }
}

void fill_circle(SDL_Surface* s, int cx, int cy, int radius, SDL_Color c) {
  if (!s || radius < 0) return;
  if (Scene* scene = recording_onto(s)) {
    record_op(*scene, DrawOp{OpKind::Circle, false, {cx, cy, radius}, c});
    return;
  }
  PixelAccess px(s, c);
  if (!px.ok()) return;
  // Each row gets the largest dx with dx² + dy² <= radius², and the span covers cx - dx through cx
  // + dx. Radius 0 gives the single pixel at the centre.
  const long long rr = static_cast<long long>(radius) * radius;
  for (long long dy = -radius; dy <= radius; ++dy) {
    long long dx = 0;
    while ((dx + 1) * (dx + 1) + dy * dy <= rr) ++dx;
    px.span(cx - dx, static_cast<long long>(cx) + dx + 1, cy + dy);
  }
}

void draw_line(SDL_Surface* s, int x0, int y0, int x1, int y1, SDL_Color c) {
  if (!s) return;
  if (Scene* scene = recording_onto(s)) {
    record_op(*scene, DrawOp{OpKind::Line, false, {x0, y0, x1, y1}, c});
    return;
  }
  PixelAccess px(s, c);
  if (!px.ok()) return;
  if (y0 == y1) {
    // One is added to the larger x so that both end points are included.
    px.span(std::min(x0, x1), static_cast<long long>(std::max(x0, x1)) + 1, y0);
    return;
  }
  if (x0 == x1) {
    // The rows are limited to the clip rectangle before the loop, so a line with far-off ends does
    // not walk rows that cannot show.
    const long long ya = std::max<long long>(std::min(y0, y1), s->clip_rect.y);
    const long long yb =
        std::min<long long>(std::max(y0, y1), s->clip_rect.y + s->clip_rect.h - 1LL);
    for (long long y = ya; y <= yb; ++y) px.span(x0, x0 + 1LL, y);
    return;
  }
  // Bresenham for the slanted case, in 64 bits so that far-away ends cannot overflow.
  long long x = x0, y = y0;
  const long long dx = std::llabs(static_cast<long long>(x1) - x0);
  const long long dy = -std::llabs(static_cast<long long>(y1) - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  // err holds the error for both axes, with dy negative. A step moves x, y or both by comparing
  // twice the error with dy and dx, and the loop stops once it reaches the end point.
  long long err = dx + dy;
  for (;;) {
    px.span(x, x + 1, y);
    if (x == x1 && y == y1) break;
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace taluvo
