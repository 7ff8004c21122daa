#!/usr/bin/env python3
"""The self-update end to end: a client built against a loopback update host (its CA and a
minisign key made for this run) is offered a signed build of a newer version made with
scripts/release; a click on Update puts the new executable in place and starts it, and the new
run shows that it is the offered version."""
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from xsession import (START_LIMIT, STATUS_CURRENT_START, STATUS_FAILED_START,  # noqa: E402
                      STEP_LIMIT, UPDATE_CURRENT_FILL, UPDATE_FILL, YELLOW, LinePeer, Run,
                      inside, parse_args, update_button, wait_for)

UPDATE_PORT = 5443
OLD, NEW = "0.0.14", "0.0.15"


def build_client(args, tree, version, pubkey, ca_file, log):
    """Configures the client with the test's built-in settings and builds it."""
    subprocess.run(
        ["cmake", "-S", args.source, "-B", tree, "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", f"-DCMAKE_CXX_COMPILER={args.cxx}",
         f"-DCMAKE_C_COMPILER={args.cc}", "-DTALUVO_BUILD_TESTS=OFF", "-DTALUVO_BUILD_BENCH=OFF",
         "-DTALUVO_FOLDERS=common;net;view;update;client", "-DTALUVO_SERVER_HOST=127.0.0.1",
         f"-DTALUVO_UPDATE_BASE_URL=https://localhost:{UPDATE_PORT}",
         f"-DTALUVO_UPDATE_PUBKEY={pubkey}", f"-DTALUVO_UPDATE_CA_FILE={ca_file}",
         f"-DTALUVO_VERSION={version}"], check=True, stdout=log, stderr=log)
    subprocess.run(["cmake", "--build", tree, "--target", "taluvo", "-j", "2"], check=True,
                   stdout=log, stderr=log)
    return os.path.join(tree, "client", "taluvo")


def fresh_keys(build):
    """A new CA directory and minisign key pair for a run, at fixed paths under `build` because
    the clients are built with them; returns (pki, keys, public key line)."""
    pki = os.path.join(build, "pki")
    keys = os.path.join(build, "keys")
    for d in (pki, keys):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/test.pub", "-s", f"{keys}/test.sec"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(f"{keys}/test.pub") as f:
        return pki, keys, f.read().splitlines()[1]


def start_update_host(run, source, root, pki, port):
    """The loopback HTTPS host serving `root`, waited for until it listens."""
    host = run.start("update_host", [
        "python3", os.path.join(source, "tests", "update", "https_host.py"), "--root",
        root, "--pki", pki, "--port", str(port)], stdin=subprocess.PIPE)
    assert wait_for(lambda: run.log_text("update_host").endswith("\n") or host.poll() is not None,
                    START_LIMIT) and host.poll() is None, "update host did not start"
    return host


def signed_for(build_zip):
    """The trusted comment of the executable's signature in a release archive."""
    with zipfile.ZipFile(build_zip) as z:
        sig = next(n for n in z.namelist() if n.endswith(".exe.minisig"))
        lines = z.read(sig).decode().splitlines()
    return lines[2].removeprefix("trusted comment: ")


def button_fill(x, wid):
    """A pixel of the Update button's fill right of its label."""
    return x.pixel_now(wid, *inside(update_button(), 100, 16))


def main():
    # --build: a directory kept between runs.
    args = parse_args(__doc__, "--source", "--build", "--cxx", "--cc", "--close-window")
    os.makedirs(args.build, exist_ok=True)

    pki, keys, pubkey = fresh_keys(args.build)

    work = tempfile.mkdtemp(prefix="taluvo_e2e_update_")
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "taluvo"))
    peer = None
    new_pid = None
    try:
        with Run(args.artifacts, "update", budget=1440) as run:
            x = run.x
            host = start_update_host(run, args.source, root, pki, UPDATE_PORT)
            with open(run.path("build.log"), "w") as log:
                tree = os.path.join(args.build, "tree")
                new_build = os.path.join(work, "new_build")
                shutil.copy2(build_client(args, tree, NEW, pubkey, f"{pki}/ca.pem", log), new_build)
                install_dir = os.path.join(work, "install")
                os.makedirs(install_dir)
                installed = os.path.join(install_dir, "taluvo")
                shutil.copy2(build_client(args, tree, OLD, pubkey, f"{pki}/ca.pem", log), installed)
            subprocess.run([os.path.join(args.source, "scripts", "release"), "--exe", new_build,
                            "--version", NEW, "--key", f"{keys}/test.sec", "--out",
                            os.path.join(root, "taluvo"), "--notes", "e2e"], check=True)
            machine = {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine().lower(),
                                                                  platform.machine().lower())
            comment = signed_for(os.path.join(root, "taluvo", "build.zip"))
            assert comment == f"taluvo version {NEW} linux-{machine}", comment

            run_dir = os.path.join(work, "run")
            tmp_dir = os.path.join(work, "tmp")
            os.makedirs(run_dir)
            os.makedirs(tmp_dir)
            with open(os.path.join(run_dir, "player_name.txt"), "w") as f:
                f.write("Tester")

            peer = LinePeer()
            client = run.start("client", [installed], cwd=run_dir, env=dict(x.env, TMPDIR=tmp_dir))
            peer.accept()
            assert b'"name": "Tester"' in peer.read_line()
            wid = x.window(client.pid)
            assert wait_for(lambda: button_fill(x, wid) == UPDATE_FILL, STEP_LIMIT), "no update offered"
            x.screenshot(wid, os.path.join(args.artifacts, "update_offered.png"))

            x.click(wid, *inside(update_button(), 50, 16))
            old_pid = client.pid
            assert client.wait(STEP_LIMIT) == 0, "the old run did not end with status 0"
            peer.conn.close()

            # The new run: it connects again, from the installed path, and finds nothing newer,
            # which only a build of the offered version can.
            peer.accept()
            assert b'"name": "Tester"' in peer.read_line()
            found = {}

            def new_run():
                for w in x.windows():
                    r = x.run("xdotool", "getwindowpid", w, check=False)
                    if r.returncode == 0 and int(r.stdout.strip()) != old_pid:
                        found["pid"] = int(r.stdout.strip())
                        return True
                return False
            assert wait_for(new_run, START_LIMIT, 0.1), "no window of the new run"
            new_pid = found["pid"]
            wid = x.window(new_pid)
            assert os.path.realpath(f"/proc/{new_pid}/exe") == os.path.realpath(installed)

            def shows_current():
                if button_fill(x, wid) != UPDATE_CURRENT_FILL:
                    return False
                return (YELLOW in x.colours(wid, *STATUS_CURRENT_START) and
                        YELLOW not in x.colours(wid, *STATUS_FAILED_START))
            assert wait_for(shows_current, STEP_LIMIT), "the new run does not show the offered version"
            x.screenshot(wid, os.path.join(args.artifacts, "update_installed.png"))

            with open(installed, "rb") as a, open(new_build, "rb") as b:
                assert a.read() == b.read(), "the installed file is not the new build"
            assert os.access(installed, os.X_OK)
            assert os.listdir(install_dir) == ["taluvo"], os.listdir(install_dir)
            dirs = os.listdir(tmp_dir)
            assert len(dirs) == 1 and dirs[0].startswith("taluvo_update_"), dirs
            assert sorted(os.listdir(os.path.join(tmp_dir, dirs[0]))) == \
                ["client.exe", "client.exe.minisig", "update.zip"]

            subprocess.run([args.close_window, wid], env=x.env, check=True)
            assert wait_for(lambda: not os.path.exists(f"/proc/{new_pid}"), STEP_LIMIT)
            new_pid = None
            host.stdin.close()
    finally:
        # The new run was started by the old one, not by this test.
        if new_pid and os.path.exists(f"/proc/{new_pid}"):
            os.kill(new_pid, 9)
        if peer:
            peer.close()
        shutil.rmtree(work, ignore_errors=True)
    print("e2e update: passed")


if __name__ == "__main__":
    main()
