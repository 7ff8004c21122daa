#!/usr/bin/env python3
"""The whole client under Xvfb against the reference server: time from start to the first
presented frame, memory and threads in a mid-game, and CPU per changed frame with its present.

Usage: bench/client_run.py --client build/client/taluvo --server build/server/taluvo-server
The client must be built with -DTALUVO_SERVER_HOST=127.0.0.1; this script builds nothing. It
starts the server with two computer players and a fixed seed, plays five rounds (the game's own
frames: each line from the server changes the window), and then drives frames with key presses,
each waited for on the screen: F3 opens or closes the menu (a
changed frame of part of the window), Tab shows or hides the score table (a changed frame of all
of it). A key's release changes nothing shown, nor does F12 at all: the client composes such a
frame, finds it unchanged and presents nothing, and that input's cost is given per key event."""
import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xsession import (BG, STEP_LIMIT, Run, gl_libraries, process_status,  # noqa: E402
                      start_server, wait_for)

READY = (1024 - 140 + 10, 15 + 10)
FIRST_CARD = (150 + 10, 618 + 10)
# Left of everything on the table: the background, or its dimmed shade under the score table.
PROBE = (5, 760)
DIMMED = tuple(c * 55 // 256 for c in BG)
# Inside the F3 menu's panel, clear of its buttons, right of the longest row and left of the log.
MENU_PROBE = (600, 450)
MENU_PANEL = (20, 20, 25)
# Between two input events: more than two frames at 30 a second, so no two share a frame.
FRAME_GAP = 0.07


def cpu_seconds(pid):
    """CPU time of all of a process's threads, to the nanosecond (the clock-tick counts in
    /proc/<pid>/stat are too coarse for a frame)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that just ended
    return total / 1e9


def play_rounds(x, wid, log, conn, rounds):
    x.click(wid, *READY)
    log.wait(lambda e: e[0] == conn and e[2] == '{"type": "ready", "value": true}')
    for rnd in range(rounds):
        states = []

        def round_open():
            states[:] = [s for s in log.states_to(conn) if s.get("game_active") and s.get("hand")
                         and len(s["hand"]) == 10 - rnd]
            return bool(states)
        if not wait_for(round_open, STEP_LIMIT):
            raise AssertionError(f"round {rnd + 1} never opened")
        play = '{"type": "play", "card": %d}' % min(states[-1]["hand"])

        def played():
            if play in log.client_lines(conn):
                return True
            x.click(wid, *FIRST_CARD)
            return False
        if not wait_for(played, STEP_LIMIT, 0.4):
            raise AssertionError(f"round {rnd + 1}: no play")
    # The next round is open and the computer players have played: nothing arrives until we do.
    if not wait_for(lambda: any(len(s.get("hand") or []) == 10 - rounds and
                                len(s.get("waiting_for") or []) == 1
                                for s in log.states_to(conn)), STEP_LIMIT):
        raise AssertionError("the next round never waited for us alone")


def drive_frames(x, wid, pid, presses, key, probe=None, colours=None):
    """Presses and releases `key` `presses` times; returns the changed frames driven, the
    client's and the X server's CPU seconds, and the wall time.

    With a probe, each press flips the pixel there between the two colours, and is waited for on
    the screen: one changed frame a press. Without one, nothing shown changes (no frame)."""
    shown = x.pixel_now(wid, *probe) if probe else None
    if probe and shown not in colours:
        raise AssertionError(f"{key}: the probe shows {shown}, not one of {colours}")
    cpu0, xcpu0, t0 = cpu_seconds(pid), cpu_seconds(x.proc.pid), time.monotonic()
    for _ in range(presses):
        x.run("xdotool", "keydown", "--window", wid, key)
        if probe:
            want = colours[1] if shown == colours[0] else colours[0]
            x.wait_pixel(wid, *probe, want, what=f"{key} changing the frame")
            shown = want
        else:
            time.sleep(FRAME_GAP)
        x.run("xdotool", "keyup", "--window", wid, key)
        time.sleep(FRAME_GAP)
    if probe and shown != colours[0]:
        raise AssertionError(f"{key}: an odd number of presses")
    return (presses if probe else 0, cpu_seconds(pid) - cpu0, cpu_seconds(x.proc.pid) - xcpu0,
            time.monotonic() - t0)


def measure(args, run):
    x = run.x
    _, log = start_server(run, args.server)
    work = tempfile.mkdtemp(prefix="taluvo_bench_")
    with open(os.path.join(work, "player_name.txt"), "w") as f:
        f.write("Bench")
    if args.drop_caches:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    started = time.monotonic()
    client = run.start("client", [args.client], cwd=work)
    wid = x.window(client.pid, step=0.005)
    first_frame = time.monotonic() - started

    conn = log.wait(lambda e: e[1] == "<" and '"type": "hello"' in e[2])[0][0]

    def sent():
        return sum(1 for c, d, _ in log.entries() if c == conn and d == ">")
    # The game's own frames: every line the server sends changes what the window shows.
    lines0, game_cpu0, game_t0 = sent(), cpu_seconds(client.pid), time.monotonic()
    play_rounds(x, wid, log, conn, 5)
    game_cpu, game_wall = cpu_seconds(client.pid) - game_cpu0, time.monotonic() - game_t0
    game_lines = sent() - lines0
    time.sleep(1)
    mid = process_status(client.pid)
    gl = gl_libraries(client.pid)

    idle0, idle_t0 = cpu_seconds(client.pid), time.monotonic()
    time.sleep(args.idle_seconds)
    idle_rate = (cpu_seconds(client.pid) - idle0) / (time.monotonic() - idle_t0)

    out = {
        "first_frame_ms": 1000 * first_frame, "rss_mb": mid["VmRSS"] / 1024,
        "threads": mid["Threads"], "gl": len(gl), "idle_pct": 100 * idle_rate,
        "presses": args.presses, "game_lines": game_lines,
        "game_net_ms": 1000 * (game_cpu - idle_rate * game_wall) / max(game_lines, 1),
    }
    # Input that changes nothing, the menu opened and closed, the score table shown and hidden.
    for name, key, probe, colours in (("unchanged", "F12", None, None),
                                      ("menu", "F3", MENU_PROBE, (BG, MENU_PANEL)),
                                      ("scores", "Tab", PROBE, (BG, DIMMED))):
        frames, cpu, xcpu, wall = drive_frames(x, wid, client.pid, args.presses, key, probe,
                                               colours)
        # Per changed frame; per key event where nothing changes.
        count = frames or 2 * args.presses
        out[f"{name}_frames"] = frames
        out[f"{name}_cpu_ms"] = 1000 * cpu / count
        out[f"{name}_net_ms"] = 1000 * (cpu - idle_rate * wall) / count
        out[f"{name}_x_ms"] = 1000 * xcpu / count
    out["hwm_mb"] = process_status(client.pid)["VmHWM"] / 1024
    return out


def report(label, r):
    print(f"{label}: first frame {r['first_frame_ms']:.0f} ms | mid-game VmRSS {r['rss_mb']:.1f} MB, "
          f"VmHWM {r['hwm_mb']:.1f} MB (goal 20), {r['threads']:.0f} threads, {r['gl']:.0f} GL "
          f"libraries mapped, idle {r['idle_pct']:.2f}% of a core")
    print(f"  {r['game_lines']:.0f} lines from the server in five rounds played, each a changed "
          f"frame (fewer when two land in one frame): client {r['game_net_ms']:.2f} ms CPU each "
          f"above idle, with the receiver's handling of the line (goal 0.4)", flush=True)
    print(f"  F12, {2 * r['presses']:.0f} key events that change nothing: client "
          f"{r['unchanged_cpu_ms']:.2f} ms CPU each ({r['unchanged_net_ms']:.2f} ms above idle), "
          f"X server {r['unchanged_x_ms']:.2f} ms", flush=True)
    for name, what in (("menu", "changed frames, the menu opened or closed"),
                       ("scores", "changed frames, the score table shown or hidden")):
        print(f"  {r[name + '_frames']:.0f} {what}: client {r[name + '_cpu_ms']:.2f} ms CPU each "
              f"({r[name + '_net_ms']:.2f} ms above idle; goal 0.4), X server "
              f"{r[name + '_x_ms']:.2f} ms", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--client", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--presses", type=int, default=100,
                    help="presses of each key; an even number (each toggle returns)")
    ap.add_argument("--idle-seconds", type=float, default=10)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--drop-caches", action="store_true",
                    help="start the client with an empty page cache (root only)")
    ap.add_argument("--out", default=None, help="where each run's output is kept")
    args = ap.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="taluvo_client_run_")

    results = []
    for i in range(args.runs):
        with Run(out, f"run{i + 1}", budget=900) as run:
            results.append(measure(args, run))
        report(f"run {i + 1}", results[-1])
    if len(results) > 1:
        report(f"median of {len(results)}",
               {k: statistics.median(r[k] for r in results) for k in results[0]})


if __name__ == "__main__":
    main()
