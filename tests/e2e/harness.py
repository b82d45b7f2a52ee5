"""The harness of the end-to-end tests and the whole-program benchmarks: the
real program on a private Xvfb display, driven with real X input (xdotool),
the local hosts recording what the browser asks for, and where the layout
puts things on the screen. Every wait is on a condition, with a time-out."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ.get("VELNARA_E2E_PROGRAM", "")
HOSTS = os.environ.get("VELNARA_E2E_HOSTS", "")
PAGES = os.environ.get("VELNARA_E2E_PAGES", "")
PORT = int(os.environ.get("VELNARA_E2E_PORT", "0"))
ARTIFACTS = os.environ.get("VELNARA_E2E_ARTIFACTS", tempfile.gettempdir())

MAIN_TITLE = "Velnara TV 3.0"
NOTICE_TITLE = "НОВАЯ ВЕРСИЯ"
# Dialogs are captioned with the application's title, from the executable's name.
APP_TITLE = os.path.basename(PROGRAM).split(".")[0]
APP_TITLE = APP_TITLE[:1] + APP_TITLE[1:].lower()

# Where the layout puts things on the screen.
WINDOW_X, WINDOW_Y = 206, 166
LIST_X = WINDOW_X + 648 + 60
ROW_HEIGHT = 17

# The streaming server the tests' server.txt names: no server listens there,
# the address only has to come back in the player address.
SERVER = "127.0.0.9"


def row_y(row):
    """The screen height of the middle of a row of the list."""
    return WINDOW_Y + row * ROW_HEIGHT + ROW_HEIGHT // 2


def player(number, server=SERVER):
    """The path and query the player host is asked for to play a channel."""
    return f"/flashplay/VEDURizura.swf?src=http://{server}:5021/live/{number}|c03"


def wait_until(condition, timeout=20.0, what="condition", interval=0.02):
    """Polls `condition` until it gives a true value or `timeout` passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Display:
    """A private Xvfb server; the server picks a free display number."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              text=True, timeout=30).stdout

    def visible_windows(self, title):
        """Ids of the mapped windows whose title is exactly `title`."""
        out = self.xdo("search", "--onlyvisible", "--name", "^" + title + "$")
        return [w for w in out.split()]

    def visible_dialogs(self):
        """Ids of the mapped dialogs captioned with the application's title
        (a tooltip window carries that name too)."""
        dialogs = []
        for window in self.visible_windows(APP_TITLE):
            kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=self.env,
                                  capture_output=True, text=True, timeout=30).stdout
            if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
                dialogs.append(window)
        return dialogs

    def click(self, x, y, button=1):
        self.xdo("mousemove", x, y, "click", button)

    def key(self, *keys):
        self.xdo("key", *keys)

    def focus(self, window):
        self.xdo("windowfocus", "--sync", window)

    def pixel(self, x, y):
        """The colour on the screen at (x, y) as "#RRGGBB"."""
        out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                              "txt:-"], env=self.env, capture_output=True, text=True,
                             timeout=30).stdout
        return out.split("#")[-1][:6] if "#" in out else ""

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30, check=True)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Hosts:
    """The local player page host, recording every request line."""

    def __init__(self, workdir):
        self.log = os.path.join(workdir, "requests.log")
        self._read, self._paths = 0, []
        self.process = subprocess.Popen(
            [HOSTS, "--player-port", str(PORT), "--stream-port", "0", "--pages", PAGES,
             "--log", self.log], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("demo hosts did not start: " + line)

    def requests(self):
        """The paths asked of the player host so far, in order."""
        if not os.path.exists(self.log):
            return []
        # Read on from where the last call stopped: a long run makes a long log.
        with open(self.log, "rb") as f:
            f.seek(self._read)
            data = f.read()
        complete = data[:data.rfind(b"\n") + 1]
        self._read += len(complete)
        for line in complete.decode("utf-8", "replace").splitlines():
            if line.startswith("player GET "):
                self._paths.append(line.split(" ", 2)[2])
        return list(self._paths)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class ProgramTest(unittest.TestCase):
    """Each test: a display, a working directory with the channel files, the
    program started there, and everything stopped afterwards."""

    uses_hosts = False
    launcher = ()  # a command the program is started under, such as another user

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velnara-e2e-")
        self.display = Display()
        self.addCleanup(self.display.close)
        self.hosts = None
        if self.uses_hosts:
            self.hosts = Hosts(self.workdir)
            self.addCleanup(self.hosts.close)
        self.program = None
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def write(self, name, data):
        with open(os.path.join(self.workdir, name), "wb") as f:
            f.write(data)

    def start(self, pointer_x=640, pointer_y=600):
        """Puts the pointer where the start-up check will read it, then starts
        the program."""
        self.display.xdo("mousemove", pointer_x, pointer_y)
        self.output = open(os.path.join(self.workdir, "program.log"), "wb")
        self.box_log = os.path.join(self.workdir, "boxes.log")
        env = dict(self.display.env, VELNARA_E2E_BOX_LOG=self.box_log)
        self.program = subprocess.Popen([*self.launcher, PROGRAM], cwd=self.workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        self.addCleanup(self.stop)

    def stop(self):
        if self.program and self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        self.output.close()

    def boxes(self):
        """The dialogs shown so far: (kind, caption, text) each."""
        if not os.path.exists(self.box_log):
            return []
        with open(self.box_log, encoding="utf-8", errors="replace") as f:
            return [tuple(line.rstrip("\n").split("\t", 2)) for line in f]

    def main_window(self, timeout=30):
        return wait_until(lambda: self.display.visible_windows(MAIN_TITLE), timeout,
                          "the main window")[0]

    def dialog(self, timeout=30):
        return wait_until(self.display.visible_dialogs, timeout,
                          "a dialog captioned " + APP_TITLE)[0]

    def dismiss(self, dialog):
        self.display.focus(dialog)
        self.display.key("Return")
        wait_until(lambda: dialog not in self.display.visible_dialogs(), 10,
                   "the dialog to close")

    def assert_notice_never_shown(self):
        self.assertEqual(self.display.visible_windows(NOTICE_TITLE), [])
