// Frames composed from the worst messages a server can send within the receiver's line limit:
// each shape below is one or two real lines, parsed and handled as the receiver does, then
// frames are composed at 1024 x 768 as the loop composes them.
//
//   Cold   the first frame after the messages: no text measured or rendered yet, the hand
//          taken anew (what a frame costs when a hostile line has just arrived)
//   Warm   every later frame (what the loop pays while the window stays open)
//
// Counters: glyphs handed to the font engine per frame, the texts drawn, and the process's
// peak resident memory in MiB (run one shape per process to read it for that shape alone:
// --benchmark_filter=Worst/<shape>).
//
// The shapes, each as large as the line limit allows:
//   waiting     one name of 900 KB, waited for 50,000 times ("waiting_for": [0, 0, ...])
//   ready       100,000 names, each ready
//   log_names   a name of 1 MB in the snapshot, named by the 20 events of one line
//   log_texts   20 events whose card and points are 25 KB texts, around one long name
//   events      one line of 10,000 events
//   overlay     100,000 names and scores, 10 rounds of 5,000 points, the score overlay open
//   history     400 names, 10 rounds whose every entry is a text of 250 characters, overlay open
//   banner      a game-over of 60,000 names and scores
//   hand        140,000 cards in the hand
//   rows        four rows of 35,000 cards each
//   mixed       every list field long at once, the overlay open
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <string>

#include "client/frame.h"
#include "client/handlers.h"
#include "net/dispatch.h"
#include "net/line_reader.h"
#include "view/view.h"

namespace taluvo {
namespace {

std::string repeat(const std::string& item, std::size_t n) {
  std::string out;
  out.reserve((item.size() + 1) * n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out;
}

std::string numbers(std::size_t n, std::size_t from = 1) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += std::to_string(from + (i * 7919) % 104000);
  }
  return out;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string events_line(std::size_t n, const std::string& card, const std::string& points) {
  std::string out = R"({"type":"events","events":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"type":"take_row","player_id":7,"card":)" + card + R"(,"taken_bullheads":)" +
           points + "}";
  }
  return out + "]}";
}

std::vector<std::string> shape_lines(const std::string& shape) {
  const std::string state = R"({"type":"state","round":3,"game_active":true,)";
  if (shape == "waiting") {
    return {state + R"("names":[")" + std::string(900000, 'W') + R"("],"waiting_for":[)" +
            repeat("0", 50000) + R"(],"waiting_names":[]})"};
  }
  if (shape == "ready") {
    return {state + R"("names":[)" + repeat(quoted("n"), 100000) + R"(],"ready":[)" +
            repeat("true", 100000) + "]}"};
  }
  if (shape == "log_names") {
    return {state + R"("names":[")" + std::string(1000000, 'N') + R"("],"seat_ids":[7]})",
            events_line(20, "55", "7")};
  }
  if (shape == "log_texts") {
    const std::string text = quoted(std::string(25000, 'c'));
    return {state + R"("names":[")" + std::string(900000, 'N') + R"("],"seat_ids":[7]})",
            events_line(20, text, text)};
  }
  if (shape == "events") {
    return {state + R"("names":["Anna"],"seat_ids":[7]})", events_line(10000, "55", "7")};
  }
  if (shape == "overlay") {
    std::string history = "[" + numbers(5000) + "]";
    return {state + R"("names":[)" + repeat(quoted("n"), 100000) + R"(],"scores":[)" +
            repeat("1", 100000) + R"(],"round_history":[)" + repeat(history, 10) + "]}"};
  }
  if (shape == "banner") {
    return {state + R"("names":["A"]})", R"({"type":"game_over","names":[)" +
                                             repeat(quoted("name"), 60000) + R"(],"scores":[)" +
                                             repeat("12", 60000) + "]}"};
  }
  if (shape == "history") {
    std::string row;
    for (int i = 0; i < 400; ++i) {
      row += (i ? ",\"" : "\"") + std::to_string(i) + std::string(240, 'h') + "\"";
    }
    std::string names;
    for (int i = 0; i < 400; ++i) names += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
    return {state + R"("names":[)" + names + R"(],"round_history":[)" + repeat("[" + row + "]", 10) +
            "]}"};
  }
  if (shape == "hand") return {state + R"("hand":[)" + numbers(140000) + "]}"};
  if (shape == "rows") {
    const std::string row = "[" + numbers(35000) + "]";
    return {state + R"("rows":[)" + repeat(row, 4) + "]}"};
  }
  // mixed
  return {state + R"("names":[)" + repeat(quoted(std::string(200, 'm')), 1000) +
              R"(],"waiting_for":[)" + repeat("0", 30000) + R"(],"ready":[)" +
              repeat("true", 20000) + R"(],"hand":[)" + numbers(30000) + R"(],"rows":[[)" +
              numbers(10000) + "],[" + numbers(10000) + R"(]],"scores":[)" + repeat("3", 30000) +
              R"(],"round_history":[)" + repeat("[" + numbers(3000) + "]", 10) + "]}",
          events_line(2000, quoted(std::string(200, 'k')), "5")};
}

struct Scene {
  ClientState st;
  Fonts fonts;
  FrameContext ctx{st, {}, nullptr, nullptr, "0.0.14", {}};
  SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 1024, 768, 32, SDL_PIXELFORMAT_RGB888);

  explicit Scene(const std::string& shape) {
    SDL_Init(SDL_INIT_TIMER);
    TTF_Init();
    fonts = open_fonts();
    ctx.font = fonts.font.get();
    ctx.log_font = fonts.log_font.get();
    Handlers handlers{
        [this](json m) { on_state(st, std::move(m)); },
        [this](json m) { on_game_over(st, std::move(m), 0); },
        [this](json m) { on_events(st, m); },
        [this](json m) { on_ack(st, m, nullptr); },
    };
    for (const std::string& line : shape_lines(shape)) {
      if (line.size() > kMaxLineBytes) {  // the shape must fit the limit
        std::fprintf(stderr, "%s: a line of %zu bytes\n", shape.c_str(), line.size());
        std::abort();
      }
      dispatch_line(line, handlers);
    }
    st.show_scores = shape == "overlay" || shape == "history" || shape == "mixed";
  }
  ~Scene() { SDL_FreeSurface(screen); }
};

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void run(benchmark::State& state, const std::string& shape, bool cold) {
  Scene scene(shape);
  std::size_t glyphs = 0;
  std::size_t texts = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      clear_text_cache();
      scene.ctx.hand_width = -1;
      state.ResumeTiming();
    }
    const std::size_t before = text_cache_stats().glyphs;
    TextRecorder rec;
    begin_frame(scene.ctx);
    compose_frame(scene.screen, scene.ctx, 1);
    benchmark::DoNotOptimize(scene.screen->pixels);
    glyphs = text_cache_stats().glyphs - before;
    texts = rec.draws.size();
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  state.counters["texts"] = static_cast<double>(texts);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

const char* const kShapes[] = {"waiting", "ready", "log_names", "log_texts", "events", "overlay",
                               "history", "banner", "hand",      "rows",      "mixed"};

int register_all() {
  for (const char* shape : kShapes) {
    for (bool cold : {true, false}) {
      benchmark::RegisterBenchmark(
          ("Worst/" + std::string(shape) + (cold ? "/Cold" : "/Warm")).c_str(),
          [shape = std::string(shape), cold](benchmark::State& s) { run(s, shape, cold); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}
const int registered = register_all();

}  // namespace
}  // namespace taluvo

BENCHMARK_MAIN();
