#!/usr/bin/env python3
"""The installed package, run as a player would: the launcher picks the per-user directory,
the client started from its desktop entry's command asks for a name, says hello to the
installed server, keeps its files in that directory and shows no update text; the server's
manual page covers every option its --help lists."""
import argparse
import configparser
import gzip
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xsession import STEP_LIMIT, Run, start_server, wait_for  # noqa: E402

YELLOW = (240, 210, 90)
PROMPT_BOX, PROMPT_BOX_FILL = (335, 768 // 2 + 16), (50, 50, 60)
READY_FILL_AT, READY_FILL = (1024 - 140 + 3, 15 + 16), (120, 120, 70)
# The Update button's fill when nothing is offered ("Aktuell"), and the update status line
# under it, right-aligned up to 340 pixels wide, above the version line.
UPDATE_FILL_AT, UPDATE_CURRENT_FILL = (1024 - 140 + 3, 55 + 16), (80, 80, 80)
STATUS_LINE = (1024 - 340, 95, 340, 18)
VERSION_LINE = (1024 - 180, 115, 180, 18)
# A client that checks for updates reports within a moment; this long it must stay silent.
QUIET_SECONDS = 3


def desktop_command(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    argv = shlex.split(entry["Desktop Entry"]["Exec"])
    return [a for a in argv if not re.fullmatch(r"%[fFuUdDnNickvm]", a)]


def check_man_page(server):
    usage = subprocess.run([server, "--help"], check=True, stdout=subprocess.PIPE, text=True).stdout
    options = set(re.findall(r"--[a-z][a-z-]*", usage))
    assert options, usage
    with gzip.open("/usr/share/man/man6/taluvo-server.6.gz", "rt") as f:
        page = f.read().replace("\\-", "-")
    missing = sorted(o for o in options if o not in page)
    assert not missing, f"manual page lacks {missing}"


def check_launcher_dirs(launcher, home):
    """Where the launcher puts the client's working directory. The directory is made before
    the client starts, so each client is stopped once it is there."""
    cases = [  # XDG_DATA_HOME, expected directory
        (None, os.path.join(home, ".local/share/taluvo")),
        ("", os.path.join(home, ".local/share/taluvo")),
        ("relative/data", os.path.join(home, ".local/share/taluvo")),
        (os.path.join(home, "xdg data"), os.path.join(home, "xdg data/taluvo")),
    ]
    for xdg, expected in cases:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME")}
        env["HOME"] = home
        if xdg is not None:
            env["XDG_DATA_HOME"] = xdg
        proc = subprocess.Popen(launcher, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            assert wait_for(lambda: os.path.isdir(expected), STEP_LIMIT), (xdg, expected)
        finally:
            proc.kill()
            proc.wait()
        mode = stat.S_IMODE(os.stat(expected).st_mode)
        assert mode == 0o700, (xdg, oct(mode))
        shutil.rmtree(expected)
    assert not os.path.exists(os.path.join(home, "relative")), "relative XDG_DATA_HOME was used"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    check_man_page(args.server)
    command = desktop_command(args.desktop)
    with tempfile.TemporaryDirectory(prefix="taluvo_home_") as home:
        check_launcher_dirs(command, home)

    home = tempfile.mkdtemp(prefix="taluvo_home_")
    shell_dir = tempfile.mkdtemp(prefix="taluvo_cwd_")
    data = os.path.join(home, ".local", "share", "taluvo")
    with Run(args.artifacts, "package", budget=280) as run:
        x = run.x
        _, log = start_server(run, args.server)
        env = {k: v for k, v in x.env.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        # The launcher replaces itself with the client, so its process is the client's.
        client = run.start("client", command, cwd=shell_dir, env=env)
        wid = x.window(client.pid)
        x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
        x.screenshot(wid, run.path("prompt.png"))
        x.type(wid, "Paket")
        x.key(wid, "Return")
        hello = '{"type": "hello", "name": "Paket", "token": null}'
        conn = log.wait(lambda e: e[1] == "<" and e[2] == hello)[0][0]
        log.wait(lambda e: e[0] == conn and e[1] == ">" and '"type": "ack"' in e[2])
        x.wait_pixel(wid, *READY_FILL_AT, READY_FILL, what="the lobby's Ready button")

        token = os.path.join(data, "player_token.txt")
        assert wait_for(lambda: os.path.exists(token), STEP_LIMIT), "no token file"
        with open(os.path.join(data, "player_name.txt")) as f:
            assert f.read().strip() == "Paket"
        assert stat.S_IMODE(os.stat(data).st_mode) == 0o700, oct(os.stat(data).st_mode)
        assert os.listdir(shell_dir) == [], os.listdir(shell_dir)

        # The version line shows that the text under the buttons is drawn at all.
        assert wait_for(lambda: YELLOW in x.colours(wid, *VERSION_LINE), STEP_LIMIT), \
            "no version line"
        spoke = wait_for(lambda: YELLOW in x.colours(wid, *STATUS_LINE), QUIET_SECONDS)
        x.screenshot(wid, run.path("lobby.png"))
        assert not spoke, "an update status line is shown"
        assert x.pixel_now(wid, *UPDATE_FILL_AT) == UPDATE_CURRENT_FILL, \
            "the Update button does not read Aktuell"
    print("installed package: prompt, hello, files in", data, "and no update text")
    for d in (home, shell_dir):
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
