#pragma once
// Text drawing through a cache of rendered texts. UI thread only: the cache is not locked.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo {

struct Scene;

// Renders `text` anti-aliased in `font` and `color` and blends it over `s` with its top-left
// corner at (x, y). A null font, an empty text or a failed render draws nothing.
void draw_text(SDL_Surface* s, TTF_Font* font, std::string_view text, std::int64_t x,
               std::int64_t y, SDL_Color color);

// The same onto a surface that holds the part of a larger picture, `picture_width` pixels wide,
// whose top-left corner is the point (ox, oy) of that picture; x and y are picture coordinates
// (and are recorded as such). A text too long to render whole is cut to what the whole picture
// can show, so every part of the picture shows the same glyphs.
void draw_text_part(SDL_Surface* s, std::int64_t ox, std::int64_t oy, std::int64_t picture_width,
                    TTF_Font* font, std::string_view text, std::int64_t x, std::int64_t y,
                    SDL_Color color);

// Records the text as draw_text would draw it onto the scene's frame, with the box of the
// pixels it changes; `on_layer` for a text drawn into the frame's translucent layer. A
// TextRecorder sees it here, as drawn onto `target`.
void record_text(Scene& scene, const SDL_Surface* target, bool on_layer, TTF_Font* font,
                 std::string_view text, std::int64_t x, std::int64_t y, SDL_Color color);

// draw_text_part for a text of a scene being drawn, which a TextRecorder saw recorded.
void draw_recorded_text(SDL_Surface* s, std::int64_t ox, std::int64_t oy,
                        std::int64_t picture_width, TTF_Font* font, std::string_view text,
                        std::int64_t x, std::int64_t y, SDL_Color color);

// Rendered width of `text` in pixels; 0 for a null font, an empty text or a failure.
std::int64_t text_width(TTF_Font* font, std::string_view text);

// Drops everything cached for `font`; called before the font is closed.
void forget_font(TTF_Font* font);
void clear_text_cache();

struct TextCacheStats {
  std::size_t entries = 0;  // rendered texts held
  std::size_t renders = 0;  // calls into the text renderer since start
  int widest = 0;           // width of the widest rendered text held
  // Code points handed to the font engine to be measured or rendered since start: the work
  // that text costs, counted rather than timed.
  std::size_t glyphs = 0;
};
TextCacheStats text_cache_stats();

// The most glyphs one frame may hand to the font engine, whatever the server sent: a frame
// costs what the window shows, never what arrived. Tests and fuzz targets hold frames to it.
inline constexpr std::size_t kFrameGlyphBudget = 100000;

// One call of draw_text as it was made, before any cut or visibility test, in the
// coordinates of the whole picture.
struct TextDraw {
  const SDL_Surface* target;
  const TTF_Font* font;
  std::string text;
  std::int64_t x, y;
  SDL_Color color;
};

// While one of these lives, every draw_text call is appended to `draws` (a text recorded into a
// scene when it is recorded, not when the scene is drawn). For tests, which check what was
// written where instead of probing anti-aliased pixels.
class TextRecorder {
 public:
  TextRecorder();
  ~TextRecorder();
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;

  std::vector<TextDraw> draws;
  std::vector<std::string> texts() const;
};

}  // namespace taluvo
