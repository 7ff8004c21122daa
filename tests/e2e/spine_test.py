#!/usr/bin/env python3
"""The real client under Xvfb against a scripted peer on the game port: the name prompt, the
hello, the token file, hostile lines, the Ready button, the card click, a lost connection,
the start-up retry and window close."""
import argparse
import json
import os
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from xsession import LinePeer, Xvfb, wait_for  # noqa: E402

READY = (1024 - 140 + 10, 15 + 10)
FIRST_HAND_CARD = (150 + 10, 618 + 10)
YELLOW = (240, 210, 90)


def state(**fields):
    base = {"type": "state", "round": 1, "you_index": 0, "names": ["Anna B", "Bot"],
            "seat_ids": [1, 2], "ready": [False, True], "hand": [17, 3, 55], "rows": [[5], [20], [33], [60]],
            "waiting_for": [], "waiting_names": [], "scores": [0, 0], "round_history": [],
            "game_active": True}
    base.update(fields)
    return json.dumps(base) + "\n"


HOSTILE = [
    "garbage that is not json\n",
    "\n",
    "   \r\n",
    '{"type": "state"} {"type": "state"}\n',
    '{"type": "state", "names": "not a list", "hand": "x", "rows": 5, "you_index": -9}\n',
    '{"type": "state", "names": [1, null, {"a": []}], "hand": [1e300, "7", true], "rows": [["x"], [null], 3], "waiting_for": [-1, 99999999999], "you_index": 9223372036854775807, "scores": ["a"], "round_history": [[1], "x", null]}\n',
    '{"type": "state", "names": [' + ", ".join('"n%d"' % i for i in range(10000)) + '], "ready": [true]}\n',
    '{"type": "events", "events": [' + ", ".join('{"type": "place_card", "player_id": 1, "card": %d}' % i for i in range(5000)) + "]}\n",
    '{"type": "game_over", "names": 5, "scores": {"a": 1}, "round_history": "x"}\n',
    '{"type": "state", "x": ' + "[" * 100000 + "]" * 100000 + "}\n",
    '{"type": "ack", "token": ""}\n',
    '{"type": "unknown"}\n',
    '{"no_type": 1}\n',
    '{"type": "state", "names": ["' + "W" * (1 << 20) + '"]}\n',
    '{"type": "ack", "token": "' + "x" * (20 << 20) + '"}\n',
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--close-window", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    x = Xvfb()
    work = tempfile.mkdtemp(prefix="taluvo_e2e_")
    client = None
    peer = None
    try:
        # First start: no files, so the prompt asks for the name.
        peer = LinePeer()
        client = subprocess.Popen([args.client], cwd=work, env=x.env)
        wid = x.window_id()
        time.sleep(0.3)
        x.screenshot(wid, os.path.join(args.artifacts, "spine_prompt.png"))
        x.type(wid, "  Anna B ")
        x.key(wid, "Return")
        peer.accept()
        hello = peer.read_line()
        assert hello == b'{"type": "hello", "name": "Anna B", "token": null}\n', hello
        with open(os.path.join(work, "player_name.txt"), "rb") as f:
            assert f.read() == b"Anna B"

        peer.send('{"type": "ack", "token": "tok-123"}\n')
        token_path = os.path.join(work, "player_token.txt")
        assert wait_for(lambda: os.path.exists(token_path) and open(token_path, "rb").read() == b"tok-123", 10)
        assert stat.S_IMODE(os.stat(token_path).st_mode) == 0o600

        peer.send(state())
        for line in HOSTILE:
            peer.send(line)
        peer.send(state(ready=[False, True]))
        # A new token proves every line before it was handled; TAB then hides the score
        # overlay that the hostile "game_over" opened.
        peer.send('{"type": "ack", "token": "tok-456"}\n')
        assert wait_for(lambda: open(token_path, "rb").read() == b"tok-456", 30)
        x.key(wid, "Tab")
        # The window still answers: Ready sends, the leftmost card (the lowest) is played.
        x.click(wid, *READY)
        assert peer.read_line(20) == b'{"type": "ready", "value": true}\n'
        x.click(wid, *FIRST_HAND_CARD)
        assert peer.read_line() == b'{"type": "play", "card": 3}\n'
        x.click(wid, *FIRST_HAND_CARD)  # one card per round
        shot = x.screenshot(wid, os.path.join(args.artifacts, "spine_midgame.png"))
        assert peer.nothing_arrives(1.0), peer.buf
        assert x.pixel(shot, 1024 - 140 + 3, 15 + 16) == (90, 140, 90), x.pixel(shot, 887, 31)

        # A list ends the receiver: the Ready button no longer sends.
        peer.send("[1, 2]\n")
        time.sleep(0.5)
        x.click(wid, *READY)
        assert peer.nothing_arrives(1.5), peer.buf
        assert client.poll() is None

        subprocess.run([args.close_window, wid], env=x.env, check=True)
        assert client.wait(10) == 0
        peer.close()

        # Second start: the saved name and token go out; while no server listens the window
        # says so and the client tries again.
        client = subprocess.Popen([args.client], cwd=work, env=x.env)
        wid = x.window_id()
        time.sleep(1.0)
        shot = x.screenshot(wid, os.path.join(args.artifacts, "spine_unreachable.png"))
        assert client.poll() is None
        yellow = subprocess.run(["convert", shot, "-fill", "black", "+opaque", "rgb(240,210,90)",
                                 "-fill", "white", "-opaque", "rgb(240,210,90)", "-format", "%[fx:mean]", "info:"],
                                check=True, stdout=subprocess.PIPE, text=True).stdout
        assert float(yellow) > 0.0005, yellow
        peer = LinePeer()
        peer.accept(15)
        assert peer.read_line() == b'{"type": "hello", "name": "Anna B", "token": "tok-456"}\n'
        subprocess.run([args.close_window, wid], env=x.env, check=True)
        assert client.wait(10) == 0
        print("e2e spine: 1 passed, 0 failed")
    finally:
        if client and client.poll() is None:
            client.kill()
        if peer:
            peer.close()
        x.close()


if __name__ == "__main__":
    main()
