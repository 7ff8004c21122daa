#pragma once
// The event log panel at the right of the window and its word wrap.
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>
#include <string_view>
#include <vector>

namespace taluvo {

// Greedy word wrap by rendered width: words split at runs of Unicode white space are joined
// by single blanks while the whole candidate line measures at most `max_width` pixels; a word
// wider than that stands alone. Empty or blank text gives no lines.
std::vector<std::string> wrap_lines(std::string_view text, TTF_Font* font, int max_width);

// "Log:" and the newest eight entries of `event_log` (oldest first), newest on top, wrapped
// in `log_font`. `status_y` is the update status line's y (status_y(update_button)).
void draw_log_panel(SDL_Surface* screen, TTF_Font* log_font,
                    const std::vector<std::string>& event_log, int status_y);

}  // namespace taluvo
