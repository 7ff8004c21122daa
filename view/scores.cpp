#include "view/scores.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/fields.h"
#include "view/blend.h"
#include "view/colors.h"
#include "view/labels.h"
#include "view/scene.h"
#include "view/shapes.h"
#include "view/surface.h"
#include "view/text.h"
#include "view/window_size.h"

namespace taluvo {
namespace {

constexpr SDL_Color kLayerFill{0, 0, 0, 200};
constexpr SDL_Color kTableFill{20, 20, 20, 220};
constexpr SDL_Color kGrid{60, 60, 60, 255};

constexpr int kHeadingY = 50;
constexpr int kScoreY = 80;
constexpr int kScoreStep = 22;
constexpr std::int64_t kColRoundW = 70;
constexpr std::int64_t kColPlayerW = 110;
constexpr std::int64_t kTableY = 140;
constexpr std::int64_t kRowH = 26;
constexpr std::int64_t kTableExtraW = 16;  // the table is this much wider than its columns
constexpr std::int64_t kTableExtraH = 8;
constexpr int kTableRadius = 6;
constexpr std::int64_t kGridInset = 4;
constexpr std::int64_t kCellDx = 8;    // header texts and values, from the column's left
constexpr std::int64_t kRoundDx = 12;  // round numbers, from the table's left
constexpr std::int64_t kHeaderDy = 6;
constexpr std::int64_t kBodyDy = 4;
constexpr std::size_t kMaxRounds = 10;

constexpr int kBannerX = 40;
constexpr int kBannerFromBottom = 60;

bool is_you(std::size_t seat, std::int64_t you_idx) {
  return you_idx >= 0 && static_cast<std::uint64_t>(you_idx) == seat;
}

struct Overlay {
  const json::array_t& names;
  const json::array_t& scores;
  const json::array_t& history;
  TTF_Font* font;
  std::int64_t you_idx;
  std::int64_t width;  // of the layer
  std::int64_t height;
};

// Everything that goes onto the layer, in drawing order, through a painter that either
// measures or draws. Coordinates are 64-bit: the table of a long names list is very wide.
// The first of the columns starting at `first_x`, `step` apart, whose content can still reach
// the layer's left edge: a column's text is never wider than `reach`. A long names list
// centres the table far to the left, and the columns out there are passed over, not walked.
std::size_t first_reaching_column(std::int64_t first_x, std::int64_t step, std::int64_t reach) {
  const std::int64_t gap = -(first_x + reach);
  return gap <= 0 ? 0 : static_cast<std::size_t>(gap / step);
}

// No shown text is wider than this: its code points at twice the font's height each, which
// no glyph of a text font reaches.
std::int64_t widest_text(TTF_Font* font) {
  const std::int64_t height = font ? TTF_FontHeight(font) : 0;
  return static_cast<std::int64_t>(kMaxTextCodePoints) * 2 * std::max<std::int64_t>(height, 1);
}

template <class Painter>
void paint_overlay(Painter& p, const Overlay& o) {
  const std::int64_t mid = o.width / 2;
  auto centred = [&](const std::string& text, std::int64_t y, SDL_Color c) {
    p.text(text, mid - text_width(o.font, text) / 2, y, c);
  };
  centred("Punktestand (Spiele)", kHeadingY, YELLOW);
  for (std::size_t i = 0; i < o.scores.size(); ++i) {
    const std::int64_t y = kScoreY + kScoreStep * static_cast<std::int64_t>(i);
    if (y >= o.height) break;
    centred(seat_label(o.names, i) + ": " + shown_text(o.scores[i]), y,
            is_you(i, o.you_idx) ? HIGHLIGHT : WHITE);
  }

  const auto n = static_cast<std::int64_t>(o.names.size());
  const std::int64_t table_width = kColRoundW + kColPlayerW * n + kTableExtraW;
  const std::int64_t table_x = mid - table_width / 2;
  const std::size_t rounds = std::min(o.history.size(), kMaxRounds);
  const auto total_rows = static_cast<std::int64_t>(std::max<std::size_t>(rounds, 1) + 1);
  const std::int64_t table_height = kRowH * total_rows + kTableExtraH;
  const std::int64_t first_col = table_x + kCellDx + kColRoundW;

  p.rounded_rect(table_x, kTableY, table_width, table_height, kTableRadius, kTableFill);

  p.text("Runde", table_x + kCellDx, kTableY + kHeaderDy, YELLOW);
  const std::size_t first_name = first_reaching_column(first_col, kColPlayerW, widest_text(o.font));
  for (std::size_t i = first_name; i < o.names.size(); ++i) {
    const std::int64_t x = first_col + kColPlayerW * static_cast<std::int64_t>(i);
    if (x >= o.width) break;
    p.text(seat_label(o.names, i), x, kTableY + kHeaderDy, YELLOW);
  }

  const std::int64_t left = table_x + kGridInset;
  const std::int64_t top = kTableY + kGridInset;
  for (std::int64_t r = 0; r <= total_rows; ++r) {
    const std::int64_t y = top + kRowH * r;
    p.line(left, y, table_x + table_width - kGridInset, y);
  }
  const std::int64_t bottom = kTableY + table_height - kGridInset;
  // The grid's columns: the round column's left edge, then one line after each column.
  // Lines left of the layer show nothing.
  const auto first_line = static_cast<std::int64_t>(
      first_reaching_column(left + kColRoundW - kColPlayerW, kColPlayerW, 0));
  for (std::int64_t c = first_line; c <= n + 1; ++c) {
    const std::int64_t x = c == 0 ? left : left + kColRoundW + kColPlayerW * (c - 1);
    if (x >= o.width) break;
    p.line(x, top, x, bottom);
  }

  for (std::size_t k = 1; k <= rounds; ++k) {
    const std::int64_t y = kTableY + kRowH * static_cast<std::int64_t>(k) + kBodyDy;
    p.text(std::to_string(k), table_x + kRoundDx, y, WHITE);
    // A round that is not a list has no values; values of any type show their text.
    const auto& row = as_list(o.history[k - 1]);
    for (std::size_t i = first_name; i < row.size() && i < o.names.size(); ++i) {
      const std::int64_t x = first_col + kColPlayerW * static_cast<std::int64_t>(i);
      if (x >= o.width) break;
      p.text(shown_text(row[i]), x, y, is_you(i, o.you_idx) ? HIGHLIGHT : WHITE);
    }
  }
}

// Draws straight onto a whole layer surface.
struct LayerPainter {
  SDL_Surface* layer;
  TTF_Font* font;

  void text(const std::string& t, std::int64_t x, std::int64_t y, SDL_Color c) {
    draw_text_part(layer, 0, 0, layer->w, font, t, x, y, c);
  }
  void rounded_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int radius,
                    SDL_Color c) {
    fill_rounded_rect(layer, clamp_rect(x, y, w, h), radius, c);
  }
  void line(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    const SDL_Rect a = clamp_rect(ax, ay, 0, 0);
    const SDL_Rect b = clamp_rect(bx, by, 0, 0);
    draw_line(layer, a.x, a.y, b.x, b.y, kGrid);
  }
};

// Records the layer's operations, in frame coordinates (the layer lies at the frame's origin).
struct RecordPainter {
  Scene& scene;
  TTF_Font* font;
  const SDL_Surface* target;  // where a TextRecorder sees the texts drawn

  void text(const std::string& t, std::int64_t x, std::int64_t y, SDL_Color c) {
    record_text(scene, target, true, font, t, x, y, c);
  }
  void rounded_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int radius,
                    SDL_Color c) {
    record_op(scene, DrawOp{OpKind::RoundedRect, true, {x, y, w, h, radius}, c});
  }
  void line(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    record_op(scene, DrawOp{OpKind::Line, true, {ax, ay, bx, by}, kGrid});
  }
};

void record_overlay(Scene& scene, const Overlay& o, const SDL_Surface* target) {
  record_layer(scene, kLayerFill, static_cast<int>(o.width), static_cast<int>(o.height));
  RecordPainter painter{scene, o.font, target};
  paint_overlay(painter, o);
}

}  // namespace

void draw_score_overlay(SDL_Surface* screen, const nlohmann::json& names,
                        const nlohmann::json& scores, TTF_Font* font, std::int64_t you_idx,
                        const nlohmann::json& history) {
  if (!screen || WIDTH <= 0 || HEIGHT <= 0) return;
  const Overlay o{as_list(names), as_list(scores), as_list(history), font, you_idx, WIDTH, HEIGHT};
  if (Scene* scene = recording_onto(screen)) {
    record_overlay(*scene, o, screen);
    return;
  }
  // The layer covers (0, 0, WIDTH, HEIGHT); it is drawn where it meets the clip rectangle, its
  // busy part only in a patch of that size.
  Scene layer;
  layer.width = WIDTH;
  layer.height = HEIGHT;
  record_overlay(layer, o, screen);
  draw_scene(screen, layer, screen->clip_rect);
}

void draw_score_layer(SDL_Surface* layer, const nlohmann::json& names, const nlohmann::json& scores,
                      TTF_Font* font, std::int64_t you_idx, const nlohmann::json& history) {
  if (!layer) return;
  const Overlay o{as_list(names), as_list(scores), as_list(history), font, you_idx, WIDTH, HEIGHT};
  fill_clip(layer,
            SDL_MapRGBA(layer->format, kLayerFill.r, kLayerFill.g, kLayerFill.b, kLayerFill.a));
  LayerPainter painter{layer, font};
  paint_overlay(painter, o);
}

std::string game_over_banner_text(const nlohmann::json& names_list,
                                  const nlohmann::json& scores_list) {
  const auto& names = as_list(names_list);
  const auto& scores = as_list(scores_list);
  BoundedLine text("Game over (TAB blendet Punkte ein): ");
  for (std::size_t i = 0; i < names.size() && i < scores.size() && !text.full(); ++i) {
    if (i) text.add(" | ");
    text.add(seat_label(names, i) + " " + shown_text(scores[i]));
  }
  return text.text();
}

void draw_game_over_banner(SDL_Surface* screen, TTF_Font* font, const nlohmann::json& names,
                           const nlohmann::json& scores) {
  draw_text(screen, font, game_over_banner_text(names, scores), kBannerX,
            static_cast<std::int64_t>(HEIGHT) - kBannerFromBottom, YELLOW);
}

}  // namespace taluvo
