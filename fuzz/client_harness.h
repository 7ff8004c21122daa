#pragma once
// What the line targets share: one client state wired to the real handlers, the byte stream
// through the real line reader, and the frame's inputs worked out without drawing pixels.
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "client/frame.h"
#include "client/state.h"
#include "net/dispatch.h"

namespace taluvo::fuzz {

// The client's two fonts, opened once for the life of the process.
TTF_Font* font();
TTF_Font* log_font();

struct Session {
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ClientState st;
  FrameContext ctx;
  Handlers handlers;
  std::uint64_t now = 0;  // advanced by every line, so the score overlay's auto-hide runs too
};

// Hands `bytes` to a LineReader in reads of at most `chunk` bytes, with lines capped at
// `max_line`, and dispatches every line until the stream ends or a line ends the receiver.
// `after_line` runs after each dispatched line.
void run_stream(Session& s, std::string_view bytes, std::size_t chunk, std::size_t max_line,
                const std::function<void()>& after_line);

// Everything a frame is drawn from: the sorted hand and its layout, the buttons' rectangles,
// the status and banner labels, the wrapped log lines and the overlay's inputs. Aborts when
// one of them breaks what the frame relies on.
void check_frame_inputs(Session& s);

// Composes a whole frame, overlay open, from a cold text cache, and aborts when it hands the
// font engine more glyphs than kFrameGlyphBudget: a frame costs what the window shows, never
// what arrived. A count, not a time, so a finding reproduces.
void check_frame_work(Session& s);

}  // namespace taluvo::fuzz
