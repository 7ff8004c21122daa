#include "fuzz/client_harness.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/handlers.h"
#include "common/fields.h"
#include "net/line_reader.h"
#include "view/view.h"

namespace taluvo::fuzz {
namespace {

struct World {
  Fonts fonts;
  // Card and button shapes are clipped to this, so the rows and the hand are laid out and
  // walked without filling a window's worth of pixels.
  SDL_Surface* tiny = nullptr;
  SDL_Surface* screen = nullptr;  // a whole window's worth, for frames counted glyph by glyph
};

World& world() {
  static World* w = [] {
    SDL_Init(SDL_INIT_TIMER);
    TTF_Init();
    auto* created = new World{open_fonts(), nullptr};
    created->tiny = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGB888);
    created->screen = SDL_CreateRGBSurfaceWithFormat(0, 1024, 768, 32, SDL_PIXELFORMAT_RGB888);
    if (!created->fonts.font || !created->fonts.log_font || !created->tiny || !created->screen) {
      std::abort();
    }
    return created;
  }();
  return *w;
}

}  // namespace

TTF_Font* font() {
  return world().fonts.font.get();
}

TTF_Font* log_font() {
  return world().fonts.log_font.get();
}

Session::Session()
    : ctx{st, {}, font(), log_font(), "0.0.14", {}},
      handlers{
          [this](json m) { on_state(st, std::move(m)); },
          [this](json m) { on_game_over(st, std::move(m), now); },
          [this](json m) { on_events(st, m); },
          [this](json m) { on_ack(st, m, nullptr); },
      } {
  ctx.links.connected = [] { return true; };
  ctx.links.play = [](std::int64_t) {};
  ctx.links.set_ready = [](bool) {};
}

void run_stream(Session& s, std::string_view bytes, std::size_t chunk, std::size_t max_line,
                const std::function<void()>& after_line) {
  std::size_t pos = 0;
  LineReader reader(
      [&](char* buf, std::size_t n) -> ssize_t {
        std::size_t k = std::min({n, chunk, bytes.size() - pos});
        std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return static_cast<ssize_t>(k);
      },
      max_line);
  std::string line;
  for (;;) {
    auto status = reader.next(line);
    if (status == LineReader::Status::TooLong) continue;
    if (status != LineReader::Status::Line) break;
    // The reader holds at most one capped line and two reads, however the stream runs.
    if (reader.buffer_capacity() > 2 * (max_line + (128u << 10))) std::abort();
    LineOutcome outcome = dispatch_line(line, s.handlers);
    s.now += 2500;
    if (outcome == LineOutcome::End) break;
    after_line();
  }
}

void check_frame_inputs(Session& s) {
  ClientState& st = s.st;
  FrameContext& ctx = s.ctx;
  begin_frame(ctx);
  const std::vector<std::int64_t>& hand = ctx.current_hand;
  if (!std::is_sorted(hand.begin(), hand.end())) std::abort();
  std::vector<HandCard> cards = hand_layout(hand);
  if (cards.size() != hand.size()) std::abort();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (cards[i].value != hand[i]) std::abort();
  }

  const FrameInputs in = read_frame_inputs(st);
  if (in.log->size() > kEventLogLimit) std::abort();
  const json& j = *ctx.snapshot;
  const SDL_Rect update = update_rect();
  (void)ready_rect();
  (void)frame_key(ctx, s.now);

  // A null surface draws nothing, but each label is still built in full on the way there.
  const TableInputs table = table_inputs(j);
  draw_identity(nullptr, table.you_idx, table.names, font());
  draw_ready_status(nullptr, font(), table.names, table.ready);
  draw_waiting(nullptr, table.names, table.waiting_for, table.waiting_names, font());
  draw_log_panel(nullptr, log_font(), *in.log, status_y(update));  // wraps the newest entries
  const ScoreInputs o = score_inputs(in.game_over.get(), j);
  if (in.game_over) (void)game_over_banner_text(*o.names, *o.scores);
  World& w = world();
  draw_rows(w.tiny, table.rows, nullptr);
  draw_hand(w.tiny, hand, nullptr);
  draw_score_overlay(w.tiny, *o.names, *o.scores, font(), o.you_idx, *o.history);

  // A click on the first card plays it while a game runs.
  if (!cards.empty()) {
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = cards[0].rect.x + 1;
    click.button.y = cards[0].rect.y + 1;
    handle_event(ctx, click);
  }
}

void check_frame_work(Session& s) {
  {
    std::lock_guard<std::mutex> lock(s.st.mutex);
    s.st.show_scores = true;
  }
  clear_text_cache();
  const std::size_t before = text_cache_stats().glyphs;
  begin_frame(s.ctx);
  compose_frame(world().screen, s.ctx, s.now);
  if (text_cache_stats().glyphs - before > kFrameGlyphBudget) std::abort();
}

}  // namespace taluvo::fuzz
