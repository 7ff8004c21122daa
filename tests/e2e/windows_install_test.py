#!/usr/bin/env python3
"""The Windows installer and the self-update of the installed program, under wine in a wine
prefix made afresh for the run. Two builds of taluvo.exe are made with a loopback update host
(its CA and a minisign key made for this run) and packed with scripts/package-windows.

The older one's installer, run silently, puts the program in the user's program folder with a
Start-menu shortcut and an entry in the user's Apps list. The builds are made for this machine,
so the installer carries the game server too and the shortcut runs the local game's launcher.
Started as the shortcut starts it with the Linux taluvo-server on the game port, the launcher
starts no server of its own; the program joins that one, shows its icon and keeps its token in
the data folder. It is offered a signed taluvo.exe of the newer version made with
scripts/release; a click on Update puts the new file in place of the running one in the program
folder (which Windows only lets move aside, to ".bak"), starts it, and the new run shows that it
is the offered version; the launcher ends only when that new run does. With nothing on the game
port the shortcut brings up the installed server with computer players: the program says hello
to it, a computer player's card is laid, and closing the window ends that server. The newer
installer, run over that install, keeps the player's files, and the silent uninstall removes the
programs, the shortcut and the Apps entry but not the player's files."""
import glob
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(__file__))
from update_test import (NEW, OLD, button_fill, fresh_keys, signed_for,  # noqa: E402
                         start_update_host)
from xsession import (GAME_PORT, START_LIMIT, STATUS_CURRENT_START,  # noqa: E402
                      STATUS_FAILED_START, STEP_LIMIT, UPDATE_CURRENT_FILL, UPDATE_FILL,
                      VERSION_LINE, YELLOW, Run, hand_card, inside, parse_args, ready_button,
                      running, start_server, update_button, wait_for, wait_lobby)

# Not the Linux run's port: the two trees' runs may overlap. The clients are built with it.
UPDATE_PORT = 5444
# wine's first start in a fresh prefix sets the prefix up, which takes minutes on a busy machine.
WINE_START_LIMIT = 300
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Taluvo"


def windows_name(path):
    """A Unix path as the Windows program names it: wine maps the root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_name(prefix, name):
    """The Unix path of a Windows path, through the prefix's drive links."""
    drive, rest = name[0].lower(), name[2:].replace("\\", "/").lstrip("/")
    return os.path.join(os.path.realpath(os.path.join(prefix, "dosdevices", f"{drive}:")), rest)


def build_client(args, tree, version, pubkey, ca_file, log):
    """Cross-builds taluvo.exe with the test's built-in settings; returns it and its icon."""
    launcher = []
    if shutil.which("ccache"):
        launcher = ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    # A tree kept from a run with another library prefix still names that prefix's paths in
    # its cache: configure it afresh (objects whose command lines stay the same are kept). The
    # prefix of the tree's last good configure is noted beside it.
    stamp = os.path.join(tree, "configured-with")
    try:
        with open(stamp) as f:
            fresh = [] if f.read() == args.deps else ["--fresh"]
    except FileNotFoundError:
        fresh = ["--fresh"]
    subprocess.run(
        ["cmake", *fresh, "-S", args.source, "-B", tree, "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}", f"-DTALUVO_WINDOWS_DEPS={args.deps}",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTALUVO_BUILD_TESTS=OFF",
         "-DTALUVO_FOLDERS=common;net;view;update;client", "-DTALUVO_SERVER_HOST=127.0.0.1",
         f"-DTALUVO_UPDATE_BASE_URL=https://localhost:{UPDATE_PORT}",
         f"-DTALUVO_UPDATE_PUBKEY={pubkey}", f"-DTALUVO_UPDATE_CA_FILE={ca_file}",
         f"-DTALUVO_ICON_RENDERER={args.icon_renderer}",
         f"-DTALUVO_VERSION={version}", *launcher], check=True, stdout=log, stderr=log)
    with open(stamp, "w") as f:
        f.write(args.deps)
    subprocess.run(["nice", "cmake", "--build", tree, "--target", "taluvo", "-j", "2"],
                   check=True, stdout=log, stderr=log)
    return (os.path.join(tree, "client", "taluvo.exe"),
            os.path.join(tree, "client", "generated", "taluvo.ico"))


def pe_icons(path):
    """The images of a PE file's first icon group: {(w, h): DIB bytes}."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, dirs + 2 * 8)[0]
    table = opt + opt_size
    for i in range(sections):
        _, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if va <= rsrc_rva < va + max(vsize, rawsize):
            base = rawptr + rsrc_rva - va
            delta = va - rawptr
            break
    else:
        return {}

    def entries(off):
        named, ids = struct.unpack_from("<HH", data, base + off + 12)
        for k in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + off + 16 + 8 * k)
            yield name, target

    def leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", data, base + target)
        return data[rva - delta:rva - delta + size]

    types = dict(entries(0))
    icons = {name: leaf(t) for name, t in entries(types[3] & 0x7FFFFFFF)}
    group = leaf(next(entries(types[14] & 0x7FFFFFFF))[1])
    count = struct.unpack_from("<H", group, 4)[0]
    out = {}
    for k in range(count):
        w, h, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * k)
        out[(w or 256, h or 256)] = icons[ident]
    return out


def ico_dibs(path):
    """The images of a .ico as stored: {(w, h): DIB bytes}."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    out = {}
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        out[(w or 256, h or 256)] = data[offset:offset + size]
    return out


def ico_images(path):
    """The images of a .ico of 32-bit images as pixels: {(w, h): [ARGB, ...]}, rows top down."""
    images = {}
    for (w, h), dib in ico_dibs(path).items():
        assert struct.unpack_from("<IiiHH", dib, 0) == (40, w, 2 * h, 1, 32), (w, h)
        rows = []
        for y in range(h - 1, -1, -1):
            rows += struct.unpack_from(f"<{w}I", dib, 40 + y * w * 4)
        images[(w, h)] = rows
    return images


def window_icons(x, wid):
    """The images a window offers the window manager (_NET_WM_ICON): {(w, h): [ARGB, ...]}."""
    out = x.run("xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON", check=False).stdout
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    images = {}
    while len(values) >= 2:
        w, h = values[0], values[1]
        images[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return images


class Wine:
    """wine in the run's own prefix, on the run's display."""

    def __init__(self, wine_run, prefix, env):
        self.wine_run, self.prefix = wine_run, prefix
        self.env = dict(env, WINEPREFIX=prefix)

    def run(self, *argv, check=True):
        return subprocess.run([self.wine_run, *argv], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=WINE_START_LIMIT,
                              check=check)

    def folder(self, variable):
        """The Unix path of a folder the environment names, e.g. LOCALAPPDATA."""
        return unix_name(self.prefix, self.run("cmd", "/c", f"echo %{variable}%").stdout.strip())

    def uninstall_entry(self):
        """The values of the Apps list's entry, or None when there is none."""
        r = self.run("reg", "query", UNINSTALL_KEY, check=False)
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def stop(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, check=False)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def window_pid(x, wid):
    r = x.run("xdotool", "getwindowpid", wid, check=False)
    return int(r.stdout.strip()) if r.returncode == 0 else None


def wine_listeners():
    """Listening TCP sockets of programs under wine (wineserver holds them)."""
    out = subprocess.run(["ss", "-Hltnp"], check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line.split()[3] for line in out.splitlines() if "wineserver" in line]


def game_port_refused():
    try:
        socket.create_connection(("127.0.0.1", GAME_PORT), timeout=2).close()
        return False
    except OSError:
        return True


class Watcher:
    """A connection to the game port that says hello without a name and keeps every message."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", GAME_PORT), timeout=STEP_LIMIT)
        self.sock.sendall(b'{"type": "hello", "name": "", "token": null}\n')
        self.messages = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            *lines, buf = buf.split(b"\n")
            with self.lock:
                self.messages += [json.loads(line) for line in lines if line.strip()]

    def last(self, kind):
        with self.lock:
            found = [m for m in self.messages if m.get("type") == kind]
        return found[-1] if found else None

    def all(self, kind):
        with self.lock:
            return [m for m in self.messages if m.get("type") == kind]

    def close(self):
        self.sock.close()


def stripped_local_game(server_exe, launcher_exe, folder):
    """The local game's two programs as they ship: without symbols, in one folder."""
    os.makedirs(folder, exist_ok=True)
    for exe in (server_exe, launcher_exe):
        subprocess.run(["x86_64-w64-mingw32-strip", "-o",
                        os.path.join(folder, os.path.basename(exe)), exe], check=True)
    return folder


def local_game(run, x, wine, link, prefix):
    """Nothing on the game port: the shortcut's launcher brings up the installed server with
    computer players, the program plays there, and closing its window ends that server."""
    assert game_port_refused(), "the game port is taken before the local game"
    launcher = run.start("local-game", [wine.wine_run, link["target"]],
                         cwd=unix_name(prefix, link["workdir"]), env=wine.env)
    wid = x.window(timeout=WINE_START_LIMIT)
    wait_lobby(x, wid)
    watcher = Watcher()
    try:
        assert wait_for(lambda: watcher.last("state"), STEP_LIMIT), "the local server sent no state"
        names = watcher.last("state")["names"]
        assert "Tester" in names and "Bot 1" in names, names
        x.click(wid, *inside(ready_button()))

        def card_laid():
            # The program plays its leftmost card each time the round is open.
            state = watcher.last("state")
            if state and state.get("game_active"):
                x.click(wid, *inside(hand_card(0)))
            ids = dict(zip(state["seat_ids"], state["names"])) if state else {}
            return any(ids.get(e.get("player_id"), "").startswith("Bot ")
                       for m in watcher.all("events") for e in m.get("events", []))
        assert wait_for(card_laid, START_LIMIT, 0.5), "no computer player laid a card"
        x.screenshot(wid, run.path("windows_local_game.png"))
    finally:
        watcher.close()
    subprocess.run([CLOSE_WINDOW, wid], env=x.env, check=True)
    assert launcher.wait(STEP_LIMIT) == 0, run.log_text("local-game")
    assert game_port_refused(), "the local game's server still listens after the window closed"


CLOSE_WINDOW = None


def main():
    # --build: a directory kept between runs.
    global CLOSE_WINDOW
    args = parse_args(__doc__, "--source", "--build", "--toolchain", "--deps", "--wine-run",
                      "--server", "--close-window", "--read-shortcut", "--icon-renderer",
                      "--local-server", "--local-launcher")
    CLOSE_WINDOW = args.close_window
    for program in (args.wine_run, args.server, args.close_window):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"{program} is missing: build the Linux tree's taluvo-server and "
                             "close_window first")
    os.makedirs(args.build, exist_ok=True)
    # A prefix as a new Windows user has it: nothing installed, made by this run's first start.
    prefix = os.path.join(args.build, "wineprefix")
    shutil.rmtree(prefix, ignore_errors=True)

    pki, keys, pubkey = fresh_keys(args.build)

    work = tempfile.mkdtemp(prefix="taluvo_e2e_windows_install_")
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "taluvo"))
    new_pid = None
    wine = None
    try:
        with Run(args.artifacts, "windows_install", budget=2340) as run:
            x = run.x
            wine = Wine(args.wine_run, prefix, x.env)
            host = start_update_host(run, args.source, root, pki, UPDATE_PORT)
            setups = {}
            with open(run.path("build.log"), "w") as log:
                tree = os.path.join(args.build, "tree")
                ca = windows_name(f"{pki}/ca.pem")
                builds = {}
                local_game_dir = stripped_local_game(args.local_server, args.local_launcher,
                                                     os.path.join(work, "local"))
                for version in (NEW, OLD):
                    exe, icon = build_client(args, tree, version, pubkey, ca, log)
                    builds[version] = os.path.join(work, f"{version}.exe")
                    shutil.copy2(exe, builds[version])
                    setups[version] = subprocess.run(
                        [os.path.join(args.source, "scripts", "package-windows"), "--exe",
                         builds[version], "--icon", icon, "--version", version, "--out", work,
                         "--local", local_game_dir],
                        check=True, stdout=subprocess.PIPE, stderr=log, text=True).stdout.strip()
            assert os.path.basename(setups[OLD]) == f"taluvo-setup-{OLD}.exe", setups[OLD]
            # The program and its installer carry every image of the icon as drawn.
            drawn = ico_dibs(icon)
            assert sorted(drawn)[0] == (16, 16) and len(drawn) > 3, sorted(drawn)
            for name in (builds[OLD], setups[OLD]):
                assert pe_icons(name) == drawn, f"{name} does not carry the icon"
            subprocess.run([os.path.join(args.source, "scripts", "release"), "--exe",
                            builds[NEW], "--version", NEW, "--key", f"{keys}/test.sec", "--out",
                            os.path.join(root, "taluvo"), "--notes", "e2e"], check=True,
                           stdout=subprocess.DEVNULL)
            comment = signed_for(os.path.join(root, "taluvo", "build.zip"))
            assert comment == f"taluvo version {NEW} windows-x86_64", comment

            # ---- the silent install ----
            local = wine.folder("LOCALAPPDATA")
            program_dir = os.path.join(local, "Programs", "Taluvo")
            data_dir = os.path.join(local, "Taluvo")
            shortcut = os.path.join(wine.folder("APPDATA"), "Microsoft", "Windows", "Start Menu",
                                    "Programs", "Taluvo.lnk")
            assert not os.path.exists(program_dir), "the fresh prefix holds the program already"
            wine.run(windows_name(setups[OLD]), "/S")
            installed = os.path.join(program_dir, "taluvo.exe")
            assert read(installed) == read(builds[OLD]), "the installed program is not the build"
            programs = ["taluvo-local.exe", "taluvo-server.exe", "taluvo.exe", "uninstall.exe"]
            assert sorted(os.listdir(program_dir)) == programs, os.listdir(program_dir)
            for name in ("taluvo-local.exe", "taluvo-server.exe"):
                assert read(os.path.join(program_dir, name)) == \
                    read(os.path.join(local_game_dir, name))
            entry = wine.uninstall_entry()
            assert entry is not None, "no entry in the Apps list"
            local_name = wine.run("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip()
            program_name = local_name + r"\Programs\Taluvo"
            expected = {"DisplayName": "Taluvo", "DisplayVersion": OLD,
                        "Publisher": "Taluvo Maintainers",
                        "DisplayIcon": program_name + r"\taluvo.exe,0",
                        "InstallLocation": program_name,
                        "UninstallString": f'"{program_name}\\uninstall.exe"',
                        "QuietUninstallString": f'"{program_name}\\uninstall.exe" /S'}
            for name, value in expected.items():
                assert entry.get(name) == value, (name, entry.get(name), value)
            # The size in KiB: the programs and the uninstaller.
            size_kib = int(entry["EstimatedSize"], 16)
            assert abs(size_kib - sum(os.path.getsize(os.path.join(program_dir, n))
                                      for n in os.listdir(program_dir)) // 1024) <= 2, size_kib

            # ---- the shortcut, and the program started as it starts it ----
            assert os.path.isfile(shortcut), "no Start-menu shortcut"
            lines = wine.run(args.read_shortcut, windows_name(shortcut)).stdout.splitlines()
            link = dict(line.split("=", 1) for line in lines if "=" in line)
            assert link.get("target") == program_name + r"\taluvo-local.exe", link
            assert link.get("workdir") == local_name + r"\Taluvo", link
            assert link.get("arguments") == "", link
            assert link.get("icon") == program_name + r"\taluvo.exe", link
            assert os.path.isdir(data_dir), "the installer made no data folder"

            with open(os.path.join(data_dir, "player_name.txt"), "w") as f:
                f.write("Tester")
            game_server, log = start_server(run, args.server)
            hello = '{"type": "hello", "name": "Tester", "token": null}'
            # The launcher finds this game server and starts the program to join it.
            launcher = run.start("launcher", [args.wine_run, link["target"]],
                                 cwd=unix_name(prefix, link["workdir"]), env=wine.env)
            assert wait_for(lambda: x.windows(), WINE_START_LIMIT, 0.05), \
                "taluvo.exe never mapped a window"
            wid = x.window(timeout=STEP_LIMIT)
            first = log.wait(lambda e: e[1] == "<" and e[2] == hello)[0][0]
            assert not wine_listeners(), f"a second server was started: {wine_listeners()}"
            token_file = os.path.join(data_dir, "player_token.txt")
            assert wait_for(lambda: os.path.isfile(token_file) and read(token_file), STEP_LIMIT), \
                "no token file in the data folder"
            assert sorted(os.listdir(program_dir)) == programs, \
                f"the program folder holds player files: {os.listdir(program_dir)}"

            # The window carries the program's icon: the 32 pixel image as drawn (wine makes
            # the small one it offers beside it by scaling).
            shown = {}
            assert wait_for(lambda: shown.update(window_icons(x, wid)) or shown, STEP_LIMIT), \
                "the window has no icon"
            assert shown.get((32, 32)) == ico_images(icon)[(32, 32)], \
                f"the window's icon ({sorted(shown)}) is not the program's"

            # ---- the update into the program folder ----
            assert wait_for(lambda: button_fill(x, wid) == UPDATE_FILL, STEP_LIMIT), \
                "no update offered"
            old_version = x.pixels.region(wid, *VERSION_LINE)
            x.screenshot(wid, os.path.join(args.artifacts, "windows_update_offered.png"))
            temp = wine.folder("TEMP")
            before = set(glob.glob(os.path.join(temp, "taluvo_update_*")))

            old_pid = window_pid(x, wid)
            assert old_pid, "the program's window names no process"
            x.click(wid, *inside(update_button(), 50, 16))
            assert wait_for(lambda: not running(old_pid), STEP_LIMIT), "the old run did not end"
            log.wait(lambda e: e[0] == first and e[2] == "closed")
            assert launcher.poll() is None, "the launcher ended with the old run, before the new"

            # The new run: started by the old one in the same working directory, it connects
            # again with the saved token and finds nothing newer, which only a build of the
            # offered version can.
            second = log.wait(lambda e: e[0] != first and e[1] == "<" and
                              e[2].startswith('{"type": "hello", "name": "Tester"'),
                              WINE_START_LIMIT)[0][0]
            found = {}

            def new_run():
                for w in x.windows():
                    r = x.run("xdotool", "getwindowpid", w, check=False)
                    if r.returncode == 0 and int(r.stdout.strip()) != old_pid:
                        found["pid"], found["wid"] = int(r.stdout.strip()), w
                        return True
                return False
            assert wait_for(new_run, START_LIMIT, 0.1), "no window of the new run"
            new_pid = found["pid"]
            wid = x.window(new_pid, timeout=STEP_LIMIT)

            def shows_current():
                if button_fill(x, wid) != UPDATE_CURRENT_FILL:
                    return False
                return (YELLOW in x.colours(wid, *STATUS_CURRENT_START) and
                        YELLOW not in x.colours(wid, *STATUS_FAILED_START))
            assert wait_for(shows_current, STEP_LIMIT), \
                "the new run does not show the offered version"
            # "Version: 0.0.15" where the old run showed "Version: 0.0.14": the same text up to
            # the last digit, so the line is drawn, but not the same line.
            new_version = x.pixels.region(wid, *VERSION_LINE)
            assert YELLOW in set(new_version) and new_version != old_version
            x.screenshot(wid, os.path.join(args.artifacts, "windows_update_installed.png"))

            # The new file is in place; the old one, running while it was moved, stays as the
            # backup until the next install.
            assert read(installed) == read(builds[NEW]), "the installed file is not the new build"
            assert read(installed + ".bak") == read(builds[OLD]), "the backup is not the old build"
            assert sorted(os.listdir(program_dir)) == sorted(programs + ["taluvo.exe.bak"]), \
                os.listdir(program_dir)
            made = sorted(set(glob.glob(os.path.join(temp, "taluvo_update_*"))) - before)
            assert len(made) == 1, made
            assert sorted(os.listdir(made[0])) == ["client.exe", "client.exe.minisig", "update.zip"]

            subprocess.run([args.close_window, wid], env=x.env, check=True)
            assert wait_for(lambda: not running(new_pid), STEP_LIMIT), "the new run did not end"
            log.wait(lambda e: e[0] == second and e[2] == "closed")
            new_pid = None
            # The launcher waited for the new run, which the old one started.
            assert launcher.wait(STEP_LIMIT) == 0, run.log_text("launcher")
            host.stdin.close()
            game_server.terminate()
            game_server.wait(STEP_LIMIT)

            # ---- the local game: nothing on the game port ----
            local_game(run, x, wine, link, prefix)

            # ---- the newer installer over the install: the player's files stay ----
            player_files = {n: read(os.path.join(data_dir, n)) for n in os.listdir(data_dir)}
            assert sorted(player_files) == ["player_name.txt", "player_token.txt"], player_files
            wine.run(windows_name(setups[NEW]), "/S")
            assert read(installed) == read(builds[NEW])
            assert wine.uninstall_entry().get("DisplayVersion") == NEW
            assert {n: read(os.path.join(data_dir, n)) for n in os.listdir(data_dir)} == \
                player_files, "the install changed the player's files"

            # ---- the silent uninstall, as the Apps list runs it ----
            # The uninstaller runs a copy of itself from the temporary folder and returns at once.
            quiet = wine.uninstall_entry()["QuietUninstallString"]
            assert quiet.endswith(" /S") and quiet.startswith('"')
            wine.run(quiet[1:quiet.index('"', 1)], "/S")
            assert wait_for(lambda: not os.path.exists(program_dir), WINE_START_LIMIT), \
                f"the program folder is still there: {os.listdir(program_dir)}"
            assert wait_for(lambda: wine.uninstall_entry() is None, STEP_LIMIT), \
                "the Apps list still has the entry"
            assert not os.path.exists(shortcut), "the shortcut is still there"
            assert {n: read(os.path.join(data_dir, n)) for n in os.listdir(data_dir)} == \
                player_files, "the uninstall changed the player's files"
    finally:
        # The new run was started by the old one, not by this test.
        if new_pid and running(new_pid):
            os.kill(new_pid, 9)
        if wine:
            wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("e2e windows install: passed")


if __name__ == "__main__":
    main()
