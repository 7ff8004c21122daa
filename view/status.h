#pragma once
// The status lines above the table, the Ready and Update buttons and the texts under them.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace taluvo {

inline constexpr SDL_Color IDENTITY_COLOR{180, 220, 140, 255};
inline constexpr SDL_Color READY_FILL{120, 120, 70, 255};
inline constexpr SDL_Color READY_OK_FILL{90, 140, 90, 255};
inline constexpr SDL_Color UPDATE_FILL{90, 120, 170, 255};
inline constexpr SDL_Color UPDATE_CURRENT_FILL{80, 80, 80, 255};

// "Du bist: {name} (P{n})" for seat `you_idx`. The name falls back to the player label only
// when `names` has no entry at that seat (a negative seat has none).
void draw_identity(SDL_Surface* screen, std::int64_t you_idx, const nlohmann::json& names,
                   TTF_Font* font);

void draw_scores_hint(SDL_Surface* screen, TTF_Font* font);

// Whom the server waits for: `waiting_names` when it has entries, else labels for the seats
// in `waiting_ids`, else the evaluation notice.
void draw_waiting(SDL_Surface* screen, const nlohmann::json& names,
                  const nlohmann::json& waiting_ids, const nlohmann::json& waiting_names,
                  TTF_Font* font);

// "Bereit-Status: " with one "{name}: [x]" or "{name}: [ ]" per name; nothing without names.
void draw_ready_status(SDL_Surface* screen, TTF_Font* font, const nlohmann::json& names,
                       const nlohmann::json& ready_list);

// The buttons' rectangles at the current window width, for drawing and for click routing.
SDL_Rect ready_rect();
SDL_Rect update_rect();

SDL_Rect draw_ready_button(SDL_Surface* screen, TTF_Font* font, bool is_ready);
SDL_Rect draw_update_button(SDL_Surface* screen, TTF_Font* font, bool needs_update);

// The four update flags, read once per frame so that button and status line agree.
struct UpdateFlags {
  bool update_available = false;
  bool update_checked = false;
  bool update_failed = false;
  bool update_in_progress = false;
};

// What the Update button offers: an update that is not being installed.
inline bool needs_update(const UpdateFlags& f) {
  return f.update_available && !f.update_in_progress;
}

// y of the update status line: under the Update button. The log panel hangs from it too.
int status_y(SDL_Rect update_button);

struct UpdateStatus {
  std::string_view text;  // empty: no line
  int right_offset = 0;   // the line starts at WIDTH minus this
};
UpdateStatus update_status(const UpdateFlags& flags);

// The update status line under `update_button` (as draw_update_button returned it).
void draw_update_status(SDL_Surface* screen, TTF_Font* font, SDL_Rect update_button,
                        const UpdateFlags& flags);

// "Version: {version}" one line below the update status line.
void draw_version(SDL_Surface* screen, TTF_Font* font, SDL_Rect update_button,
                  std::string_view version);

}  // namespace taluvo
