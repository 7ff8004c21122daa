#!/usr/bin/env python3
"""The self-update of the Windows build under wine: an installed taluvo.exe, built against a
loopback update host (its CA and a minisign key made for this run), plays against the Linux
taluvo-server and is offered a signed taluvo.exe of a newer version made with scripts/release.
A click on Update puts the new file in place of the running one (which Windows only lets move
aside, to ".bak"), starts it, and the new run shows that it is the offered version."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from update_test import (NEW, OLD, button_fill, fresh_keys, signed_for,  # noqa: E402
                         start_update_host)
from xsession import (START_LIMIT, STATUS_CURRENT_START, STATUS_FAILED_START,  # noqa: E402
                      STEP_LIMIT, UPDATE_CURRENT_FILL, UPDATE_FILL, VERSION_LINE, YELLOW, Run,
                      client_argv, inside, parse_args, running, start_server, update_button,
                      wait_for)

# Not the Linux run's port: the two trees' runs may overlap. The clients are built with it.
UPDATE_PORT = 5444
# wine's first start in a fresh prefix sets the prefix up, which takes minutes on a busy machine.
WINE_START_LIMIT = 300


def wine_prefix(args):
    """The prefix tests/windows/wine-run uses."""
    return os.environ.get("WINEPREFIX") or os.path.join(args.source, "build-windows", "wineprefix")


def windows_name(path):
    """A Unix path as the Windows program names it: wine maps the root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_name(prefix, name):
    """The Unix path of a Windows path, through the prefix's drive links."""
    drive, rest = name[0].lower(), name[2:].replace("\\", "/").lstrip("/")
    return os.path.join(os.path.realpath(os.path.join(prefix, "dosdevices", f"{drive}:")), rest)


def build_client(args, tree, version, pubkey, ca_file, log):
    """Cross-builds taluvo.exe with the test's built-in settings."""
    launcher = []
    if shutil.which("ccache"):
        launcher = ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    subprocess.run(
        ["cmake", "-S", args.source, "-B", tree, "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}", f"-DTALUVO_WINDOWS_DEPS={args.deps}",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTALUVO_BUILD_TESTS=OFF",
         "-DTALUVO_FOLDERS=common;net;view;update;client", "-DTALUVO_SERVER_HOST=127.0.0.1",
         f"-DTALUVO_UPDATE_BASE_URL=https://localhost:{UPDATE_PORT}",
         f"-DTALUVO_UPDATE_PUBKEY={pubkey}", f"-DTALUVO_UPDATE_CA_FILE={ca_file}",
         f"-DTALUVO_VERSION={version}", *launcher], check=True, stdout=log, stderr=log)
    subprocess.run(["nice", "cmake", "--build", tree, "--target", "taluvo", "-j", "2"],
                   check=True, stdout=log, stderr=log)
    return os.path.join(tree, "client", "taluvo.exe")


def main():
    # --build: a directory kept between runs.
    args = parse_args(__doc__, "--source", "--build", "--toolchain", "--deps", "--wine-run",
                      "--server", "--close-window")
    for program in (args.wine_run, args.server, args.close_window):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"{program} is missing: build the Linux tree's taluvo-server and "
                             "close_window first")
    os.makedirs(args.build, exist_ok=True)
    prefix = wine_prefix(args)

    pki, keys, pubkey = fresh_keys(args.build)

    work = tempfile.mkdtemp(prefix="taluvo_e2e_windows_update_")
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "taluvo"))
    new_pid = None
    temp, before = None, set()
    try:
        with Run(args.artifacts, "windows_update", budget=2340) as run:
            x = run.x
            host = start_update_host(run, args.source, root, pki, UPDATE_PORT)
            with open(run.path("build.log"), "w") as log:
                tree = os.path.join(args.build, "tree")
                ca = windows_name(f"{pki}/ca.pem")
                new_build = os.path.join(work, "new_build.exe")
                shutil.copy2(build_client(args, tree, NEW, pubkey, ca, log), new_build)
                old_build = os.path.join(work, "old_build.exe")
                shutil.copy2(build_client(args, tree, OLD, pubkey, ca, log), old_build)
            install_dir = os.path.join(work, "install")
            os.makedirs(install_dir)
            installed = os.path.join(install_dir, "taluvo.exe")
            shutil.copy2(old_build, installed)
            subprocess.run([os.path.join(args.source, "scripts", "release"), "--exe", new_build,
                            "--version", NEW, "--key", f"{keys}/test.sec", "--out",
                            os.path.join(root, "taluvo"), "--notes", "e2e"], check=True,
                           stdout=subprocess.DEVNULL)
            comment = signed_for(os.path.join(root, "taluvo", "build.zip"))
            assert comment == f"taluvo version {NEW} windows-x86_64", comment

            # Where the install makes its update directory: the Windows user's temporary folder.
            temp_name = subprocess.run([args.wine_run, "cmd", "/c", "echo %TEMP%"], env=x.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True, timeout=WINE_START_LIMIT, check=True).stdout
            temp = unix_name(prefix, temp_name.strip())
            before = set(glob.glob(os.path.join(temp, "taluvo_update_*")))

            run_dir = os.path.join(work, "run")
            os.makedirs(run_dir)
            with open(os.path.join(run_dir, "player_name.txt"), "w") as f:
                f.write("Tester")
            _, log = start_server(run, args.server)
            hello = '{"type": "hello", "name": "Tester", "token": null}'
            client = run.start("client", client_argv(installed, args.wine_run), cwd=run_dir)
            assert wait_for(lambda: x.windows(client.pid), WINE_START_LIMIT, 0.05), \
                "taluvo.exe never mapped a window"
            wid = x.window(client.pid, timeout=STEP_LIMIT)
            first = log.wait(lambda e: e[1] == "<" and e[2] == hello)[0][0]
            assert wait_for(lambda: button_fill(x, wid) == UPDATE_FILL, STEP_LIMIT), \
                "no update offered"
            old_version = x.pixels.region(wid, *VERSION_LINE)
            x.screenshot(wid, os.path.join(args.artifacts, "windows_update_offered.png"))

            x.click(wid, *inside(update_button(), 50, 16))
            old_pid = client.pid
            assert client.wait(STEP_LIMIT) == 0, f"the old run ended with {client.returncode}"
            log.wait(lambda e: e[0] == first and e[2] == "closed")

            # The new run: started by the old one in the same working directory, it connects
            # again and finds nothing newer, which only a build of the offered version can.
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
            assert wait_for(shows_current, STEP_LIMIT), "the new run does not show the offered version"
            # "Version: 0.0.15" where the old run showed "Version: 0.0.14": the same text up to
            # the last digit, so the line is drawn, but not the same line.
            new_version = x.pixels.region(wid, *VERSION_LINE)
            assert YELLOW in set(new_version) and new_version != old_version
            x.screenshot(wid, os.path.join(args.artifacts, "windows_update_installed.png"))

            # The new file is in place; the old one, running while it was moved, stays as the
            # backup until the next install.
            with open(installed, "rb") as a, open(new_build, "rb") as b:
                assert a.read() == b.read(), "the installed file is not the new build"
            with open(installed + ".bak", "rb") as a, open(old_build, "rb") as b:
                assert a.read() == b.read(), "the backup is not the old build"
            assert sorted(os.listdir(install_dir)) == ["taluvo.exe", "taluvo.exe.bak"], \
                os.listdir(install_dir)
            made = sorted(set(glob.glob(os.path.join(temp, "taluvo_update_*"))) - before)
            assert len(made) == 1, made
            assert sorted(os.listdir(made[0])) == ["client.exe", "client.exe.minisig", "update.zip"]

            subprocess.run([args.close_window, wid], env=x.env, check=True)
            assert wait_for(lambda: not running(new_pid), STEP_LIMIT), "the new run did not end"
            log.wait(lambda e: e[0] == second and e[2] == "closed")
            new_pid = None
            host.stdin.close()
    finally:
        # The new run was started by the old one, not by this test.
        if new_pid and running(new_pid):
            os.kill(new_pid, 9)
        # The update directories this run's install made in wine's temporary folder.
        made = set(glob.glob(os.path.join(temp, "taluvo_update_*"))) - before if temp else set()
        for d in [work, *made]:
            shutil.rmtree(d, ignore_errors=True)
    print("e2e windows update: passed")


if __name__ == "__main__":
    main()
