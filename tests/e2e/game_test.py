#!/usr/bin/env python3
"""A whole game through the real window: the client under Xvfb against taluvo-server with three
computer players, as scripts/play starts it. A name is typed, "Bereit" clicked, and the leftmost
hand card each round until the game is over; the server's traffic log must show the client's
lines byte for byte. The game-over banner shows for the whole game-over display, and the
overlay shows the player's own total.
Then the F3 menu: both window sizes, a new name and a forgotten token, each through a
restart in place that the server sees as a new connection."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from xsession import (BARE_SPOT, BG, CARD_FILL, HEIGHT, PROMPT_BOX,  # noqa: E402
                      PROMPT_BOX_FILL, STEP_LIMIT, WIDTH, Run, card_fill, click_menu, enter_name, gl_libraries,
                      hello_acked, open_menu, parse_args, play_game, resize_by_menu,
                      start_server, wait_lobby)

OWN_SCORE = (255, 220, 120)  # the player's own line in the score overlay


def main():
    args = parse_args(__doc__, "--client", "--server", "--close-window")
    art = lambda name: os.path.join(args.artifacts, name)  # noqa: E731

    work = tempfile.mkdtemp(prefix="taluvo_game_")
    with Run(args.artifacts, "game", budget=570) as run:
        x = run.x
        # Three computer players, as scripts/play starts its game.
        _, log = start_server(run, args.server, bots=3)
        client = run.start("client", [args.client], cwd=work)
        wid = x.window(client.pid)
        enter_name(x, wid, "Tester")
        hello = '{"type": "hello", "name": "Tester", "token": null}'
        conn = hello_acked(log, hello)
        wait_lobby(x, wid)
        x.screenshot(wid, art("game_lobby.png"))

        def midgame():
            x.screenshot(wid, art("game_midgame.png"))
            # F3 menu mid-game: the smaller size moves the hand up; then back again.
            resize_by_menu(x, wid, "800 x 600", "800x600")
            x.wait_pixel(wid, *card_fill(0, 600), CARD_FILL, what="the hand at 800 x 600")
            x.screenshot(wid, art("game_800x600.png"))
            # A new window surface is still presented without GL.
            assert gl_libraries(client.pid) == [], gl_libraries(client.pid)
            resize_by_menu(x, wid, "1024 x 768", "1024x768")

        expected = [hello] + play_game(x, wid, log, conn, midgame)
        you = log.states_to(conn)[-1]["you_index"]
        # The overlay dims the background; the banner stands at (40, HEIGHT - 60) beneath it.
        dimmed = tuple(c * 55 // 256 for c in BG)
        x.wait_pixel(wid, *BARE_SPOT, dimmed, what="the dimmed game-over overlay")
        shown = time.monotonic()
        shot = x.screenshot(wid, art("game_over.png"))
        assert x.pixel(shot, 1000, 20) != (30, 40, 30)
        # The player sits before the computer players: their own total is one of the score
        # lines above the round table (a fourth one would fall beneath it), in its highlight.
        assert you <= 2, f"seat {you}: the own total would be hidden under the round table"
        assert OWN_SCORE in x.colours(wid, WIDTH // 2 - 150, 80 + 22 * you, 300, 20), \
            "the player's own total is not drawn in the overlay"
        # The banner shows for the whole of the game-over display: the server sends the next
        # state only once the end has been on screen.
        banner_seen = []
        while x.pixel_now(wid, *BARE_SPOT) == dimmed and time.monotonic() - shown < 15:
            banner_seen.append(any(r >= 30 and r > b + 15 for r, _, b in
                                   x.colours(wid, 40, HEIGHT - 60, 600, 18)))
            time.sleep(0.2)
        shown = time.monotonic() - shown
        print(f"game-over display: {shown:.1f} s, banner in {sum(banner_seen)} of "
              f"{len(banner_seen)} looks")
        assert shown >= 4, f"the game-over display lasted {shown:.1f} s"
        assert all(banner_seen[:-1]), f"the banner went before the display did: {banner_seen}"
        assert log.client_lines(conn) == expected, log.client_lines(conn)

        # Let the game-over display pass, then the menu: sizes, rename, forget the token.
        x.wait_pixel(wid, *BARE_SPOT, BG, what="the table after the game-over display")
        token = open(os.path.join(work, "player_token.txt")).read()
        open_menu(x, wid)
        click_menu(x, wid, "Name aendern")
        x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
        x.key(wid, *(["BackSpace"] * 6))
        x.type(wid, "Neu")
        x.key(wid, "Return")
        hello2 = '{"type": "hello", "name": "Neu", "token": "%s"}' % token
        conn2 = log.wait(lambda e: e[1] == "<" and e[2] == hello2)[0][0]
        assert conn2 != conn
        log.wait(lambda e: e[0] == conn and e[2] == "closed")
        assert open(os.path.join(work, "player_name.txt")).read() == "Neu"

        # A restart in place keeps the process and makes a new window.
        wid = x.window(client.pid)
        wait_lobby(x, wid)
        open_menu(x, wid)
        clicked = time.monotonic()
        click_menu(x, wid, "Token loeschen")
        hello3 = '{"type": "hello", "name": "Neu", "token": null}'
        conn3 = log.wait(lambda e: e[1] == "<" and e[2] == hello3)[0][0]
        print(f"restart in place: new hello {time.monotonic() - clicked:.2f} s after the click")
        assert conn3 not in (conn, conn2)
        log.wait(lambda e: e[0] == conn2 and e[2] == "closed")
        wid = x.window(client.pid)
        assert "1024x768" in x.run("xdotool", "getwindowgeometry", wid).stdout

        subprocess.run([args.close_window, wid], env=x.env, check=True)
        assert client.wait(STEP_LIMIT) == 0
    print("e2e game: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
