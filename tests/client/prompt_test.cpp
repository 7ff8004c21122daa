#include "client/prompt.h"

#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace taluvo {
namespace {

using namespace taluvo::testing;

// A key press as SDL delivers it: the key-down, then the text it produces (if any).
std::vector<SDL_Event> press(SDL_Keycode sym, const char* text = nullptr, bool repeat = false) {
  std::vector<SDL_Event> v{key(sym, repeat)};
  if (text) v.push_back(text_input(text));
  return v;
}

struct Outcome {
  std::string name;
  PromptStep last;
};

Outcome run(const std::string& initial, const std::vector<std::vector<SDL_Event>>& presses) {
  PromptState p;
  p.name = initial;
  PromptStep step = PromptStep::More;
  for (const auto& events : presses) {
    for (const SDL_Event& e : events) {
      step = prompt_handle_event(p, e);
      if (step != PromptStep::More) return {p.name, step};
    }
  }
  return {p.name, step};
}

TEST(NamePrompt, Typing) {
  using P = std::vector<std::vector<SDL_Event>>;
  std::string twenty(20, 'x');
  struct Case {
    const char* name;
    std::string initial;
    P presses;
    std::string result;
    PromptStep last;
  } cases[] = {
      {"letters", "", {press(SDLK_a, "A"), press(SDLK_b, "b")}, "Ab", PromptStep::More},
      {"umlaut", "", {press(SDLK_o, "\xc3\xb6")}, "\xc3\xb6", PromptStep::More},
      {"return accepts", "", {press(SDLK_a, "a"), press(SDLK_RETURN)}, "a", PromptStep::Accepted},
      {"return on empty", "", {press(SDLK_RETURN)}, "", PromptStep::More},
      {"return on blanks",
       "",
       {press(SDLK_SPACE, " "), press(SDLK_SPACE, " "), press(SDLK_RETURN)},
       "  ",
       PromptStep::More},
      {"keypad enter adds nothing", "a", {press(SDLK_KP_ENTER)}, "a", PromptStep::More},
      {"backspace", "ab\xc3\xb6", {press(SDLK_BACKSPACE)}, "ab", PromptStep::More},
      {"backspace on empty", "", {press(SDLK_BACKSPACE)}, "", PromptStep::More},
      {"twenty is the limit", twenty, {press(SDLK_a, "a")}, twenty, PromptStep::More},
      {"nineteen plus one",
       std::string(19, 'x'),
       {press(SDLK_a, "a")},
       std::string(19, 'x') + "a",
       PromptStep::More},
      {"repeat adds nothing",
       "",
       {press(SDLK_a, "a"), press(SDLK_a, "a", true), press(SDLK_a, "a", true)},
       "a",
       PromptStep::More},
      {"repeat of backspace",
       "abc",
       {press(SDLK_BACKSPACE), press(SDLK_BACKSPACE, nullptr, true)},
       "ab",
       PromptStep::More},
      {"control text refused", "", {press(SDLK_TAB, "\t")}, "", PromptStep::More},
      {"no-break space refused", "", {press(SDLK_SPACE, "\xc2\xa0")}, "", PromptStep::More},
      {"private use refused", "", {press(SDLK_a, "\xee\x80\x80")}, "", PromptStep::More},
      {"shift then letter", "", {press(SDLK_LSHIFT), press(SDLK_a, "A")}, "A", PromptStep::More},
      // An input method (dead keys, composition) delivers text with no key-down of its own.
      {"composed text alone", "", {{text_input("\xc3\xa9")}}, "\xc3\xa9", PromptStep::More},
      {"key then composed text",
       "",
       {press(SDLK_a, "a"), {text_input("\xc3\xb6")}},
       "a\xc3\xb6",
       PromptStep::More},
      {"only the text of a repeat is dropped",
       "",
       {press(SDLK_a, "a"), press(SDLK_a, "a", true), {text_input("\xc3\xb1")}},
       "a\xc3\xb1",
       PromptStep::More},
      {"close", "a", {{quit_event()}}, "a", PromptStep::Quit},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.initial, c.presses);
    EXPECT_EQ(o.name, c.result) << c.name;
    EXPECT_EQ(o.last, c.last) << c.name;
  }
}

TEST(NamePrompt, DrawsTextBoxAtHalfHeight) {
  SDL_Init(SDL_INIT_TIMER);
  TTF_Init();
  Fonts fonts = open_fonts();
  for (auto [w, h] : {std::pair{1024, 768}, {800, 600}}) {
    WindowSizeGuard size(w, h);
    SurfacePtr s = make_screen();
    PromptState p;
    p.name = "Anna";
    std::vector<TextDraw> draws;
    {
      TextRecorder rec;
      draw_prompt(s.get(), fonts.font.get(), p);
      draws = rec.draws;
    }
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].text, "Dein Name (Enter bestaetigt):");
    EXPECT_EQ(draws[0].x, 40);
    EXPECT_EQ(draws[0].y, h / 2 - 40);
    EXPECT_EQ(draws[1].text, "Anna");
    EXPECT_EQ(draws[1].x, 48);
    EXPECT_EQ(draws[1].y, h / 2 + 6);
    // Box fill inside, outline on the edge, background outside.
    SDL_Color fill = pixel(s.get(), 200, h / 2 + 28);
    EXPECT_EQ(fill.r, 50);
    EXPECT_EQ(fill.b, 60);
    SDL_Color edge = pixel(s.get(), 200, h / 2);
    EXPECT_EQ(edge.r, 120);
    EXPECT_EQ(edge.b, 140);
    SDL_Color corner = pixel(s.get(), 40, h / 2);
    EXPECT_EQ(corner.r, 30);  // the rounded corner leaves the background
  }
}

}  // namespace
}  // namespace taluvo
