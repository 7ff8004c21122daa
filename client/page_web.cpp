// Text the page hands over that came without key presses: an input method's composed text, an
// on-screen keyboard, a paste. It arrives as the text events that typing makes.
#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <cstring>

extern "C" EMSCRIPTEN_KEEPALIVE void taluvo_page_text(const char* utf8) {
  if (!utf8) return;
  std::size_t left = std::strlen(utf8);
  while (left > 0) {
    SDL_Event e{};
    e.text.type = SDL_TEXTINPUT;
    e.text.timestamp = SDL_GetTicks();
    // A piece fits the event's text with its terminator and ends on a whole character.
    std::size_t n = std::min(left, sizeof e.text.text - 1);
    if (n < left) {
      while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
      if (n == 0) return;  // not UTF-8: nothing sensible to type
    }
    std::memcpy(e.text.text, utf8, n);
    SDL_PushEvent(&e);
    utf8 += n;
    left -= n;
  }
}
