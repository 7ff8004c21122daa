#pragma once
// The frame loop's two halves: routing one input event, and composing one frame. The loop in
// main only pumps events, calls these, presents and waits.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/menu.h"
#include "client/snapshot.h"
#include "client/state.h"
#include "view/scene.h"
#include "view/status.h"

namespace taluvo {

// What the frame loop may do to the world outside the client state.
struct Links {
  std::function<void(std::int64_t)> play;
  std::function<void(bool)> set_ready;
  std::function<void()> reset_game;
  std::function<bool()> connected;
  std::function<void()> start_update;  // starts the update-install thread
  // Menu actions that leave this run or change the window.
  std::function<void(int, int)> apply_resolution;
  std::function<void()> rename;
  std::function<void()> clear_token;
};

struct FrameContext {
  ClientState& st;
  Links links;
  TTF_Font* font = nullptr;
  TTF_Font* log_font = nullptr;
  std::string version;
  // Taken together at the top of every frame, under one lock: the snapshot this frame draws
  // and routes clicks through, its hand sorted, and the generation that reading belongs to.
  std::vector<std::int64_t> current_hand{};
  Snapshot snapshot{};
  int hand_width = -1;  // the window width current_hand was taken for
  std::uint64_t generation = 0;
  MenuState menu{};
  // The frame last drawn by compose_changes, as operations, and the surface it was drawn on;
  // null when that surface's pixels are not known to show it.
  Scene shown{};
  const SDL_Surface* shown_on = nullptr;
  Scene next{};  // scratch: the frame being recorded
};

enum class EventResult { Next, Quit };

// Step 1 of a frame: takes the current snapshot, its hand and its generation. The hand holds
// the cards that start inside the window, and is taken anew only when the snapshot or the
// window's width has changed, so a hand of a million entries costs one sort, not one a frame.
void begin_frame(FrameContext& ctx);

// The update flags as one set. The check thread publishes its result before `update_checked`,
// so that flag is read first: a set that says "checked" carries the check's result.
UpdateFlags read_update_flags(const ClientState& st);

// Whether handling `e` may change what the frame shows: TAB, F3, a left click, and the window
// system losing or asking for the window's pixels. Other keys, releases and moves change nothing.
bool changes_frame(const SDL_Event& e);

// Routes one input event: the close request, TAB and F3, and a left click on the buttons, the
// open menu or a hand card. A window event that may have lost the window's pixels (a new size,
// an exposure) makes the next compose_changes draw everything.
EventResult handle_event(FrameContext& ctx, const SDL_Event& e);

// Everything a frame's picture depends on besides the input events of that frame. Two frames
// with equal keys and no events between them look the same. The generation is the one read
// with the hand in begin_frame, so a message landing later is never counted as shown.
struct FrameKey {
  std::uint64_t generation;
  bool hide_due;
  bool update_available, update_checked, update_failed, update_in_progress;
  int width, height;
  bool operator==(const FrameKey&) const = default;
};
FrameKey frame_key(FrameContext& ctx, std::uint64_t now_ticks);

// What a frame draws besides its snapshot, read together under the state's lock, and the
// update flags read once, so the button and the status line agree.
struct FrameInputs {
  Snapshot game_over;  // null: none
  EventLog log;
  bool is_ready = false;
  UpdateFlags flags;
};
FrameInputs read_frame_inputs(ClientState& st);

// Draws the whole frame onto `screen`; runs the auto-hide test at its place among the layers.
void compose_frame(SDL_Surface* screen, FrameContext& ctx, std::uint64_t now_ticks);

// The same frame, drawn only where it differs from the one compose_changes drew last onto
// `screen` (everywhere the first time, after another surface or a lost window); returns the
// rectangles that changed, to be presented. The pixels outside them stay as they were.
std::vector<SDL_Rect> compose_changes(SDL_Surface* screen, FrameContext& ctx,
                                      std::uint64_t now_ticks);

// The next compose_changes draws and reports the whole frame.
void invalidate_frame(FrameContext& ctx);

}  // namespace taluvo
