#include "view/window_size.h"

namespace taluvo {
namespace {

// Row positions at the 600-pixel height the layout was designed for.
constexpr std::array<int, 4> kBaseRowY{140, 220, 300, 380};
constexpr int kBaseHeight = 600;

// The window's size when the client starts.
constexpr int kStartWidth = 1024;
constexpr int kStartHeight = 768;

int g_width = kStartWidth;
int g_height = kStartHeight;
std::array<int, 4> g_row_y = compute_row_y(kStartHeight);

}  // namespace

const int& WIDTH = g_width;
const int& HEIGHT = g_height;
const std::array<int, 4>& ROW_Y = g_row_y;

std::array<int, 4> compute_row_y(int height) {
  // Scale first, then multiply and truncate toward zero.
  const double scale = static_cast<double>(height) / kBaseHeight;
  std::array<int, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int>(kBaseRowY[i] * scale);
  return out;
}

void apply_resolution(SDL_Window* window, int width, int height) {
  g_width = width;
  g_height = height;
  g_row_y = compute_row_y(height);
  if (window) SDL_SetWindowSize(window, width, height);
}

}  // namespace taluvo
