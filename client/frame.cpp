/*
 * Runs the client's per-frame work: copying shared state under its mutex, turning SDL input into
 * state changes and link callbacks, and drawing each layer of a frame in order. begin_frame takes
 * the snapshot and generation, and rebuilds the sorted hand when the snapshot changes.
 * handle_click and draw_frame then work from that same snapshot, so the rows, the hand and card
 * hit tests agree. compose_frame draws the whole surface, while compose_changes records a scene
 * and repaints only rectangles that differ from the scene last shown on that surface. Update flags
 * are read through atomics; the other shared fields here are read or written under st.mutex,
 * except show_menu.
 */
#include "client/frame.h"

#include "client/window.h"
#include "view/view.h"

namespace taluvo {
namespace {

// The frame's hand for the current width; a menu click may have changed the window's size.
void refresh_hand(FrameContext& ctx) {
  // A hand_width of -1, which begin_frame sets for a new snapshot, forces a rebuild; otherwise the
  // sorted hand is reused until WIDTH differs from the width it was laid out for.
  if (ctx.hand_width == WIDTH) return;
  ctx.current_hand = sorted_hand(*ctx.snapshot, hand_slots(WIDTH));
  ctx.hand_width = WIDTH;
}

// The menu's part of a left click: the first recorded button under `pos` acts and the menu
// closes; a click on no button leaves it open. The click is never consumed.
void menu_click(FrameContext& ctx, SDL_Point pos) {
  if (!ctx.st.show_menu) return;
  // Work on a copy: an action may redraw or leave the run.
  std::vector<MenuButton> buttons = ctx.menu.buttons;
  for (const MenuButton& b : buttons) {
    if (!SDL_PointInRect(&pos, &b.rect)) continue;
    switch (b.action) {
      case MenuAction::Reset:
        if (ctx.links.reset_game) ctx.links.reset_game();
        break;
      case MenuAction::Res:
        if (ctx.links.apply_resolution) ctx.links.apply_resolution(b.res_width, b.res_height);
        break;
      case MenuAction::Rename:
        if (ctx.links.rename) ctx.links.rename();
        break;
      case MenuAction::ClearToken:
        if (ctx.links.clear_token) ctx.links.clear_token();
        break;
    }
    // Only the first button whose rect holds the point acts, even where rects overlap, and only a
    // hit closes the menu.
    ctx.st.show_menu = false;
    return;
  }
}

void handle_click(FrameContext& ctx, SDL_Point pos) {
  ClientState& st = ctx.st;
  SDL_Rect ready = ready_rect();
  // With no connected link, or while it reports false, the click neither flips is_ready nor sends
  // anything; the flip happens under the lock and set_ready is called after the lock is released.
  if (SDL_PointInRect(&pos, &ready) && ctx.links.connected && ctx.links.connected()) {
    bool value;
    {
      std::lock_guard<std::mutex> lock(st.mutex);
      st.is_ready = !st.is_ready;
      value = st.is_ready;
    }
    if (ctx.links.set_ready) ctx.links.set_ready(value);
    return;
  }
  SDL_Rect update = update_rect();
  if (SDL_PointInRect(&pos, &update) && st.update.available.load()) {
    bool expected = false;
    // The exchange turns in_progress from false to true once, so repeated clicks while an update
    // runs call start_update only one time.
    if (st.update.in_progress.compare_exchange_strong(expected, true)) {
      if (ctx.links.start_update) ctx.links.start_update();
    }
    return;
  }
  // A menu click falls through, so the same click can also hit a card below.
  if (st.show_menu) menu_click(ctx, pos);

  // The card test reads the frame's own snapshot, the one its hand came from.
  if (!ctx.snapshot || !game_active(*ctx.snapshot)) return;
  refresh_hand(ctx);
  std::optional<std::int64_t> card;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    // The check and the set of has_played_this_round share one locked section, so two clicks
    // cannot both play a card; play is called after the lock is released.
    if (st.has_played_this_round) return;
    for (const HandCard& c : hand_layout(ctx.current_hand)) {
      if (SDL_PointInRect(&pos, &c.rect)) {
        card = c.value;
        st.has_played_this_round = true;
        break;
      }
    }
  }
  if (card && ctx.links.play) ctx.links.play(*card);
}

// A window event after which the window's pixels may be gone or need showing again.
bool loses_pixels(const SDL_Event& e) {
  if (e.type != SDL_WINDOWEVENT) return false;
  switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void begin_frame(FrameContext& ctx) {
  Snapshot snapshot;
  {
    std::lock_guard<std::mutex> lock(ctx.st.mutex);
    snapshot = ctx.st.state;
    ctx.generation = ctx.st.generation;
  }
  // The previous snapshot is still held here, so a new one cannot share its address.
  if (snapshot != ctx.snapshot) ctx.hand_width = -1;
  ctx.snapshot = std::move(snapshot);
  refresh_hand(ctx);
}

UpdateFlags read_update_flags(const ClientState& st) {
  UpdateFlags f;
  // An acquire load, while the other three flags use the default sequentially consistent load.
  f.update_checked = st.update.checked.load(std::memory_order_acquire);
  f.update_available = st.update.available.load();
  f.update_failed = st.update.failed.load();
  f.update_in_progress = st.update.in_progress.load();
  return f;
}

bool changes_frame(const SDL_Event& e) {
  if (e.type == SDL_KEYDOWN) {
    // Auto-repeated key-downs are ignored, so holding Tab or F3 toggles only once.
    return !e.key.repeat && (e.key.keysym.sym == SDLK_TAB || e.key.keysym.sym == SDLK_F3);
  }
  return (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) || loses_pixels(e);
}

EventResult handle_event(FrameContext& ctx, const SDL_Event& e) {
  if (is_window_close(e)) return EventResult::Quit;
  // Dropping shown_on makes the next compose_changes repaint the whole surface, since the pixels
  // may be gone.
  if (loses_pixels(e)) invalidate_frame(ctx);
  if (e.type == SDL_KEYDOWN && !e.key.repeat) {
    if (e.key.keysym.sym == SDLK_TAB) {
      std::lock_guard<std::mutex> lock(ctx.st.mutex);
      ctx.st.show_scores = !ctx.st.show_scores;
    } else if (e.key.keysym.sym == SDLK_F3) {
      ctx.st.show_menu = !ctx.st.show_menu;
    }
  } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
    handle_click(ctx, SDL_Point{e.button.x, e.button.y});
  }
  return EventResult::Next;
}

// Gathers what decides whether a new frame is needed: the generation from the last begin_frame,
// whether the auto-hide time has passed (the same test draw_frame applies), the four update flags
// and the window size.
FrameKey frame_key(FrameContext& ctx, std::uint64_t now_ticks) {
  ClientState& st = ctx.st;
  FrameKey key{};
  key.generation = ctx.generation;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    key.hide_due = st.score_auto_hide_ts && now_ticks > *st.score_auto_hide_ts;
  }
  UpdateFlags flags = read_update_flags(st);
  key.update_available = flags.update_available;
  key.update_checked = flags.update_checked;
  key.update_failed = flags.update_failed;
  key.update_in_progress = flags.update_in_progress;
  key.width = WIDTH;
  key.height = HEIGHT;
  return key;
}

FrameInputs read_frame_inputs(ClientState& st) {
  FrameInputs in;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    in.game_over = st.game_over_msg;
    in.log = st.event_log;
    in.is_ready = st.is_ready;
  }
  in.flags = read_update_flags(st);
  return in;
}

namespace {

// Every layer in its order onto `screen` (drawn, or recorded while a SceneRecorder is on it).
void draw_frame(SDL_Surface* screen, FrameContext& ctx, std::uint64_t now_ticks) {
  ClientState& st = ctx.st;
  // A compose before any begin_frame takes its first snapshot here.
  if (!ctx.snapshot) begin_frame(ctx);
  const FrameInputs in = read_frame_inputs(st);
  // The rows and the hand come from the same snapshot, the one begin_frame took.
  refresh_hand(ctx);
  const json& s = *ctx.snapshot;
  const TableInputs table = table_inputs(s);
  TTF_Font* font = ctx.font;

  clear_background(screen);
  draw_identity(screen, table.you_idx, table.names, font);
  draw_scores_hint(screen, font);
  draw_ready_status(screen, font, table.names, table.ready);
  draw_waiting(screen, table.names, table.waiting_for, table.waiting_names, font);
  draw_rows(screen, table.rows, font);
  draw_hand(screen, ctx.current_hand, font);
  draw_ready_button(screen, font, in.is_ready);
  SDL_Rect update = draw_update_button(screen, font, needs_update(in.flags));
  draw_update_status(screen, font, update, in.flags);
  draw_version(screen, font, update, ctx.version);
  draw_log_panel(screen, ctx.log_font, *in.log, status_y(update));
  if (st.show_menu) draw_menu(screen, font, ctx.menu);
  if (in.game_over) {
    const ScoreInputs message = score_inputs(in.game_over.get(), s);
    draw_game_over_banner(screen, font, *message.names, *message.scores);
  }

  bool overlay;
  Snapshot game_over;
  {
    // The auto-hide test, between the banner and the overlay.
    std::lock_guard<std::mutex> lock(st.mutex);
    // Once past the auto-hide time, the overlay, its timer and the game-over message are all
    // cleared; the banner above already drew from the message read earlier, so on that frame the
    // banner still shows while the overlay does not.
    if (st.score_auto_hide_ts && now_ticks > *st.score_auto_hide_ts) {
      st.show_scores = false;
      st.score_auto_hide_ts.reset();
      st.game_over_msg.reset();
    }
    overlay = st.show_scores || st.game_over_msg;
    game_over = st.game_over_msg;
  }
  if (overlay) {
    const ScoreInputs o = score_inputs(game_over.get(), s);
    draw_score_overlay(screen, *o.names, *o.scores, font, o.you_idx, *o.history);
  }
}

}  // namespace

void compose_frame(SDL_Surface* screen, FrameContext& ctx, std::uint64_t now_ticks) {
  draw_frame(screen, ctx, now_ticks);
  // Drawing straight onto the surface compose_changes last showed leaves its recorded scene stale,
  // so the next compose_changes repaints everything.
  if (screen == ctx.shown_on) invalidate_frame(ctx);
}

std::vector<SDL_Rect> compose_changes(SDL_Surface* screen, FrameContext& ctx,
                                      std::uint64_t now_ticks) {
  if (!screen) return {};
  {
    // The recorder is scoped so recording ends before the damage is computed and drawn.
    SceneRecorder recorder(screen, ctx.next);
    draw_frame(screen, ctx, now_ticks);
  }
  std::vector<SDL_Rect> damage;
  // On the same surface only rectangles differing between the shown and new scenes are redrawn; on
  // a new surface, or after invalidate_frame, the whole recorded area is, or nothing if that area
  // is empty.
  if (ctx.shown_on == screen) {
    damage = scene_damage(ctx.shown, ctx.next);
  } else if (ctx.next.width > 0 && ctx.next.height > 0) {
    damage.push_back(SDL_Rect{0, 0, ctx.next.width, ctx.next.height});
  }
  for (const SDL_Rect& r : damage) draw_scene(screen, ctx.next, r);
  // The new scene becomes the shown one, and the old one's storage becomes next for the following
  // frame.
  std::swap(ctx.shown, ctx.next);
  ctx.shown_on = screen;
  return damage;
}

void invalidate_frame(FrameContext& ctx) {
  ctx.shown_on = nullptr;
}

}  // namespace taluvo
