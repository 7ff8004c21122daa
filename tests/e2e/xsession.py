"""Shared pieces of the whole-program runs: an Xvfb display, the programs a run starts and
their output, the client's window found by its process, pixels read live, the game port, the
server's traffic log. A run that fails leaves everything it saw in its artifacts folder."""
import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

GAME_PORT = 5000

# ---- the client's window as the tests see it: every position they click or probe ----
# The layout follows the window size; 1024 x 768 is the size a client starts with.
WIDTH, HEIGHT = 1024, 768
BG = (30, 30, 40)
YELLOW = (240, 210, 90)
READY_FILL, READY_OK_FILL = (120, 120, 70), (90, 140, 90)
UPDATE_FILL, UPDATE_CURRENT_FILL = (90, 120, 170), (80, 80, 80)
CARD_FILL = (80, 140, 90)
MENU_BUTTON_FILL = (60, 70, 80)
PROMPT_BOX_FILL = (50, 50, 60)


def ready_button(width=WIDTH):
    """x, y, w, h of the Ready ("Bereit") button."""
    return (width - 140, 15, 110, 32)


def update_button(width=WIDTH):
    return (width - 140, 55, 110, 32)


def hand_card(slot, height=HEIGHT):
    """x, y, w, h of the card in hand slot `slot` (0 is the leftmost, the lowest card)."""
    return (150 + 72 * slot, height - 150, 68, 54)


MENU_BUTTONS = {  # label: x, y, w, h; the F3 menu's buttons stand still at every size
    "Reset Spiel": (136, 150, 180, 32),
    "800 x 600": (136, 200, 180, 32),
    "1024 x 768": (136, 240, 180, 32),
    "1280 x 720": (136, 280, 180, 32),
    "Name aendern": (340, 150, 180, 32),
    "Token loeschen": (340, 200, 180, 32),
}


def inside(rect, dx=10, dy=10):
    """A point `dx`, `dy` into a rectangle, clear of its rounded corner and outline."""
    return (rect[0] + dx, rect[1] + dy)


def fill_of(rect):
    """A pixel of a button's fill at its left, beside the label."""
    return (rect[0] + 3, rect[1] + 16)


def card_fill(slot, height=HEIGHT):
    """A pixel of the card fill in hand slot `slot`, clear of its number and marks."""
    x, y, _, _ = hand_card(slot, height)
    return (x + 60, y + 48)


# A pixel of the "800 x 600" button right of its label: the menu is drawn, so it takes clicks.
MENU_DRAWN_AT = (MENU_BUTTONS["800 x 600"][0] + 170, MENU_BUTTONS["800 x 600"][1] + 16)
# The right end of the name box, past any typed name, and the line of text above it (where the
# retry screen writes too).
PROMPT_BOX = (335, HEIGHT // 2 + 16)
TEXT_LINE = (40, HEIGHT // 2 - 40, 600, 20)
# The update status line under the Update button, right-aligned and up to 340 pixels wide;
# "Keine neuere Version" starts 250 from the right, a failure further left; the version line
# under it. Each as x, y, w, h.
STATUS_LINE = (WIDTH - 340, 95, 340, 18)
STATUS_CURRENT_START = (WIDTH - 250, 95, 16, 18)
STATUS_FAILED_START = (WIDTH - 340, 95, 60, 18)
VERSION_LINE = (WIDTH - 180, 115, 180, 18)
# A spot near the lower left that only the background (or the overlay dimming it) covers.
BARE_SPOT = (5, HEIGHT - 8)
# A cold machine may take a minute to load a program and its fonts; a warm one takes well
# under a second, so these limits only cost time when something is really wrong.
START_LIMIT = 120
STEP_LIMIT = 60

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # The programs a run starts end with it, even when the run itself is killed.
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def parse_args(description, *options):
    """The run's options, each required, with `--artifacts` made if missing."""
    ap = argparse.ArgumentParser(description=description)
    for name in options + ("--artifacts",):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    return args


def wait_for(cond, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


class _Pixels:
    """Reads single pixels straight from the X server: no files, and a window that is gone
    or not mapped gives None instead of an error."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        # Errors (BadWindow, BadMatch) are expected while a window comes and goes.
        self.handler = _X_ERROR_HANDLER(lambda d, e: 0)
        x.XSetErrorHandler(self.handler)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    def region(self, wid, px, py, w, h):
        """The colours of a rectangle, row by row, or None."""
        img = self.x.XGetImage(self.dpy, int(wid), px, py, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        out = []
        for y in range(h):
            for x in range(w):
                v = self.x.XGetPixel(img, x, y)
                out.append(((v >> 16) & 255, (v >> 8) & 255, v & 255))
        self.x.XDestroyImage(img)
        return out

    def get(self, wid, px, py):
        got = self.region(wid, px, py, 1, 1)
        return got[0] if got else None

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None


class Xvfb:
    def __init__(self, log_path=os.devnull, width=1280, height=1024):
        # Xvfb picks a free display itself and reports it, so runs side by side never race
        # for one.
        read_fd, write_fd = os.pipe()
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            stdout=self.log, stderr=subprocess.STDOUT, pass_fds=(write_fd,),
            preexec_fn=_die_with_parent)
        os.close(write_fd)
        number = b""
        end = time.monotonic() + START_LIMIT
        while not number.endswith(b"\n") and time.monotonic() < end:
            if not select.select([read_fd], [], [], 1)[0]:
                continue
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            self.close()
            raise RuntimeError(f"Xvfb reported no display (see {log_path})")
        self.display = f":{number.strip().decode()}"
        self.env = dict(os.environ, DISPLAY=self.display)
        self.pixels = _Pixels(self.display)

    def close(self):
        if getattr(self, "pixels", None):
            self.pixels.close()
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def run(self, *args, timeout=STEP_LIMIT, check=True):
        return subprocess.run(list(args), env=self.env, timeout=timeout, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def windows(self, pid=None, name="Taluvo"):
        """The viewable windows of that name, of that process when one is given."""
        cmd = ["xdotool", "search", "--all", "--onlyvisible"]
        if pid is not None:
            cmd += ["--pid", str(pid)]
        cmd += ["--name", f"^{name}$"]
        return self.run(*cmd, check=False).stdout.split()

    def window(self, pid=None, timeout=START_LIMIT, shown=None, step=0.1):
        """The window a process shows, once it is viewable and has shown a frame.

        A window found is only taken once a frame is seen in it: a program may replace its
        first window during start-up, and input sent before the map is refused by xdotool.
        `shown(wid)` tells a frame; by default the background colour in the top-left corner,
        which every screen of the client has."""
        shown = shown or (lambda wid: self.pixels.get(wid, 2, 2) == BG)
        found = []

        def look():
            if pid is not None and not running(pid):
                raise AssertionError(f"process {pid} ended before it showed a window")
            for wid in self.windows(pid):
                if shown(wid):
                    found.append(wid)
                    return True
            return False
        if not wait_for(look, timeout, step):
            raise AssertionError(f"no viewable window with a frame in {timeout} s")
        return found[0]

    def pixel_now(self, wid, px, py):
        return self.pixels.get(wid, px, py)

    def colours(self, wid, px, py, w, h):
        """The set of colours in a rectangle of a window as shown now."""
        return set(self.pixels.region(wid, px, py, w, h) or ())

    def wait_pixel(self, wid, px, py, colour, timeout=STEP_LIMIT, what="the expected colour"):
        if not wait_for(lambda: self.pixels.get(wid, px, py) == colour, timeout):
            raise AssertionError(f"({px}, {py}) never showed {what} {colour}: "
                                 f"{self.pixels.get(wid, px, py)}")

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


GL_LIBRARY = re.compile(r"/(libGL[A-Za-z]*\.so|libEGL\.so|libOpenGL\.so|libLLVM[-.\w]*\.so|"
                        r"libgallium[-.\w]*\.so|[\w]*_dri\.so|libvulkan\.so)")


def running(pid):
    """Whether a process exists and has not ended (a child not yet waited for lingers)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


def gl_libraries(pid):
    """The GL and software-rendering libraries a process has mapped."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if GL_LIBRARY.search(line)})


def process_status(pid):
    """VmRSS and VmHWM in kB and the thread count of a running process."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "Threads"):
                out[key] = int(value.split()[0])
    return out


class RunTimeout(Exception):
    pass


class Run:
    """One whole-program run: its display and the programs it starts, their output in
    `<artifacts>/<name>/`. When the run fails (an exception, its time budget spent, or a
    SIGTERM) a screenshot of the whole screen, the window tree and the reason are kept
    there too, and the folder is named on stderr."""

    def __init__(self, artifacts, name, budget):
        self.dir = os.path.join(artifacts, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.procs = []
        self.x = None
        self.budget = budget

    def __enter__(self):
        def stop(signum, _frame):
            raise RunTimeout(f"run stopped by signal {signum} (budget {self.budget} s)")
        signal.signal(signal.SIGALRM, stop)
        signal.signal(signal.SIGTERM, stop)
        signal.alarm(self.budget)
        try:
            self.x = Xvfb(self.path("xvfb.log"))
        except BaseException:
            self._restore()
            raise
        return self

    def _restore(self):
        signal.alarm(0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, label, argv, **kwargs):
        """Starts a program with its stdout and stderr in `<label>.log`."""
        log = open(self.path(f"{label}.log"), "ab")
        kwargs.setdefault("env", self.x.env)
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_parent, **kwargs)
        log.close()
        self.procs.append(proc)
        return proc

    def log_text(self, label):
        try:
            with open(self.path(f"{label}.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def __exit__(self, kind, value, tb):
        signal.alarm(0)
        try:
            if kind is not None:
                self._keep_failure(kind, value, tb)
        finally:
            for proc in self.procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            if self.x:
                self.x.close()
            self._restore()
        return False

    def _keep_failure(self, kind, value, tb):
        with open(self.path("failure.txt"), "w") as f:
            f.write("".join(traceback.format_exception(kind, value, tb)))
            for proc in self.procs:
                state = "running" if proc.poll() is None else f"ended with {proc.returncode}"
                f.write(f"\n{' '.join(map(str, proc.args))}: process {proc.pid}, {state}\n")
                if proc.poll() is None:
                    f.write(f"  {process_status(proc.pid)}\n")
        if self.x and self.x.proc.poll() is None:
            for args, out in ((["xwininfo", "-root", "-tree"], "windows.txt"),
                              (["import", "-window", "root", self.path("screen.png")], None)):
                try:
                    r = self.x.run(*args, timeout=20, check=False)
                    if out:
                        with open(self.path(out), "w") as f:
                            f.write(r.stdout + r.stderr)
                except subprocess.TimeoutExpired:
                    pass
        print(f"run failed; its output, screen and window tree are in {self.dir}", file=sys.stderr)


class LinePeer:
    """The server side of one connection, on the game port."""

    def __init__(self, port=GAME_PORT):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.conn = None
        self.buf = b""

    def accept(self, timeout=START_LIMIT):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        return self

    def read_line(self, timeout=STEP_LIMIT):
        self.conn.settimeout(timeout)
        while b"\n" not in self.buf:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError("client closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"

    def rest(self, timeout=STEP_LIMIT):
        """Everything the client still sends until it closes the connection."""
        self.conn.settimeout(timeout)
        while True:
            chunk = self.conn.recv(65536)
            if not chunk:
                rest, self.buf = self.buf, b""
                return rest
            self.buf += chunk

    def send(self, data):
        self.conn.sendall(data if isinstance(data, bytes) else data.encode())

    def close(self):
        for s in (self.conn, self.listener):
            if s:
                s.close()


ENTRY = re.compile(r"^(\d+) ([<>!]) (.*)$")


class ServerLog:
    """The reference server's traffic log: `<conn> < <line>` received, `<conn> > <line>` sent."""

    def __init__(self, path):
        self.path = path

    def entries(self):
        out = []
        try:
            with open(self.path, "rb") as f:
                for raw in f.read().split(b"\n"):
                    m = ENTRY.match(raw.decode("utf-8", "replace"))
                    if m:
                        out.append((int(m.group(1)), m.group(2), m.group(3)))
        except FileNotFoundError:
            pass
        return out

    def wait(self, pred, timeout=STEP_LIMIT):
        found = []

        def look():
            hits = [e for e in self.entries() if pred(e)]
            if hits:
                found.append(hits)
            return bool(hits)
        if not wait_for(look, timeout, 0.05):
            raise AssertionError("log never showed the expected entry")
        return found[0]

    def client_lines(self, conn):
        return [text for c, d, text in self.entries() if c == conn and d == "<"]

    def states_to(self, conn):
        out = []
        for c, d, text in self.entries():
            if c == conn and d == ">":
                msg = json.loads(text)
                if msg.get("type") == "state":
                    out.append(msg)
        return out


def client_argv(client, wine_run=None):
    """How a run starts the client: the program itself, or a Windows build through the wine
    wrapper (tests/windows/wine-run)."""
    return [wine_run, client] if wine_run else [client]


def enter_name(x, wid, name):
    """Types `name` into the name prompt once it shows, and accepts it."""
    x.wait_pixel(wid, *PROMPT_BOX, PROMPT_BOX_FILL, what="the name prompt")
    x.type(wid, name)
    x.key(wid, "Return")


def wait_lobby(x, wid):
    x.wait_pixel(wid, *fill_of(ready_button()), READY_FILL, what="the lobby's Ready button")


def hello_acked(log, hello):
    """The connection that said `hello`, once the server has acknowledged it."""
    conn = log.wait(lambda e: e[1] == "<" and e[2] == hello)[0][0]
    log.wait(lambda e: e[0] == conn and e[1] == ">" and '"type": "ack"' in e[2])
    return conn


def play_game(x, wid, log, conn, midgame=None):
    """Clicks "Bereit", then the leftmost hand card each round until the game is over; calls
    `midgame()` once the sixth round's hand shows. Returns the lines the client must have sent,
    hello excepted, in order."""
    x.click(wid, *inside(ready_button()))
    log.wait(lambda e: e[0] == conn and e[2] == '{"type": "ready", "value": true}')
    expected = ['{"type": "ready", "value": true}']
    for rnd in range(10):
        # Wait for this round's state, then click the leftmost card until the play shows.
        states = []

        def round_open():
            states[:] = [s for s in log.states_to(conn) if s.get("game_active") and s.get("hand")
                         and len(s["hand"]) == 10 - rnd]
            return bool(states)
        assert wait_for(round_open, STEP_LIMIT), f"round {rnd + 1} never opened"
        card = min(states[-1]["hand"])
        play = '{"type": "play", "card": %d}' % card
        expected.append(play)

        def played():
            if play in log.client_lines(conn):
                return True
            x.click(wid, *inside(hand_card(0)))
            return False
        assert wait_for(played, STEP_LIMIT, 0.4), f"round {rnd + 1}: no play of {card}"
        if rnd == 4:
            # The next round's hand, one card shorter, is on the screen.
            x.wait_pixel(wid, *card_fill(9 - rnd), BG, what="a hand of five")
            x.wait_pixel(wid, *card_fill(8 - rnd), CARD_FILL, what="a hand of five")
            if midgame:
                midgame()
    log.wait(lambda e: e[0] == conn and e[1] == ">" and '"type": "game_over"' in e[2])
    return expected


def open_menu(x, wid):
    x.key(wid, "F3")
    x.wait_pixel(wid, *MENU_DRAWN_AT, MENU_BUTTON_FILL, what="the menu")


def click_menu(x, wid, label):
    x.click(wid, *inside(MENU_BUTTONS[label], 20))


def window_size(x, wid):
    """The window's size as "WxH", as the X server has it."""
    out = x.run("xdotool", "getwindowgeometry", wid).stdout
    m = re.search(r"Geometry: (\d+x\d+)", out)
    return m.group(1) if m else out


def resize_by_menu(x, wid, label, size):
    """Picks a window size in the F3 menu and waits until the window has it."""
    open_menu(x, wid)
    click_menu(x, wid, label)
    if not wait_for(lambda: window_size(x, wid) == size, STEP_LIMIT):
        raise AssertionError(f"the window never became {size}: {window_size(x, wid)}")


def start_server(run, server, seed=1234, bots=2, bot_delay_ms=100):
    """The reference server on the game port with computer players and its traffic log;
    returns the process and the log once it listens."""
    log = ServerLog(run.path("traffic.log"))
    proc = run.start("server", [server, "--host", "127.0.0.1", "--port", str(GAME_PORT),
                                "--bots", str(bots), "--seed", str(seed), "--bot-delay-ms",
                                str(bot_delay_ms), "--log", log.path])
    if not wait_for(lambda: "listening" in run.log_text("server") or proc.poll() is not None,
                    START_LIMIT) or proc.poll() is not None:
        raise AssertionError(f"server did not start: {run.log_text('server')!r}")
    return proc, log
