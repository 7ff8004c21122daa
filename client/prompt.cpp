#include "client/prompt.h"

#include <string_view>
#include <utility>
#include <vector>

#include "client/pacing.h"
#include "client/present.h"
#include "client/window.h"
#include "common/process.h"
#include "common/text.h"
#include "view/view.h"

namespace taluvo {
namespace {

constexpr SDL_Color kBoxFill{50, 50, 60, 255};
constexpr SDL_Color kBoxOutline{120, 120, 140, 255};
// The name box stands at the window's middle, under the notice line and flush with it.
constexpr int kBoxW = 300, kBoxH = 32;

SDL_Rect box_rect() {
  return SDL_Rect{kNoticeX, HEIGHT / 2, kBoxW, kBoxH};
}

}  // namespace

PromptStep prompt_handle_event(PromptState& p, const SDL_Event& e) {
  if (is_window_close(e)) return PromptStep::Quit;
  if (e.type == SDL_KEYDOWN) {
    // A held key counts once: its repeats, and the text each of them brings, change nothing.
    p.after_repeat = e.key.repeat != 0;
    if (p.after_repeat) return PromptStep::More;
    switch (e.key.keysym.sym) {
      case SDLK_RETURN:
        if (!trim_unicode(p.name).empty()) {
          p.accepted = true;
          return PromptStep::Accepted;
        }
        return PromptStep::More;
      case SDLK_BACKSPACE:
        pop_code_point(p.name);
        return PromptStep::More;
      default:
        return PromptStep::More;
    }
  }
  if (e.type == SDL_TEXTINPUT) {
    // Text may come without a key-down of its own (an input method composing a character), so
    // only the text of a repeat is dropped.
    if (std::exchange(p.after_repeat, false)) return PromptStep::More;
    std::string_view text = e.text.text;
    std::size_t have = count_code_points(p.name);
    if (have < kMaxTypedName && is_printable_text(text)) {
      p.name += first_code_points(text, kMaxTypedName - have);
    }
  }
  return PromptStep::More;
}

void draw_prompt(SDL_Surface* screen, TTF_Font* font, const PromptState& p) {
  draw_notice(screen, font, "Dein Name (Enter bestaetigt):");
  draw_button(screen, font, box_rect(), p.name, {kBoxFill, kBoxOutline});
}

std::string prompt_name(SDL_Window* window, TTF_Font* font,
                        const std::optional<std::string>& default_name) {
  PromptState p;
  if (default_name) p.name = *default_name;
  FrameClock clock;
  SDL_StartTextInput();
  for (;;) {
    std::vector<SDL_Event> events;
    SDL_Event e;
    while (SDL_PollEvent(&e)) events.push_back(e);
    for (const SDL_Event& ev : events) {
      PromptStep step = prompt_handle_event(p, ev);
      if (step == PromptStep::Quit) quit_process(SDL_Quit);
      if (step == PromptStep::Accepted) break;  // the rest of this frame's input is dropped
    }
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    if (screen) {
      draw_prompt(screen, font, p);
      present_whole(window, screen);
    }
    clock.tick();
    if (p.accepted) {
      SDL_StopTextInput();
      return std::string(trim_unicode(p.name));
    }
  }
}

}  // namespace taluvo
