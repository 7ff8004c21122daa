#!/usr/bin/env python3
"""scripts/play as a player runs it, from a build tree made before: with nothing on the game port
it serves a game with computer players to the client it opens and stops serving when the window
closes; with a game server there the client joins that one and no second server starts; with
another program there (a plain web server) it says what it found, opens no client and fails."""
import http.server
import os
import socket
import subprocess
import threading

from xsession import (GAME_PORT, START_LIMIT, STEP_LIMIT, Run, enter_name, hello_acked,
                      parse_args, start_server, wait_for, wait_lobby)


def play(run, source, build, label):
    env = dict(run.x.env, TALUVO_PLAY_BUILD=build)
    return run.start(label, [os.path.join(source, "scripts", "play")], cwd=source, env=env)


def refused(port=GAME_PORT):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except OSError:
        return True


def own_server_game(run, args, name):
    """Nothing listens: the client comes up and a server that answers it with computer players;
    closing the window ends both."""
    assert refused(), "the game port is taken before the run"
    proc = play(run, args.source, args.build, "play-alone")
    wid = run.x.window()
    enter_name(run.x, wid, name)
    wait_lobby(run.x, wid)
    with socket.create_connection(("127.0.0.1", GAME_PORT), timeout=STEP_LIMIT) as peer:
        peer.sendall(b'{"type": "hello", "name": "", "token": null}\n')
        seen = b""
        while b'"names"' not in seen:
            chunk = peer.recv(65536)
            assert chunk, f"the local server closed the watcher: {seen!r}"
            seen += chunk
    assert b'"Bot 1"' in seen, f"no computer players at the local table: {seen[:400]!r}"
    subprocess.run([args.close_window, wid], env=run.x.env, check=True)
    assert proc.wait(STEP_LIMIT) == 0, run.log_text("play-alone")
    assert refused(), "the server scripts/play started still listens"


def joins_running_server(run, args, name):
    server, log = start_server(run, args.server)
    proc = play(run, args.source, args.build, "play-join")
    wid = run.x.window()
    enter_name(run.x, wid, name)
    hello_acked(log, '{"type": "hello", "name": "%s", "token": null}' % name)
    subprocess.run([args.close_window, wid], env=run.x.env, check=True)
    assert proc.wait(STEP_LIMIT) == 0, run.log_text("play-join")
    assert server.poll() is None, "the running server ended with the client"
    server.terminate()
    server.wait(STEP_LIMIT)


class Quiet(http.server.BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass


def refuses_other_program(run, args):
    web = http.server.ThreadingHTTPServer(("127.0.0.1", GAME_PORT), Quiet)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    try:
        proc = play(run, args.source, args.build, "play-other")
        status = proc.wait(START_LIMIT)
        said = run.log_text("play-other")
        assert status == 1, f"scripts/play ended with {status}: {said!r}"
        # A line that is no request gets the error page alone, as HTTP/0.9 answered.
        assert "something else listens on 127.0.0.1:5000" in said and "<!DOCTYPE HTML>" in said, \
            f"it does not say what it found: {said!r}"
        assert not run.x.windows(), "a client was opened for another program"
    finally:
        web.shutdown()
        web.server_close()


def main():
    args = parse_args(__doc__, "--source", "--build", "--server", "--close-window")
    # The client keeps its name and token files in the repository root, where scripts/play runs
    # it: whatever a player left there stays as it was.
    names = ("player_name.txt", "player_token.txt")
    kept = {}

    def forget():
        for n in names:
            path = os.path.join(args.source, n)
            if os.path.exists(path):
                os.remove(path)
    for n in names:
        path = os.path.join(args.source, n)
        if os.path.exists(path):
            with open(path, "rb") as f:
                kept[n] = f.read()
    try:
        with Run(args.artifacts, "play", budget=240) as run:
            forget()
            refuses_other_program(run, args)
            joins_running_server(run, args, "Spieler")
            forget()
            own_server_game(run, args, "Gast")
    finally:
        forget()
        for n, content in kept.items():
            with open(os.path.join(args.source, n), "wb") as f:
                f.write(content)
    print("e2e play: a game of its own, a running server joined, another program refused")


if __name__ == "__main__":
    main()
