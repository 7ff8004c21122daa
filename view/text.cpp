#include "view/text.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

#include "common/text.h"
#include "view/blend.h"
#include "view/scene.h"
#include "view/shapes.h"
#include "view/surface.h"

namespace taluvo {
namespace {

struct Key {
  const TTF_Font* font;
  Uint32 color;
  std::string text;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h = std::hash<std::string>()(k.text);
    h ^= std::hash<const void*>()(k.font) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<Uint32>()(k.color) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

// Bounded by count and by bytes; when either bound is passed the cache starts afresh, which
// costs one frame of renders and keeps the bookkeeping trivial. A whole game's texts fit many
// times over, and the most a frame of the longest texts takes fits too.
constexpr std::size_t kMaxEntries = 2048;
constexpr std::size_t kMaxBytes = 4u << 20;
// What an entry costs besides its pixels and its text: the map's node and the key.
constexpr std::size_t kEntryBytes = 128;
// Measured widths are keyed by their texts, which a server can make long: bound those bytes too.
constexpr std::size_t kMaxWidthTextBytes = 4u << 20;

// Texts longer than this are cut to what can be visible before rendering; shorter ones are
// rendered whole, which is always well within the renderer's size limit.
constexpr std::size_t kLongText = 256;
constexpr std::size_t kFirstCut = 64;  // code points of the first prefix tried

// A rendered text: the box of its pixels that are not wholly transparent (only that box changes
// anything when blended) and those pixels as coverage, one byte a pixel, in the text's colour:
// the renderer gives every pixel of a text that colour and only its alpha differs, so a quarter
// of the bytes hold the same picture. Kept as the rendered surface where that does not hold.
struct Rendered {
  bool ok = false;  // the renderer gave a picture
  int width = 0;    // of the whole rendered text
  SDL_Rect ink{0, 0, 0, 0};
  std::vector<std::uint8_t> coverage;  // ink.w x ink.h, rows top to bottom
  SurfacePtr surface;                  // only where the pixels are not all of the text's colour

  std::size_t bytes() const {
    return coverage.size() + (surface ? static_cast<std::size_t>(surface->pitch) * surface->h : 0) +
           kEntryBytes;
  }
};

SDL_Rect ink_box(SDL_Surface* s) {
  if (s->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(s)) {
    return SDL_Rect{0, 0, s->w, s->h};
  }
  int x0 = s->w, y0 = s->h, x1 = 0, y1 = 0;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                      static_cast<std::ptrdiff_t>(y) * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      if (row[x] >> 24) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
    }
  }
  if (x0 >= x1) return SDL_Rect{0, 0, 0, 0};
  return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

Rendered keep(SurfacePtr surface, SDL_Color color) {
  Rendered r;
  if (!surface) return r;
  r.ok = true;
  r.width = surface->w;
  r.ink = ink_box(surface.get());
  if (r.ink.w == 0) return r;
  if (surface->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(surface.get())) {
    r.surface = std::move(surface);
    return r;
  }
  const std::uint32_t rgb = argb_pixel(color) & 0x00ffffffu;
  r.coverage.resize(static_cast<std::size_t>(r.ink.w) * r.ink.h);
  std::uint8_t* out = r.coverage.data();
  for (int y = r.ink.y; y < r.ink.y + r.ink.h; ++y) {
    const auto* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                        static_cast<std::ptrdiff_t>(y) * surface->pitch);
    for (int x = r.ink.x; x < r.ink.x + r.ink.w; ++x) {
      const std::uint32_t a = row[x] >> 24;
      if (a && (row[x] & 0x00ffffffu) != rgb) {
        r.coverage.clear();
        r.coverage.shrink_to_fit();
        r.surface = std::move(surface);
        return r;
      }
      *out++ = static_cast<std::uint8_t>(a);
    }
  }
  return r;
}

struct Cache {
  std::unordered_map<Key, Rendered, KeyHash> rendered;
  std::unordered_map<Key, std::int64_t, KeyHash> widths;  // color 0
  std::size_t bytes = 0;
  std::size_t width_text_bytes = 0;
  std::size_t renders = 0;
  std::size_t glyphs = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

TextRecorder* g_recorder = nullptr;

const Rendered* rendered(TTF_Font* font, const std::string& text, SDL_Color color) {
  Cache& c = cache();
  Key key{font, argb_pixel(color), text};
  if (auto it = c.rendered.find(key); it != c.rendered.end()) return &it->second;
  if (c.rendered.size() >= kMaxEntries || c.bytes >= kMaxBytes) {
    c.rendered.clear();
    c.bytes = 0;
  }
  ++c.renders;
  c.glyphs += count_code_points(text);
  Rendered r = keep(SurfacePtr(TTF_RenderUTF8_Blended(font, text.c_str(), color)), color);
  c.bytes += r.bytes() + text.size();
  // A failure is remembered too, so that it is not retried in every frame.
  return &c.rendered.emplace(std::move(key), std::move(r)).first->second;
}

// Byte offset just past the first n code points (or the end).
std::size_t code_point_end(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == 0) return i;
      --n;
    }
    ++i;
  }
  return s.size();
}

// Drops leading code points that lie wholly left of the visible area, moving x by their
// width. The prefix is measured as a whole, so the rest starts where the full text had it
// up to kerning across the cut, which only matters for texts too wide to render at all.
void cut_left(TTF_Font* font, std::string_view& text, std::int64_t& x, std::int64_t left,
              std::int64_t margin) {
  while (text.size() > kLongText && x < left - margin) {
    const std::int64_t need = left - margin - x;
    std::size_t take = 0;
    std::int64_t taken_w = 0;
    for (std::size_t n = kFirstCut;; n *= 2) {
      const std::size_t end = code_point_end(text, n);
      if (end >= text.size()) break;
      const std::int64_t w = text_width(font, text.substr(0, end));
      if (w > need) break;
      take = end;
      taken_w = w;
    }
    if (take == 0 || taken_w == 0) return;
    text.remove_prefix(take);
    x += taken_w;
  }
}

// Keeps the shortest prefix from the doubling series that reaches past the right edge by at
// least `margin`; the glyphs kept are laid out exactly as in the full text.
void cut_right(TTF_Font* font, std::string_view& text, std::int64_t avail, std::int64_t margin) {
  if (text.size() <= kLongText) return;
  for (std::size_t n = kFirstCut;; n *= 2) {
    const std::size_t end = code_point_end(text, n);
    if (end >= text.size()) return;
    if (text_width(font, text.substr(0, end)) >= avail + margin) {
      text = text.substr(0, end);
      return;
    }
  }
}

// Only a text that could not be cut (no measurable prefix) can still start this far left.
constexpr std::int64_t kFarLeft = std::int64_t{1} << 24;

// False when the text at (x, y) surely leaves every pixel of `clip` as it is.
bool could_show(TTF_Font* font, std::string_view text, std::int64_t x, std::int64_t y,
                const SDL_Rect& clip) {
  const std::int64_t margin = 2 * std::max<std::int64_t>(TTF_FontHeight(font), 1);
  // Placed by the top-left corner, a text never draws left of x or above y.
  if (x >= clip.x + clip.w || y >= clip.y + clip.h || y + 4 * margin < clip.y) return false;
  // No text is that wide; the bound keeps the arithmetic below far from overflow.
  if (x < clip.x - (std::int64_t{1} << 40)) return false;
  return !(text.size() <= kLongText && x < clip.x && x + text_width(font, text) <= clip.x);
}

// The text as it is rendered in a picture whose columns run from `left` to `right`, with x
// moved past what a long text loses on the left. The cut depends on the picture alone, never
// on which part of it is being drawn, so every part shows the same glyphs.
const Rendered* cut_and_render(TTF_Font* font, std::string_view text, std::int64_t& x,
                               std::int64_t left, std::int64_t right, SDL_Color color) {
  const std::int64_t margin = 2 * std::max<std::int64_t>(TTF_FontHeight(font), 1);
  cut_left(font, text, x, left, margin);
  cut_right(font, text, right - x, margin);
  if (x < left - kFarLeft) return nullptr;
  const Rendered* r = rendered(font, std::string(text), color);
  return r->ok && r->ink.w > 0 ? r : nullptr;
}

}  // namespace

std::int64_t text_width(TTF_Font* font, std::string_view text) {
  if (!font || text.empty()) return 0;
  Cache& c = cache();
  Key key{font, 0, std::string(text)};
  if (auto it = c.widths.find(key); it != c.widths.end()) return it->second;
  if (c.widths.size() >= 4 * kMaxEntries || c.width_text_bytes + text.size() > kMaxWidthTextBytes) {
    c.widths.clear();
    c.width_text_bytes = 0;
  }
  c.width_text_bytes += text.size();
  c.glyphs += count_code_points(text);
  int w = 0;
  int h = 0;
  if (TTF_SizeUTF8(font, key.text.c_str(), &w, &h) != 0) w = 0;
  c.widths.emplace(std::move(key), w);
  return w;
}

void draw_text(SDL_Surface* s, TTF_Font* font, std::string_view text, std::int64_t x,
               std::int64_t y, SDL_Color color) {
  draw_text_part(s, 0, 0, s ? s->w : 0, font, text, x, y, color);
}

void draw_text_part(SDL_Surface* s, std::int64_t ox, std::int64_t oy, std::int64_t picture_width,
                    TTF_Font* font, std::string_view text, std::int64_t x, std::int64_t y,
                    SDL_Color color) {
  if (Scene* scene = recording_onto(s)) {
    record_text(*scene, s, false, font, text, x, y, color);
    return;
  }
  if (g_recorder) g_recorder->draws.push_back({s, font, std::string(text), x, y, color});
  draw_recorded_text(s, ox, oy, picture_width, font, text, x, y, color);
}

void draw_recorded_text(SDL_Surface* s, std::int64_t ox, std::int64_t oy,
                        std::int64_t picture_width, TTF_Font* font, std::string_view text,
                        std::int64_t x, std::int64_t y, SDL_Color color) {
  x -= ox;
  y -= oy;
  if (!s || !font || text.empty()) return;
  const SDL_Rect clip = s->clip_rect;
  if (!could_show(font, text, x, y, clip)) return;
  const Rendered* r = cut_and_render(font, text, x, -ox, picture_width - ox, color);
  if (!r || x < clip.x - kFarLeft) return;
  const int at_x = static_cast<int>(x) + r->ink.x;
  const int at_y = static_cast<int>(y) + r->ink.y;
  if (r->surface) {
    blend_surface(r->surface.get(), &r->ink, s, at_x, at_y);
  } else {
    blend_coverage(s, at_x, at_y, r->coverage.data(), r->ink.w, r->ink.h, argb_pixel(color));
  }
}

void record_text(Scene& scene, const SDL_Surface* target, bool on_layer, TTF_Font* font,
                 std::string_view text, std::int64_t x, std::int64_t y, SDL_Color color) {
  if (g_recorder) g_recorder->draws.push_back({target, font, std::string(text), x, y, color});
  if (!font || text.empty()) return;
  const SDL_Rect frame{0, 0, scene.width, scene.height};
  std::int64_t at = x;
  if (!could_show(font, text, at, y, frame)) return;
  const Rendered* r = cut_and_render(font, text, at, 0, scene.width, color);
  if (!r || at < -kFarLeft) return;
  DrawOp op{OpKind::Text, on_layer, {x, y}, color, font, std::string(text)};
  op.box = clamp_rect(at + r->ink.x, y + r->ink.y, r->ink.w, r->ink.h);
  record_op(scene, std::move(op));
}

void forget_font(TTF_Font* font) {
  Cache& c = cache();
  std::erase_if(c.rendered, [&](const auto& e) {
    if (e.first.font != font) return false;
    c.bytes -= e.second.bytes() + e.first.text.size();
    return true;
  });
  std::erase_if(c.widths, [&](const auto& e) {
    if (e.first.font != font) return false;
    c.width_text_bytes -= e.first.text.size();
    return true;
  });
}

void clear_text_cache() {
  Cache& c = cache();
  c.rendered.clear();
  c.widths.clear();
  c.width_text_bytes = 0;
  c.bytes = 0;
}

TextCacheStats text_cache_stats() {
  TextCacheStats st{cache().rendered.size(), cache().renders, 0, cache().glyphs};
  for (const auto& [key, r] : cache().rendered) st.widest = std::max(st.widest, r.width);
  return st;
}

TextRecorder::TextRecorder() {
  g_recorder = this;
}
TextRecorder::~TextRecorder() {
  if (g_recorder == this) g_recorder = nullptr;
}

std::vector<std::string> TextRecorder::texts() const {
  std::vector<std::string> out;
  for (const auto& d : draws) out.push_back(d.text);
  return out;
}

}  // namespace taluvo
