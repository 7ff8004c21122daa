#!/usr/bin/env python3
"""A whole game through the real window: the client under Xvfb against taluvo-server with two
computer players. A name is typed, "Bereit" clicked, and the leftmost hand card each round
until the game is over; the server's traffic log must show the client's lines byte for byte.
Then the F3 menu: both window sizes, a new name and a forgotten token, each through a
restart in place that the server sees as a new connection."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from xsession import GAME_PORT, Xvfb, wait_for  # noqa: E402

READY = (1024 - 140 + 10, 15 + 10)
ENTRY = re.compile(r"^(\d+) ([<>!]) (.*)$")


class ServerLog:
    def __init__(self, path):
        self.path = path

    def entries(self):
        out = []
        try:
            with open(self.path, "rb") as f:
                for raw in f.read().split(b"\n"):
                    m = ENTRY.match(raw.decode("utf-8", "replace"))
                    if m:
                        out.append((int(m.group(1)), m.group(2), m.group(3)))
        except FileNotFoundError:
            pass
        return out

    def wait(self, pred, timeout=20):
        found = []

        def look():
            hits = [e for e in self.entries() if pred(e)]
            if hits:
                found.append(hits)
            return bool(hits)
        if not wait_for(look, timeout, 0.05):
            raise AssertionError("log never showed the expected entry")
        return found[0]

    def client_lines(self, conn):
        return [text for c, d, text in self.entries() if c == conn and d == "<"]

    def states_to(self, conn):
        out = []
        for c, d, text in self.entries():
            if c == conn and d == ">":
                msg = json.loads(text)
                if msg.get("type") == "state":
                    out.append(msg)
        return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--close-window", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    art = lambda name: os.path.join(args.artifacts, name)  # noqa: E731

    x = Xvfb()
    work = tempfile.mkdtemp(prefix="taluvo_game_")
    log = ServerLog(os.path.join(work, "server.log"))
    server = subprocess.Popen([args.server, "--host", "127.0.0.1", "--port", str(GAME_PORT),
                               "--bots", "2", "--seed", "1234", "--bot-delay-ms", "100",
                               "--log", log.path], stdout=subprocess.PIPE, text=True)
    client = None
    try:
        banner = server.stdout.readline()
        assert "listening" in banner, banner
        client = subprocess.Popen([args.client], cwd=work, env=x.env)
        wid = x.window_id()
        x.type(wid, "Tester")
        x.key(wid, "Return")
        hello = '{"type": "hello", "name": "Tester", "token": null}'
        conn = log.wait(lambda e: e[1] == "<" and e[2] == hello)[0][0]
        log.wait(lambda e: e[0] == conn and e[1] == ">" and '"type": "ack"' in e[2])
        time.sleep(0.5)
        x.screenshot(wid, art("game_lobby.png"))

        x.click(wid, *READY)
        log.wait(lambda e: e[0] == conn and e[2] == '{"type": "ready", "value": true}')

        expected = [hello, '{"type": "ready", "value": true}']
        for rnd in range(10):
            # Wait for this round's state, then click the leftmost card until the play shows.
            states = []

            def round_open():
                states[:] = [s for s in log.states_to(conn) if s.get("game_active") and s.get("hand")
                             and len(s["hand"]) == 10 - rnd]
                return bool(states)
            assert wait_for(round_open, 30), f"round {rnd + 1} never opened"
            card = min(states[-1]["hand"])
            play = '{"type": "play", "card": %d}' % card
            expected.append(play)

            def played():
                if play in log.client_lines(conn):
                    return True
                x.click(wid, 150 + 10, 618 + 10)
                return False
            assert wait_for(played, 20, 0.4), f"round {rnd + 1}: no play of {card}"
            if rnd == 4:
                time.sleep(0.3)
                x.screenshot(wid, art("game_midgame.png"))
                # F3 menu mid-game: the smaller size moves the hand up; then back again.
                x.key(wid, "F3")
                time.sleep(0.2)  # a click in the frame that first opens the menu hits no button
                x.click(wid, 136 + 20, 200 + 10)  # "800 x 600"
                assert wait_for(lambda: "800x600" in x.run("xdotool", "getwindowgeometry", wid).stdout, 5)
                time.sleep(0.3)
                shot = x.screenshot(wid, art("game_800x600.png"))
                assert x.pixel(shot, 150 + 60, 450 + 48) == (80, 140, 90), x.pixel(shot, 210, 498)
                x.key(wid, "F3")
                time.sleep(0.2)  # a click in the frame that first opens the menu hits no button
                x.click(wid, 136 + 20, 240 + 10)  # "1024 x 768"
                assert wait_for(lambda: "1024x768" in x.run("xdotool", "getwindowgeometry", wid).stdout, 5)

        log.wait(lambda e: e[0] == conn and e[1] == ">" and '"type": "game_over"' in e[2], 30)
        time.sleep(0.5)
        shot = x.screenshot(wid, art("game_over.png"))
        # The overlay dims the background; the banner stands at (40, HEIGHT - 60) beneath it.
        assert x.pixel(shot, 5, 760) == (30 * 55 // 256, 30 * 55 // 256, 40 * 55 // 256), x.pixel(shot, 5, 760)
        assert x.pixel(shot, 1000, 20) != (30, 40, 30)
        assert log.client_lines(conn) == expected, log.client_lines(conn)

        # Let the game-over display pass, then the menu: sizes, rename, forget the token.
        time.sleep(5.5)
        token = open(os.path.join(work, "player_token.txt")).read()
        x.key(wid, "F3")
        time.sleep(0.2)  # a click in the frame that first opens the menu hits no button
        x.click(wid, 340 + 20, 150 + 10)  # "Name aendern"
        time.sleep(0.5)
        x.key(wid, *(["BackSpace"] * 6))
        x.type(wid, "Neu")
        x.key(wid, "Return")
        hello2 = '{"type": "hello", "name": "Neu", "token": "%s"}' % token
        conn2 = log.wait(lambda e: e[1] == "<" and e[2] == hello2)[0][0]
        assert conn2 != conn
        log.wait(lambda e: e[0] == conn and e[2] == "closed")
        assert open(os.path.join(work, "player_name.txt")).read() == "Neu"

        wid = x.window_id()
        time.sleep(0.5)
        x.key(wid, "F3")
        time.sleep(0.2)  # a click in the frame that first opens the menu hits no button
        clicked = time.monotonic()
        x.click(wid, 340 + 20, 200 + 10)  # "Token loeschen"
        hello3 = '{"type": "hello", "name": "Neu", "token": null}'
        conn3 = log.wait(lambda e: e[1] == "<" and e[2] == hello3)[0][0]
        print(f"restart in place: new hello {time.monotonic() - clicked:.2f} s after the click")
        assert conn3 not in (conn, conn2)
        log.wait(lambda e: e[0] == conn2 and e[2] == "closed")
        wid = x.window_id()
        assert "1024x768" in x.run("xdotool", "getwindowgeometry", wid).stdout

        subprocess.run([args.close_window, wid], env=x.env, check=True)
        assert client.wait(10) == 0
        print("e2e game: 1 passed, 0 failed")
    finally:
        if client and client.poll() is None:
            client.kill()
        server.terminate()
        server.wait(10)
        x.close()


if __name__ == "__main__":
    main()
