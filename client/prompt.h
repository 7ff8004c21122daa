#pragma once
// The modal name prompt: shown at start when no name is known, and by the menu's rename entry.
#include <SDL.h>
#include <SDL_ttf.h>

#include <optional>
#include <string>
#include <string_view>

namespace taluvo {

inline constexpr std::size_t kMaxTypedName = 20;  // code points

struct PromptState {
  std::string name;
  bool accepted = false;
  bool after_repeat = false;  // the next text event belongs to a held key's repeat
};

enum class PromptStep { More, Accepted, Quit };

// Applies one input event to the prompt.
PromptStep prompt_handle_event(PromptState& p, const SDL_Event& e);

// A screen that only says `text`: the background and one line above the window's middle, where
// the prompt asks for the name and the connection screen says it waits.
void draw_notice(SDL_Surface* screen, TTF_Font* font, std::string_view text);

// Draws one frame of the prompt onto `screen`.
void draw_prompt(SDL_Surface* screen, TTF_Font* font, const PromptState& p);

// Runs the prompt until a name is accepted and returns it trimmed. Closing the window shuts
// SDL down and ends the process with status 0.
std::string prompt_name(SDL_Window* window, TTF_Font* font,
                        const std::optional<std::string>& default_name);

}  // namespace taluvo
