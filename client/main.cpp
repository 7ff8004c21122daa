// The client's entry point: window, identity, connection, then the frame loop until the
// process ends.
#include <SDL.h>
#include <SDL_ttf.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "client/config.h"
#include "client/frame.h"
#include "client/handlers.h"
#include "client/identity.h"
#include "client/menu.h"
#include "client/pacing.h"
#include "client/prompt.h"
#include "common/process.h"
#include "net/net_client.h"
#include "update/update.h"
#include "view/view.h"

namespace taluvo {
namespace {

constexpr std::uint64_t kRetryMs = 3000;

bool is_window_close(const SDL_Event& e) {
  return e.type == SDL_QUIT ||
         (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

using ClientPtr = std::unique_ptr<NetClient>;

// When the server cannot be reached, the window says so and we try again every few seconds;
// the attempts run beside the UI thread so closing the window always works.
ClientPtr connect_with_retry(SDL_Window* window, TTF_Font* font,
                             const std::function<ClientPtr()>& connect) {
  try {
    return connect();
  } catch (const ConnectError&) {
  }
  std::string message = std::string("Server ") + SERVER_HOST + ":" + std::to_string(SERVER_PORT) +
                        " nicht erreichbar - neuer Versuch alle 3 Sekunden";
  FrameClock clock;
  for (;;) {
    std::uint64_t started = SDL_GetTicks64();
    auto attempt = std::async(std::launch::async, [&] {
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
      if (SDL_Surface* screen = SDL_GetWindowSurface(window)) {
        SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, BG.r, BG.g, BG.b));
        draw_text(screen, font, message, 40, HEIGHT / 2 - 40, YELLOW);
        SDL_UpdateWindowSurface(window);
      }
      clock.tick();
      if (attempt.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
          SDL_GetTicks64() >= started + kRetryMs) {
        break;
      }
    }
    if (ClientPtr c = attempt.get()) return c;
  }
}

int run() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return 1;
  if (TTF_Init() != 0) return 1;
  // Frames are drawn in software; presenting them through a GL texture would load a software
  // GL driver on machines without a GPU for no gain. Overriding: the client's settings are
  // built in, and no environment variable changes how it draws.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  SDL_Window* window = SDL_CreateWindow("Taluvo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        WIDTH, HEIGHT, SDL_WINDOW_SHOWN);
  if (!window) return 1;
  Fonts fonts = open_fonts();

  std::optional<std::string> saved_name = load_saved_name();
  std::optional<std::string> saved_token = load_saved_token();
  std::optional<std::string> player_name;
  if (PLAYER_NAME[0] != '\0') player_name = PLAYER_NAME;
  if (!player_name) player_name = saved_name;
  if (!player_name) {
    player_name = prompt_name(window, fonts.font.get(), std::nullopt);
    save_name(*player_name);
  }

  // Lives until the process ends; never destroyed, since the receiver thread uses it.
  auto* st = new ClientState();
  st->current_token = saved_token;
  st->update_zip_url = UPDATE_ZIP_URL;

  auto connect = [&]() {
    return std::make_unique<NetClient>(
        SERVER_HOST, SERVER_PORT, *player_name, saved_token,
        [st](json m) { on_state(*st, std::move(m)); },
        [st](json m) { on_game_over(*st, std::move(m), SDL_GetTicks64()); },
        [st](json m) { on_events(*st, m); },
        [st](json m) { on_ack(*st, m, [](std::string_view t) { save_token(t); }); });
  };
  NetClient* net = connect_with_retry(window, fonts.font.get(), connect).release();
  net->start();

  // The update threads are detached: the process ends with _exit and never waits for them.
  static std::string offered_version;
  auto* update = new UpdateShared{st->update_available,   st->update_checked, st->update_failed,
                                  st->update_in_progress, st->mutex,          st->update_zip_url,
                                  offered_version};
  auto* update_config = new UpdateConfig();
  update_config->info_url = UPDATE_INFO_URL;
  update_config->default_zip_url = UPDATE_ZIP_URL;
  update_config->version = VERSION;
  update_config->ca_file = UPDATE_CA_FILE;
  update_config->public_key = UPDATE_PUBKEY;
  update_config->executable_guard = &executable_guard();
  // Without an update host nothing is checked: the flags stay false, so the button reads
  // "Aktuell", no status line shows and a click starts nothing.
  const bool self_update = UPDATE_BASE_URL[0] != '\0';
  if (self_update) {
    try {
      std::thread([=] { check_update_background(*update_config, *update); }).detach();
    } catch (const std::system_error&) {
      st->update_failed = true;
      st->update_checked = true;
    }
  }

  FrameContext ctx{*st, {}, fonts.font.get(), fonts.log_font.get(), VERSION, {}};
  ctx.links.play = [net](std::int64_t card) { net->play(card); };
  ctx.links.set_ready = [net](bool v) { net->set_ready(v); };
  ctx.links.reset_game = [net] { net->reset_game(); };
  ctx.links.connected = [net] { return net->connected(); };
  ctx.links.start_update = [=] {
    try {
      std::thread([=] {
        do_update(*update_config, *update,
                  [](const std::filesystem::path& exe) { start_and_exit(exe); });
      }).detach();
    } catch (const std::system_error&) {
      st->update_in_progress = false;
      st->update_failed = true;
    }
  };
  if (!self_update) ctx.links.start_update = nullptr;
  ctx.links.apply_resolution = [window](int w, int h) { apply_resolution(window, w, h); };
  ctx.links.rename = [&] {
    std::string name = prompt_name(window, fonts.font.get(), *player_name);
    save_name(name);
    restart_in_place(window);
  };
  ctx.links.clear_token = [window] {
    unlink(TOKEN_FILE);
    restart_in_place(window);
  };

  // A frame is composed and presented only when something it shows may have changed: input,
  // a message, an update flag, the hide time, or the window system asking for a repaint.
  FrameClock clock;
  std::optional<FrameKey> shown;
  for (;;) {
    begin_frame(ctx);
    bool changed = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (handle_event(ctx, e) == EventResult::Quit) quit_process(SDL_Quit);
      if (e.type != SDL_MOUSEMOTION) changed = true;
    }
    std::uint64_t now = SDL_GetTicks64();
    FrameKey key = frame_key(ctx, now);
    if (changed || !shown || !(*shown == key)) {
      if (SDL_Surface* screen = SDL_GetWindowSurface(window)) {
        compose_frame(screen, ctx, now);
        SDL_UpdateWindowSurface(window);
      }
      // Keyed before composing: a message that lands while the frame is drawn bumps the
      // generation past this key, so the next frame shows it. When the hide test fires, the
      // key differs next time and one more frame is drawn.
      shown = key;
    }
    clock.tick();
  }
}

}  // namespace
}  // namespace taluvo

int main(int argc, char** argv) {
  // The arguments are not read; a restart in place passes them on unchanged.
  taluvo::remember_command_line(argc, argv);
  return taluvo::run();
}
