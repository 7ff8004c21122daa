#!/usr/bin/env python3
"""The installed package, run as a player would: the launcher picks the per-user directory,
the client started from its desktop entry's command asks for a name, says hello to the game
server running on this machine (and no second one starts), keeps its files in that directory and
shows no update text; with no game server running, the same command brings up the installed
server with computer players, the client plays there, and closing the window stops it; the server's
manual page covers every option its --help lists; the server given a web port and no page
folder serves the installed browser page; the service unit passes systemd's check and its
options file starts a server."""
import configparser
import gzip
import json
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xsession import (GAME_PORT, PROMPT_BOX, PROMPT_BOX_FILL,  # noqa: E402
                      STATUS_LINE, STEP_LIMIT, UPDATE_CURRENT_FILL, VERSION_LINE, YELLOW, Run,
                      enter_name, fill_of, hello_acked, inside, parse_args, ready_button,
                      start_server, update_button, wait_for, wait_lobby)
# A client that checks for updates reports within a moment; this long it must stay silent.
QUIET_SECONDS = 3


def desktop_command(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    argv = shlex.split(entry["Desktop Entry"]["Exec"])
    return [a for a in argv if not re.fullmatch(r"%[fFuUdDnNickvm]", a)]


def listening_pids():
    """The processes with a listening TCP socket, as ss names them."""
    out = subprocess.run(["ss", "-Hltnp"], check=True, stdout=subprocess.PIPE, text=True).stdout
    return {int(p) for p in re.findall(r"pid=(\d+)", out)}


# The package's client is built for "localhost", where its local game is served: every
# address of that name counts.
def game_port_refused():
    try:
        socket.create_connection(("localhost", GAME_PORT), timeout=2).close()
        return False
    except OSError:
        return True


def watch_table(timeout=STEP_LIMIT):
    """The first state a watcher of the game port gets."""
    with socket.create_connection(("localhost", GAME_PORT), timeout=timeout) as peer:
        peer.sendall(b'{"type": "hello", "name": "", "token": null}\n')
        buf = b""
        while True:
            chunk = peer.recv(65536)
            assert chunk, f"the server closed the watcher: {buf!r}"
            buf += chunk
            for line in buf.split(b"\n")[:-1]:
                msg = json.loads(line)
                if msg.get("type") == "state":
                    return msg


def check_local_game(run, command, home, cwd):
    """Nothing on the game port: the desktop entry's command brings up the installed server with
    computer players, the client plays at its table, and closing the window ends it."""
    assert game_port_refused(), "the game port is taken before the local game"
    env = {k: v for k, v in run.x.env.items() if k != "XDG_DATA_HOME"}
    env["HOME"] = home
    launcher = run.start("local-game", command, cwd=cwd, env=env)
    wid = run.x.window()
    wait_lobby(run.x, wid)
    assert launcher.pid in listening_pids(), "the launcher's server does not listen"
    run.x.click(wid, *inside(ready_button()))
    seen = {}

    def seated():
        seen.update(watch_table())
        return "Paket" in seen.get("names", [])
    # Declared ready, the player sits at the table beside the computer players.
    assert wait_for(seated, STEP_LIMIT, 0.2), seen
    assert "Bot 1" in seen["names"], seen["names"]
    run.x.screenshot(wid, run.path("local-game.png"))
    subprocess.run([CLOSE_WINDOW, wid], env=run.x.env, check=True)
    assert launcher.wait(STEP_LIMIT) == 0, run.log_text("local-game")
    assert game_port_refused(), "the local game's server still listens after the window closed"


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
        # A session of its own: the launcher's server and the client it starts end together.
        proc = subprocess.Popen(launcher, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            assert wait_for(lambda: os.path.isdir(expected), STEP_LIMIT), (xdg, expected)
        finally:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        mode = stat.S_IMODE(os.stat(expected).st_mode)
        assert mode == 0o700, (xdg, oct(mode))
        shutil.rmtree(expected)
    assert not os.path.exists(os.path.join(home, "relative")), "relative XDG_DATA_HOME was used"


# Where the package puts the browser page, the server's default page folder.
PAGE_DIR = "/usr/share/games/taluvo/page"


def check_served_page(run, server):
    """The installed server with a web port and no --web-dir serves the installed page, byte
    for byte, at the address its banner names."""
    names = sorted(os.listdir(PAGE_DIR))
    program = [n for n in names if re.fullmatch(r"taluvo\.[0-9a-f]{16}\.(js|wasm)", n)]
    assert "taluvo.html" in names and len(program) == 2, f"{PAGE_DIR} holds {names}"
    proc = run.start("page-server", [server, "--host", "127.0.0.1", "--port", "0",
                                     "--web-port", "0"])
    found = []

    def banner():
        found[:] = re.findall(r"page: (http://\S+)", run.log_text("page-server"))
        return found or proc.poll() is not None
    assert wait_for(banner, STEP_LIMIT) and found, \
        f"no page address from the server: {run.log_text('page-server')!r}"
    base = found[0]
    for path, name in [("", "taluvo.html")] + [(n, n) for n in program]:
        # urllib asks for no compression: the body is the file itself.
        with urllib.request.urlopen(base + path, timeout=STEP_LIMIT) as r:
            body = r.read()
        with open(os.path.join(PAGE_DIR, name), "rb") as f:
            assert body == f.read(), f"{base + path} is not the installed {name}"
    proc.terminate()
    proc.wait()


UNIT = "/lib/systemd/system/taluvo-server.service"
DEFAULTS = "/etc/default/taluvo-server"


def check_service(run):
    """The service unit passes systemd's check, and the server starts with the options its
    defaults file gives (the ports made free ones): the page and the admin port answer."""
    verify = ["systemd-analyze", "verify", UNIT]
    if not shutil.which("man"):
        verify.insert(2, "--man=no")
    checked = subprocess.run(verify, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert checked.returncode == 0 and not checked.stdout.strip(), checked.stdout
    security = subprocess.run(["systemd-analyze", "security", "--offline=yes", UNIT],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    exposure = re.search(r"Overall exposure level for \S+: ([\d.]+)", security.stdout)
    assert exposure, security.stdout
    print(f"installed package: {UNIT} verified, exposure {exposure.group(1)}")
    with open(DEFAULTS) as f:
        options = re.search(r'^TALUVO_SERVER_OPTIONS="(.*)"$', f.read(), re.M).group(1).split()
    for i in range(len(options) - 1):
        if options[i] in ("--port", "--web-port", "--admin-port"):
            options[i + 1] = "0"
    server = re.search(r"^ExecStart=(\S+)", open(UNIT).read(), re.M).group(1)
    proc = run.start("service-server", [server] + options)
    found = {}

    def banner():
        text = run.log_text("service-server")
        for what in ("page", "admin"):
            m = re.search(what + r": (http://\S+?)/", text)
            if m:
                found[what] = m.group(1)
        return len(found) == 2 or proc.poll() is not None
    assert wait_for(banner, STEP_LIMIT) and len(found) == 2, run.log_text("service-server")
    with urllib.request.urlopen(found["admin"] + "/healthz", timeout=STEP_LIMIT) as r:
        assert r.read() == b"ok\n"
    with urllib.request.urlopen(found["page"] + "/", timeout=STEP_LIMIT) as r:
        assert b"taluvo" in r.read()
    proc.terminate()
    assert proc.wait(STEP_LIMIT) == 0


CLOSE_WINDOW = None


def main():
    global CLOSE_WINDOW
    args = parse_args(__doc__, "--desktop", "--server", "--close-window")
    CLOSE_WINDOW = args.close_window

    check_man_page(args.server)
    command = desktop_command(args.desktop)
    with tempfile.TemporaryDirectory(prefix="taluvo_home_") as home:
        check_launcher_dirs(command, home)

    home = tempfile.mkdtemp(prefix="taluvo_home_")
    shell_dir = tempfile.mkdtemp(prefix="taluvo_cwd_")
    data = os.path.join(home, ".local", "share", "taluvo")
    with Run(args.artifacts, "package", budget=280) as run:
        x = run.x
        server, log = start_server(run, args.server)
        env = {k: v for k, v in x.env.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        # The launcher becomes the server's local-game mode, which finds this game server and
        # starts the client to join it.
        launcher = run.start("client", command, cwd=shell_dir, env=env)
        wid = x.window()
        x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
        x.screenshot(wid, run.path("prompt.png"))
        enter_name(x, wid, "Paket")
        hello_acked(log, '{"type": "hello", "name": "Paket", "token": null}')
        wait_lobby(x, wid)
        assert launcher.pid not in listening_pids(), "a second server was started"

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
        assert x.pixel_now(wid, *fill_of(update_button())) == UPDATE_CURRENT_FILL, \
            "the Update button does not read Aktuell"
        subprocess.run([args.close_window, wid], env=x.env, check=True)
        assert launcher.wait(STEP_LIMIT) == 0, run.log_text("client")
        server.terminate()
        assert server.wait(STEP_LIMIT) is not None
        check_local_game(run, command, home, shell_dir)
    print("installed package: prompt, hello, files in", data, "and no update text; a local "
          "game of its own on a free game port, ended with the window")
    for d in (home, shell_dir):
        shutil.rmtree(d)

    with Run(args.artifacts, "package-page", budget=120) as run:
        check_served_page(run, args.server)
    print("installed package: the server serves the installed page from", PAGE_DIR)
    with Run(args.artifacts, "package-service", budget=120) as run:
        check_service(run)


if __name__ == "__main__":
    main()
