#include "view/log_panel.h"

#include <utf8proc.h>

#include <cstdint>

#include "common/text.h"
#include "view/colors.h"
#include "view/labels.h"
#include "view/text.h"
#include "view/window_size.h"

namespace taluvo {
namespace {

constexpr int kFromRight = 260;
constexpr int kHeadingBelowStatus = 50;
constexpr int kFirstLineBelowHeading = 20;
constexpr int kLineStep = 16;
constexpr int kMaxLogWidth = 240;
constexpr std::size_t kShownEntries = 8;

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // A byte that starts no valid sequence is part of a word, one byte at a time.
    const std::size_t step = len > 0 ? static_cast<std::size_t>(len) : 1;
    const bool space = len > 0 && is_unicode_space(static_cast<char32_t>(cp));
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += step;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// No line of the panel's width holds more code points than this at the log font's size, whose
// narrowest glyphs are wider than 2.5 pixels; a longer candidate is too wide without measuring.
// Only texts of invisible characters wrap differently for it, and their lines stay short.
constexpr std::size_t kMaxPanelLineCodePoints = 96;

// The wrap, stopping once `max_lines` lines are complete: the panel needs no lines that
// fall below the window. A word that starts a line is never measured, as it stands there
// whether it fits or not, and one longer than kMaxLineCodePoints is cut: past that it runs
// beyond the window's edge.
std::vector<std::string> wrap_at_most(std::string_view text, TTF_Font* font, int max_width,
                                      std::size_t max_lines) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_code_points = 0;
  for (std::string_view word : split_words(text)) {
    if (lines.size() >= max_lines) return lines;
    word = first_code_points(word, kMaxLineCodePoints);
    const std::size_t word_code_points = count_code_points(word);
    if (!current.empty()) {
      const std::size_t joined = current_code_points + 1 + word_code_points;
      if (joined <= kMaxPanelLineCodePoints) {
        std::string candidate = current + " " + std::string(word);
        if (text_width(font, candidate) <= max_width) {
          current = std::move(candidate);
          current_code_points = joined;
          continue;
        }
      }
      lines.push_back(std::move(current));
    }
    current = std::string(word);
    current_code_points = word_code_points;
  }
  if (!current.empty() && lines.size() < max_lines) lines.push_back(std::move(current));
  return lines;
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, TTF_Font* font, int max_width) {
  return wrap_at_most(text, font, max_width, SIZE_MAX);
}

void draw_log_panel(SDL_Surface* screen, TTF_Font* log_font,
                    const std::vector<std::string>& event_log, int status_y) {
  const int x = WIDTH - kFromRight;
  std::int64_t y = static_cast<std::int64_t>(status_y) + kHeadingBelowStatus;
  draw_text(screen, log_font, "Log:", x, y, YELLOW);
  y += kFirstLineBelowHeading;
  const std::size_t shown = std::min(event_log.size(), kShownEntries);
  const std::int64_t bottom =
      screen ? screen->clip_rect.y + screen->clip_rect.h : static_cast<std::int64_t>(HEIGHT);
  for (std::size_t k = 0; k < shown && y < bottom; ++k) {
    const std::string& entry = event_log[event_log.size() - 1 - k];
    const auto room = static_cast<std::size_t>((bottom - y + kLineStep - 1) / kLineStep);
    for (const std::string& line : wrap_at_most(entry, log_font, kMaxLogWidth, room)) {
      draw_text(screen, log_font, line, x, y, WHITE);
      y += kLineStep;
    }
  }
}

}  // namespace taluvo
