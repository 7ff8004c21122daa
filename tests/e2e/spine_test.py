#!/usr/bin/env python3
"""The real client under Xvfb against a scripted peer on the game port: the name prompt, the
hello, the token file, hostile lines, the Ready button, the card click, a lost connection,
the start-up retry and window close."""
import json
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from xsession import (PROMPT_BOX, PROMPT_BOX_FILL, READY_OK_FILL, STEP_LIMIT,  # noqa: E402
                      TEXT_LINE, YELLOW, LinePeer, Run, enter_name, fill_of, gl_libraries,
                      hand_card, inside, parse_args, ready_button, wait_for)

READY = inside(ready_button())
FIRST_HAND_CARD = inside(hand_card(0))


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

# Lines within the receiver's limit whose parts multiply: a long name waited for and logged
# many times, a list of names longer than any window, the score overlay over all of them.
PRODUCTS = [
    '{"type": "state", "names": ["' + "W" * 900000 + '"], "waiting_for": [' + ", ".join(["0"] * 40000) + '], "waiting_names": []}\n',
    '{"type": "state", "names": ["' + "N" * 1000000 + '"], "seat_ids": [7]}\n',
    '{"type": "events", "events": [' + ", ".join(['{"type": "take_row", "player_id": 7, "card": 5, "taken_bullheads": 2}'] * 20) + "]}\n",
    '{"type": "state", "names": [' + ", ".join('"n%d"' % i for i in range(90000)) + '], "ready": [' + ", ".join(["true"] * 20000) + "]}\n",
    '{"type": "game_over", "names": [' + ", ".join('"g%d"' % i for i in range(60000)) + '], "scores": [' + ", ".join(["1"] * 60000) + "]}\n",
]
# What the client may hold at its peak, whatever the lines above made of it.
PEAK_LIMIT_KIB = 100 * 1024


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def main():
    args = parse_args(__doc__, "--client", "--close-window")
    art = lambda name: os.path.join(args.artifacts, name)  # noqa: E731
    work = tempfile.mkdtemp(prefix="taluvo_e2e_")
    peer = None
    with Run(args.artifacts, "spine", budget=270) as run:
        x = run.x
        try:
            # First start: no files, so the prompt asks for the name.
            peer = LinePeer()
            client = run.start("client", [args.client], cwd=work)
            wid = x.window(client.pid)
            x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
            x.screenshot(wid, art("spine_prompt.png"))
            # The window is presented through the window system: no GL driver is loaded
            # for a picture drawn in software.
            assert gl_libraries(client.pid) == [], gl_libraries(client.pid)
            enter_name(x, wid, "  Anna B ")
            peer.accept()
            hello = peer.read_line()
            assert hello == b'{"type": "hello", "name": "Anna B", "token": null}\n', hello
            with open(os.path.join(work, "player_name.txt"), "rb") as f:
                assert f.read() == b"Anna B"

            peer.send('{"type": "ack", "token": "tok-123"}\n')
            token_path = os.path.join(work, "player_token.txt")
            assert wait_for(lambda: os.path.exists(token_path) and open(token_path, "rb").read() == b"tok-123", STEP_LIMIT)
            assert stat.S_IMODE(os.stat(token_path).st_mode) == 0o600

            peer.send(state())
            for line in HOSTILE:
                peer.send(line)
            for line in PRODUCTS:
                assert len(line.encode()) <= 1 << 20, len(line)
                peer.send(line)
            peer.send(state(ready=[False, True]))
            # A new token proves every line before it was handled; TAB then hides the score
            # overlay that the hostile "game_over" opened.
            peer.send('{"type": "ack", "token": "tok-456"}\n')
            assert wait_for(lambda: open(token_path, "rb").read() == b"tok-456", STEP_LIMIT)
            peak = peak_kib(client.pid)
            print("e2e spine: the client's peak resident memory after the lines: %d KiB" % peak)
            assert peak < PEAK_LIMIT_KIB, peak
            x.key(wid, "Tab")
            # The window still answers: Ready sends, the leftmost card (the lowest) is played.
            x.click(wid, *READY)
            assert peer.read_line() == b'{"type": "ready", "value": true}\n'
            x.click(wid, *FIRST_HAND_CARD)
            assert peer.read_line() == b'{"type": "play", "card": 3}\n'
            # One card per round: the second click sends nothing, so the client's next line
            # is what the Ready clicks after it send (the window handles clicks in order).
            x.click(wid, *FIRST_HAND_CARD)
            x.click(wid, *READY)
            assert peer.read_line() == b'{"type": "ready", "value": false}\n'
            x.click(wid, *READY)
            assert peer.read_line() == b'{"type": "ready", "value": true}\n'
            x.wait_pixel(wid, *fill_of(ready_button()), READY_OK_FILL, what="the Ready OK fill")
            x.screenshot(wid, art("spine_midgame.png"))

            # A list ends the receiver: the Ready button no longer sends. The token that
            # comes just before it tells when the list is being read.
            peer.send('{"type": "ack", "token": "tok-789"}\n[1, 2]\n')
            assert wait_for(lambda: open(token_path, "rb").read() == b"tok-789", STEP_LIMIT)
            # The click comes before the close: all the client sends until its end is nothing.
            x.click(wid, *READY)
            assert client.poll() is None
            subprocess.run([args.close_window, wid], env=x.env, check=True)
            assert client.wait(STEP_LIMIT) == 0
            rest = peer.rest()
            assert rest == b"", rest
            peer.close()

            # Second start: the saved name and token go out; while no server listens the window
            # says so and the client tries again.
            client = run.start("client", [args.client], cwd=work)
            wid = x.window(client.pid)
            assert wait_for(lambda: YELLOW in x.colours(wid, *TEXT_LINE), STEP_LIMIT), "no retry line"
            assert x.pixel_now(wid, *PROMPT_BOX) != PROMPT_BOX_FILL
            x.screenshot(wid, art("spine_unreachable.png"))
            assert client.poll() is None
            peer = LinePeer()
            peer.accept()
            assert peer.read_line() == b'{"type": "hello", "name": "Anna B", "token": "tok-789"}\n'
            subprocess.run([args.close_window, wid], env=x.env, check=True)
            assert client.wait(STEP_LIMIT) == 0
        finally:
            if peer:
                peer.close()
    print("e2e spine: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
