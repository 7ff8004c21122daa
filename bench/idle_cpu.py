#!/usr/bin/env python3
"""CPU seconds the real client uses while idle in a lobby under Xvfb.

Usage: bench/idle_cpu.py CLIENT [SECONDS]. The client must be built for 127.0.0.1; this
script plays the server on the game port, sends one lobby state and then stays silent."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xsession import LinePeer, Xvfb  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    client_path = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    x = Xvfb()
    work = tempfile.mkdtemp(prefix="taluvo_idle_")
    with open(os.path.join(work, "player_name.txt"), "w") as f:
        f.write("Idle")
    peer = LinePeer()
    client = subprocess.Popen([client_path], cwd=work, env=x.env)
    try:
        peer.accept()
        peer.read_line()
        peer.send('{"type": "state", "round": 1, "names": ["Idle", "Bot"], "ready": [false, true], '
                  '"hand": [], "rows": [[], [], [], []], "game_active": false}\n')
        time.sleep(2)
        start = cpu_seconds(client.pid)
        time.sleep(seconds)
        used = cpu_seconds(client.pid) - start
        print(f"idle lobby: {used:.2f} CPU seconds in {seconds:.0f} s = {100 * used / seconds:.2f}% of one core")
    finally:
        client.kill()
        peer.close()
        x.close()


if __name__ == "__main__":
    main()
