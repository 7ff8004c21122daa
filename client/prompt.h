#pragma once
// The modal name prompt: shown at start when no name is known, and by the menu's rename entry.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <optional>
#include <string>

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

// Draws one frame of the prompt onto `screen`.
void draw_prompt(SDL_Surface* screen, TTF_Font* font, const PromptState& p);

// Runs the prompt until a name is accepted and returns it trimmed. Closing the window shuts
// SDL down and ends the process with status 0.
std::string prompt_name(SDL_Window* window, TTF_Font* font,
                        const std::optional<std::string>& default_name);

}  // namespace taluvo
