/*
 * Draws the status lines at the upper left (identity, TAB hint, whom the game waits for, ready
 * flags) at a fixed x, plus the Ready and Update buttons, the update status and the version, whose
 * positions are measured from WIDTH. List lines are built in a BoundedLine, and their loops stop
 * once it reports full. The rectangle returned for the update button feeds status_y, so the update
 * status and the version follow that button's position.
 */
#include "view/status.h"

#include "common/fields.h"
#include "view/button.h"
#include "view/colors.h"
#include "view/labels.h"
#include "view/text.h"
#include "view/window_size.h"

namespace taluvo {
namespace {

constexpr int kLineX = 40;
constexpr int kIdentityY = 10;
constexpr int kHintY = 32;
constexpr int kWaitingY = 54;
constexpr int kReadyStatusY = 76;

constexpr int kButtonFromRight = 140;
constexpr int kButtonW = 110;
constexpr int kButtonH = 32;
constexpr int kReadyY = 15;
constexpr int kUpdateY = 55;
constexpr int kReadyLabelDx = 10;
constexpr int kUpdateLabelDx = 12;

constexpr int kStatusBelowButton = 40;
constexpr int kVersionBelowStatus = 20;
constexpr int kVersionFromRight = 180;

}  // namespace

void draw_identity(SDL_Surface* screen, std::int64_t you_idx, const nlohmann::json& names,
                   TTF_Font* font) {
  const std::string line =
      "Du bist: " + seat_name(as_list(names), you_idx) + " (" + player_label(you_idx) + ")";
  draw_text(screen, font, line, kLineX, kIdentityY, IDENTITY_COLOR);
}

void draw_scores_hint(SDL_Surface* screen, TTF_Font* font) {
  draw_text(screen, font, "TAB: Punktestand ein-/ausblenden", kLineX, kHintY, YELLOW);
}

void draw_waiting(SDL_Surface* screen, const nlohmann::json& names,
                  const nlohmann::json& waiting_ids, const nlohmann::json& waiting_names,
                  TTF_Font* font) {
  // Names of waiting players are shown first. Seat ids are used only when no names came, and the
  // evaluation message only when both lists are empty.
  const auto& wnames = as_list(waiting_names);
  const auto& ids = as_list(waiting_ids);
  BoundedLine line;
  if (!wnames.empty()) {
    line.add("Wartet auf: ");
    for (std::size_t i = 0; i < wnames.size() && !line.full(); ++i) {
      if (i) line.add(", ");
      line.add(shown_text(wnames[i]));
    }
  } else if (!ids.empty()) {
    const auto& list = as_list(names);
    line.add("Wartet auf: ");
    for (std::size_t i = 0; i < ids.size() && !line.full(); ++i) {
      if (i) line.add(", ");
      // A seat that is not an integer is shown as it arrived.
      if (auto seat = as_int(ids[i])) {
        line.add(seat_name(list, *seat));
      } else {
        line.add(shown_text(ids[i]));
      }
    }
  } else {
    line.add("Alle haben gewaehlt - Auswertung...");
  }
  draw_text(screen, font, line.text(), kLineX, kWaitingY, YELLOW);
}

void draw_ready_status(SDL_Surface* screen, TTF_Font* font, const nlohmann::json& names,
                       const nlohmann::json& ready_list) {
  const auto& list = as_list(names);
  // Without names nothing is drawn, even if ready flags exist. A seat past the end of the ready
  // list counts as not ready.
  if (list.empty()) return;
  const auto& ready = as_list(ready_list);
  BoundedLine line("Bereit-Status: ");
  for (std::size_t i = 0; i < list.size() && !line.full(); ++i) {
    if (i) line.add(" | ");
    // Any true value counts as ready, as the flag's truth is all that is asked of it.
    const bool is_ready = i < ready.size() && truthy(ready[i]);
    line.add(shown_text(list[i]));
    line.add(is_ready ? ": [x]" : ": [ ]");
  }
  draw_text(screen, font, line.text(), kLineX, kReadyStatusY, YELLOW);
}

SDL_Rect ready_rect() {
  // Both buttons are 110 x 32 at the same x. In a window 800 wide, for example, both start at x
  // 660, at y 15 and y 55.
  return SDL_Rect{WIDTH - kButtonFromRight, kReadyY, kButtonW, kButtonH};
}

SDL_Rect update_rect() {
  return SDL_Rect{WIDTH - kButtonFromRight, kUpdateY, kButtonW, kButtonH};
}

SDL_Rect draw_ready_button(SDL_Surface* screen, TTF_Font* font, bool is_ready) {
  return draw_button(screen, font, ready_rect(), is_ready ? "Bereit OK" : "Bereit",
                     {is_ready ? READY_OK_FILL : READY_FILL, OUTLINE, kReadyLabelDx});
}

SDL_Rect draw_update_button(SDL_Surface* screen, TTF_Font* font, bool needs_update) {
  return draw_button(screen, font, update_rect(), needs_update ? "Update" : "Aktuell",
                     {needs_update ? UPDATE_FILL : UPDATE_CURRENT_FILL, OUTLINE, kUpdateLabelDx});
}

int status_y(SDL_Rect update_button) {
  // With the update button at y 55 the status sits at 95, and draw_version puts the version 20
  // below that, at 115.
  return update_button.y + kStatusBelowButton;
}

UpdateStatus update_status(const UpdateFlags& f) {
  // The checks run in order, so an update in progress wins over a failure, and a failure wins over
  // the check result. The number is how far left of WIDTH the text starts. An available update
  // that was not checked yields empty text, which draw_update_status then skips.
  if (f.update_in_progress) return {"Lade Update...", 260};
  if (f.update_failed) return {"Update fehlgeschlagen oder nicht erreichbar", 340};
  if (f.update_available && f.update_checked) return {"Neue Version verfuegbar", 280};
  if (f.update_checked && !f.update_available) return {"Keine neuere Version", 250};
  return {};
}

void draw_update_status(SDL_Surface* screen, TTF_Font* font, SDL_Rect update_button,
                        const UpdateFlags& flags) {
  const UpdateStatus st = update_status(flags);
  if (st.text.empty()) return;
  draw_text(screen, font, st.text, WIDTH - st.right_offset, status_y(update_button), YELLOW);
}

void draw_version(SDL_Surface* screen, TTF_Font* font, SDL_Rect update_button,
                  std::string_view version) {
  draw_text(screen, font, "Version: " + std::string(version), WIDTH - kVersionFromRight,
            status_y(update_button) + kVersionBelowStatus, YELLOW);
}

}  // namespace taluvo
