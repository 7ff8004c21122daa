#!/usr/bin/env python3
"""The Windows installer under wine with a warm wineserver: time of the silent install, and
from then to the installed program's first frame when started as the Start-menu shortcut
starts it (goal: under 10 s together).

Usage: bench/windows_install.py --setup build-windows/taluvo-setup-0.0.14.exe [--runs 3]
It builds nothing: make the installer with scripts/package-windows first. The wine prefix is
made once for the whole measurement (not timed) and its wineserver kept running; between
runs the program is uninstalled silently. The program needs no server for its first frame."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xsession import START_LIMIT, Xvfb, wait_for  # noqa: E402
from windows_install_test import unix_name, windows_name  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--wine-run", default=os.path.join(ROOT, "tests", "windows", "wine-run"))
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="taluvo_bench_install_")
    x = Xvfb(os.path.join(work, "xvfb.log"))
    env = dict(x.env, WINEPREFIX=os.path.join(work, "prefix"))
    server = None
    try:
        def wine(*argv):
            return subprocess.run([args.wine_run, *argv], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, check=True,
                                  timeout=START_LIMIT * 10).stdout.strip()
        local_name = wine("cmd", "/c", "echo %LOCALAPPDATA%")
        server = subprocess.Popen(["/usr/lib/wine/wineserver", "-f", "-p"], env=env)
        program_dir = unix_name(env["WINEPREFIX"], local_name + r"\Programs\Taluvo")
        data_dir = local_name + r"\Taluvo"
        installs, starts = [], []
        for _ in range(args.runs):
            started = time.monotonic()
            wine(windows_name(args.setup), "/S")
            installed = time.monotonic()
            client = subprocess.Popen([args.wine_run, local_name + r"\Programs\Taluvo\taluvo.exe"],
                                      cwd=unix_name(env["WINEPREFIX"], data_dir), env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            x.window(client.pid, timeout=START_LIMIT, step=0.02)
            shown = time.monotonic()
            installs.append(installed - started)
            starts.append(shown - installed)
            client.kill()
            client.wait()
            wine(local_name + r"\Programs\Taluvo\uninstall.exe", "/S")
            if not wait_for(lambda: not os.path.exists(program_dir), START_LIMIT):
                raise SystemExit("the uninstall left the program folder")
        totals = [a + b for a, b in zip(installs, starts)]
        print(f"installer: {os.path.getsize(args.setup)} bytes")
        for name, values in (("install", installs), ("install to first frame", starts),
                             ("total", totals)):
            print(f"{name}: median {statistics.median(values):.2f} s "
                  f"(runs: {', '.join(f'{v:.2f}' for v in values)})")
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, check=False)
        if server:
            server.wait()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
