// The client's entry point: the built-in settings, then the window and the links to the server
// and the update host, then the frame loop until the process ends.
#include <SDL.h>
#include <SDL_ttf.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "client/config.h"
#include "client/frame.h"
#include "client/handlers.h"
#include "client/identity.h"
#include "client/pacing.h"
#include "client/present.h"
#include "client/prompt.h"
#include "client/window.h"
#include "common/process.h"
#include "net/net_client.h"
#include "net/socket.h"
#include "update/update.h"
#include "view/view.h"

namespace taluvo {
namespace {

constexpr std::uint64_t kRetryMs = 3000;

// What this build was configured with, in one place.
struct Settings {
  std::string host;
  int port = 0;
  std::string player_name;  // empty: the saved name, else the one the prompt asks for
  std::string version;
  // Without an update host nothing is checked: the flags stay false, so the button reads
  // "Aktuell", no status line shows and a click starts nothing.
  bool self_update = false;
  UpdateConfig update;
};

Settings built_in_settings() {
  Settings s;
  s.host = SERVER_HOST;
  s.port = SERVER_PORT;
  s.player_name = PLAYER_NAME;
  s.version = VERSION;
  s.self_update = UPDATE_BASE_URL[0] != '\0';
  s.update.info_url = UPDATE_INFO_URL;
  s.update.default_zip_url = UPDATE_ZIP_URL;
  s.update.version = VERSION;
  s.update.platform = PLATFORM;
  s.update.ca_file = UPDATE_CA_FILE;
  s.update.public_key = UPDATE_PUBKEY;
  s.update.executable_guard = &executable_guard();
  return s;
}

struct Ui {
  SDL_Window* window = nullptr;
  Fonts fonts;
  std::string player_name;
};

// SDL, the window and the fonts, then the player's name: built in, saved, or asked for.
std::optional<Ui> open_ui(const Settings& settings) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return std::nullopt;
  if (TTF_Init() != 0) return std::nullopt;
  // Frames are drawn in software; presenting them through a GL texture would load a software
  // GL driver on machines without a GPU for no gain. Overriding: the client's settings are
  // built in, and no environment variable changes how it draws.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  Ui ui;
  ui.window = SDL_CreateWindow("Taluvo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH,
                               HEIGHT, SDL_WINDOW_SHOWN);
  if (!ui.window) return std::nullopt;
  ui.fonts = open_fonts();

  std::optional<std::string> name;
  if (!settings.player_name.empty()) name = settings.player_name;
  if (!name) name = load_saved_name();
  if (!name) {
    name = prompt_name(ui.window, ui.fonts.font.get(), std::nullopt);
    save_name(*name);
  }
  ui.player_name = std::move(*name);
  return ui;
}

// Closes the window, shuts SDL down and runs the program's own executable again with the same
// arguments (see run_own_executable_again). Never returns: when the new run cannot be started
// the process ends with status 1.
[[noreturn]] void restart_in_place(SDL_Window* window) {
  if (window) SDL_DestroyWindow(window);
  TTF_Quit();
  SDL_Quit();
  run_own_executable_again();
}

using ClientPtr = std::unique_ptr<NetClient>;

// One connection attempt beside the UI thread, so closing the window always works. Where no
// thread can be started (the page has none) it runs right here and the window waits with it.
// Not std::async: when its thread cannot start, libc++ waits forever for the task it dropped.
std::future<ClientPtr> attempt_beside(const std::function<ClientPtr()>& attempt) {
  auto done = std::make_shared<std::promise<ClientPtr>>();
  std::future<ClientPtr> outcome = done->get_future();
  try {
    std::thread([attempt, done] { done->set_value(attempt()); }).detach();
  } catch (const std::system_error&) {
    done->set_value(attempt());
  }
  return outcome;
}

// When the server cannot be reached, the window says so, naming the address the connection
// really goes to, and we try again every few seconds.
ClientPtr connect_with_retry(const Settings& settings, const Ui& ui,
                             const std::function<ClientPtr()>& connect) {
  try {
    return connect();
  } catch (const ConnectError&) {
  }
  std::string message = unreachable_notice(connect_address(settings.host, settings.port));
  auto show_notice = [&] {
    if (SDL_Surface* screen = SDL_GetWindowSurface(ui.window)) {
      draw_notice(screen, ui.fonts.font.get(), message);
      present_whole(ui.window, screen);
    }
  };
  FrameClock clock;
  for (;;) {
    std::uint64_t started = SDL_GetTicks64();
    // Shown before the attempt starts: where it runs right here, the window shows this meanwhile.
    show_notice();
    std::future<ClientPtr> attempt = attempt_beside([&] {
      try {
        return connect();
      } catch (const ConnectError&) {
        return ClientPtr();
      }
    });
    for (;;) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        if (is_window_close(e)) quit_process(SDL_Quit);
      }
      show_notice();
      clock.tick();
      if (attempt.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
          SDL_GetTicks64() >= started + kRetryMs) {
        break;
      }
    }
    if (ClientPtr c = attempt.get()) return c;
  }
}

// The connection, its messages wired to the handlers, and the receiver started. The client
// lives until the process ends: the receiver uses it.
NetClient& connect_to_server(const Settings& settings, const Ui& ui, ClientState& st,
                             const std::optional<std::string>& saved_token) {
  auto connect = [&]() {
    return std::make_unique<NetClient>(
        settings.host, settings.port, ui.player_name, saved_token,
        [&st](json m) { on_state(st, std::move(m)); },
        [&st](json m) { on_game_over(st, std::move(m), SDL_GetTicks64()); },
        [&st](json m) { on_events(st, m); },
        [&st](json m) { on_ack(st, m, [](std::string_view t) { save_token(t); }); });
  };
  NetClient* net = connect_with_retry(settings, ui, connect).release();
  net->start();
  return *net;
}

// The update threads are detached: the process ends with _exit and never waits for them.
void start_update_check(const UpdateConfig& config, UpdateState& update) {
  try {
    std::thread([config, &update] { check_update_background(config, update); }).detach();
  } catch (const std::system_error&) {
    update.failed = true;
    update.checked = true;
  }
}

void start_update_install(const UpdateConfig& config, UpdateState& update) {
  try {
    std::thread([config, &update] {
      do_update(config, update, [](const std::filesystem::path& exe) { start_and_exit(exe); });
    }).detach();
  } catch (const std::system_error&) {
    update.in_progress = false;
    update.failed = true;
  }
}

// What the frame loop may do to the server, the update host, the window and this run.
Links make_links(const Settings& settings, const Ui& ui, ClientState& st, NetClient& net) {
  Links links;
  links.play = [&net](std::int64_t card) { net.play(card); };
  links.set_ready = [&net](bool v) { net.set_ready(v); };
  links.reset_game = [&net] { net.reset_game(); };
  links.connected = [&net] { return net.connected(); };
  if (settings.self_update) {
    links.start_update = [config = settings.update, &update = st.update] {
      start_update_install(config, update);
    };
  }
  SDL_Window* window = ui.window;
  links.apply_resolution = [window](int w, int h) { apply_resolution(window, w, h); };
  links.rename = [window, font = ui.fonts.font.get(), name = ui.player_name] {
    std::string typed = prompt_name(window, font, name);
    save_name(typed);
    restart_in_place(window);
  };
  links.clear_token = [window] {
    forget_saved_token();
    restart_in_place(window);
  };
  return links;
}

// A frame is composed only when something it shows may have changed: input that is routed, a
// message, an update flag, the hide time, or the window system asking for a repaint; then only
// what differs from the frame shown is drawn and presented.
[[noreturn]] void run_frames(SDL_Window* window, FrameContext& ctx) {
  FrameClock clock;
  std::optional<FrameKey> shown;
  for (;;) {
    begin_frame(ctx);
    bool changed = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (handle_event(ctx, e) == EventResult::Quit) quit_process(SDL_Quit);
      if (changes_frame(e)) changed = true;
    }
    std::uint64_t now = SDL_GetTicks64();
    FrameKey key = frame_key(ctx, now);
    if (changed || !shown || !(*shown == key)) {
      if (SDL_Surface* screen = SDL_GetWindowSurface(window)) {
        present(window, screen, compose_changes(screen, ctx, now));
      }
      // Keyed before composing: a message that lands while the frame is drawn bumps the
      // generation past this key, so the next frame shows it. When the hide test fires, the
      // key differs next time and one more frame is drawn.
      shown = key;
    }
    clock.tick();
  }
}

int run() {
  const Settings settings = built_in_settings();
  std::optional<Ui> ui = open_ui(settings);
  if (!ui) return 1;
  const std::optional<std::string> saved_token = load_saved_token();
  // Lives until the process ends; never destroyed, since the receiver and update threads use it.
  auto* st = new ClientState();
  st->current_token = saved_token;
  st->update.zip_url = settings.update.default_zip_url;
  NetClient& net = connect_to_server(settings, *ui, *st, saved_token);
  if (settings.self_update) start_update_check(settings.update, st->update);

  FrameContext ctx{*st,
                   make_links(settings, *ui, *st, net),
                   ui->fonts.font.get(),
                   ui->fonts.log_font.get(),
                   settings.version,
                   {}};
  run_frames(ui->window, ctx);
}

}  // namespace
}  // namespace taluvo

int main(int argc, char** argv) {
  // The arguments are not read; a restart in place passes them on unchanged.
  taluvo::remember_command_line(argc, argv);
  return taluvo::run();
}
