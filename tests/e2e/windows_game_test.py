#!/usr/bin/env python3
"""The Windows build, taluvo.exe, under wine on Xvfb against the Linux taluvo-server with two
computer players: the name prompt, a name with a capital typed, the hello byte for byte as the
Linux client sends it, a whole game by clicks, the F3 menu's window sizes, a new name beyond
ASCII and the restart in place it takes (on Windows a new process), and closing the window ends
the program with status 0."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from xsession import (BARE_SPOT, BG, CARD_FILL, PROMPT_BOX, PROMPT_BOX_FILL,  # noqa: E402
                      STEP_LIMIT, Run, card_fill, click_menu, client_argv, hello_acked,
                      open_menu, parse_args, play_game, resize_by_menu, running, start_server,
                      wait_for, wait_lobby, window_size)

# wine's first start in a fresh prefix sets the prefix up, which takes minutes on a busy machine.
WINE_START_LIMIT = 300


def main():
    args = parse_args(__doc__, "--client", "--wine-run", "--server", "--close-window")
    art = lambda name: os.path.join(args.artifacts, name)  # noqa: E731
    for program in (args.client, args.wine_run, args.server, args.close_window):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"{program} is missing: build the Linux tree's taluvo-server and "
                             "close_window first")

    work = tempfile.mkdtemp(prefix="taluvo_wine_")
    with Run(args.artifacts, "windows_game", budget=870) as run:
        x = run.x
        _, log = start_server(run, args.server)
        # wine reads the keyboard map once, at its start: a key xdotool maps on the fly for a
        # letter the layout lacks never reaches the program, so the layout must have the "ö".
        x.run("setxkbmap", "de")
        started = time.monotonic()
        client = run.start("client", client_argv(args.client, args.wine_run), cwd=work)
        assert wait_for(lambda: x.windows(client.pid), WINE_START_LIMIT, 0.02), \
            "taluvo.exe never mapped a window"
        mapped = time.monotonic() - started
        wid = x.window(client.pid, timeout=STEP_LIMIT)
        print(f"taluvo.exe under wine: window mapped {mapped:.2f} s after the start, "
              f"first frame {time.monotonic() - started:.2f} s")

        # The capital goes through a key press with shift held: typing it lost the shift here.
        x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
        x.key(wid, "shift+t")
        x.type(wid, "ester")
        x.key(wid, "Return")
        hello = '{"type": "hello", "name": "Tester", "token": null}'
        conn = hello_acked(log, hello)
        wait_lobby(x, wid)
        x.screenshot(wid, art("windows_lobby.png"))

        def midgame():
            x.screenshot(wid, art("windows_midgame.png"))
            resize_by_menu(x, wid, "800 x 600", "800x600")
            x.wait_pixel(wid, *card_fill(0, 600), CARD_FILL, what="the hand at 800 x 600")
            x.screenshot(wid, art("windows_800x600.png"))
            resize_by_menu(x, wid, "1024 x 768", "1024x768")
            x.wait_pixel(wid, *card_fill(0), CARD_FILL, what="the hand at 1024 x 768")

        expected = [hello] + play_game(x, wid, log, conn, midgame)
        dimmed = tuple(c * 55 // 256 for c in BG)
        x.wait_pixel(wid, *BARE_SPOT, dimmed, what="the dimmed game-over overlay")
        x.screenshot(wid, art("windows_game_over.png"))
        assert log.client_lines(conn) == expected, log.client_lines(conn)
        # The name and the token went to the working directory through the Windows file API.
        assert open(os.path.join(work, "player_name.txt"), "rb").read() == b"Tester"
        token = open(os.path.join(work, "player_token.txt")).read()
        assert log.wait(lambda e: e[0] == conn and e[1] == ">" and token in e[2])
        assert window_size(x, wid) == "1024x768"

        # A new name through the menu: the restart starts a new process in the same working
        # directory and this one ends at once, with status 0.
        x.wait_pixel(wid, *BARE_SPOT, BG, what="the table after the game-over display")
        open_menu(x, wid)
        click_menu(x, wid, "Name aendern")
        x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
        x.key(wid, *(["BackSpace"] * 6), "shift+j", "odiaeresis", "r", "g", "Return")
        hello2 = '{"type": "hello", "name": "J\\u00f6rg", "token": "%s"}' % token
        conn2 = log.wait(lambda e: e[1] == "<" and e[2] == hello2)[0][0]
        assert conn2 != conn
        assert client.wait(STEP_LIMIT) == 0, f"taluvo.exe ended with {client.returncode}"
        assert open(os.path.join(work, "player_name.txt"), "rb").read() == "Jörg".encode()
        log.wait(lambda e: e[0] == conn and e[2] == "closed")

        # The new run's window, then closing it ends that process too.
        wid = x.window(None, timeout=WINE_START_LIMIT)
        pid = int(x.run("xdotool", "getwindowpid", wid).stdout)
        wait_lobby(x, wid)
        subprocess.run([args.close_window, wid], env=x.env, check=True)
        assert wait_for(lambda: not running(pid), STEP_LIMIT), "the new run did not end"
        log.wait(lambda e: e[0] == conn2 and e[2] == "closed")
    print("e2e windows game: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
