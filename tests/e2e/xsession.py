"""Shared pieces of the whole-program tests: an Xvfb display, the game port, screenshots."""
import os
import socket
import subprocess
import time

GAME_PORT = 5000


class Xvfb:
    def __init__(self, width=1280, height=1024):
        self.proc = None
        for n in range(90, 140):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.env = dict(os.environ, DISPLAY=f":{n}")
            if wait_for(lambda: proc.poll() is not None or subprocess.run(
                    ["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0, 10) and proc.poll() is None:
                self.proc = proc
                return
            proc.kill()
        raise RuntimeError("no free X display")

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(5)

    def run(self, *args, timeout=15, check=True):
        return subprocess.run(list(args), env=self.env, timeout=timeout, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def window_id(self, name="Taluvo", timeout=15):
        found = []

        def look():
            r = self.run("xdotool", "search", "--name", f"^{name}$", check=False)
            ids = r.stdout.split()
            if ids:
                found.append(ids[-1])
            return bool(ids)
        if not wait_for(look, timeout):
            raise AssertionError("window did not appear")
        wid = found[-1]
        # Input sent before the window is mapped is refused by xdotool.
        if not wait_for(lambda: "IsViewable" in self.run("xwininfo", "-id", wid, check=False).stdout, timeout):
            raise AssertionError("window never became viewable")
        return wid

    def click(self, wid, x, y):
        self.run("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1")

    def key(self, wid, *keys):
        self.run("xdotool", "key", "--window", wid, *keys)

    def type(self, wid, text):
        self.run("xdotool", "type", "--window", wid, "--delay", "40", text)

    def screenshot(self, wid, path):
        self.run("import", "-window", wid, path)
        return path

    def pixel(self, png, x, y):
        r = subprocess.run(["convert", png, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                            f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                           check=True, stdout=subprocess.PIPE, text=True)
        return tuple(int(v) for v in r.stdout.strip().split(","))


def wait_for(cond, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


class LinePeer:
    """The server side of one connection, on the game port."""

    def __init__(self, port=GAME_PORT):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.conn = None
        self.buf = b""

    def accept(self, timeout=20):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        return self

    def read_line(self, timeout=10):
        self.conn.settimeout(timeout)
        while b"\n" not in self.buf:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError("client closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"

    def nothing_arrives(self, seconds):
        self.conn.settimeout(seconds)
        try:
            chunk = self.conn.recv(65536)
        except socket.timeout:
            return True
        self.buf += chunk
        return False

    def send(self, data):
        self.conn.sendall(data if isinstance(data, bytes) else data.encode())

    def close(self):
        for s in (self.conn, self.listener):
            if s:
                s.close()
