"""The harness of the end-to-end tests and the whole-program benchmarks: the
real program on a private Xvfb display, driven with real X input (xdotool),
the local hosts recording what the browser asks for, and where the layout
puts things on the screen. Every wait is on a condition, with a time-out."""

import json
import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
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

# What the empty view says at start-up.
START_NOTICE = "Select a channel in the list to watch it."
# The end of the notice over a channel whose picture is slow to come.
STARTING_NOTICE = ": the channel is starting…"

# Where the layout puts things on the screen.
WINDOW_X, WINDOW_Y = 206, 166
LIST_X = WINDOW_X + 648 + 60
ROW_HEIGHT = 17

# The streaming server the tests' server.txt names: the address only has to
# come back in the player address, and where a test plays streams the demo
# hosts serve them there, on the fixed stream port 5021. A loopback address
# of the build's own (from its hosts' port), so that two builds' tests can
# run at once.
SERVER = f"127.{1 + (PORT >> 8) % 250}.{PORT & 255}.9" if PORT else "127.0.0.9"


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
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(interval)


def descendants(pid, including=False):
    """The process ids below `pid` (and `pid` itself, `including` it), by name."""
    def name(process):
        try:
            with open(f"/proc/{process}/comm") as f:
                return f.read().strip()
        except OSError:
            return None  # gone since
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, todo = {}, [pid]
    if including and (own := name(pid)) is not None:
        found[pid] = own
    while todo:
        current = todo.pop()
        for child, parent in parents.items():
            if parent == current and (child_name := name(child)) is not None:
                found[child] = child_name
                todo.append(child)
    return found


def rss_kib(pid):
    """A process's resident memory, in KiB; None when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def stop_process(process, timeout=10):
    """Asks a process to end, and kills it when it does not in time."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _in_session(session):
    """The live processes of a process session."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    state, _, _, sid = f.read().rsplit(")", 1)[1].split()[:4]
            except OSError:
                continue  # gone since
            if state != "Z" and int(sid) == session:
                found.append(int(entry))
    return found


def mounts_under(folder):
    """The mount points at or below a folder."""
    with open("/proc/self/mountinfo") as f:
        points = {line.split()[4] for line in f}
    return {p for p in points if p == folder or p.startswith(folder.rstrip("/") + "/")}


def start_session_bus(launcher, env, listen=None):
    """A session bus daemon (`dbus-daemon --session`, with the standard
    activatable services) in a process session of its own: what it starts
    for its clients stays in that session, for stop_session_bus. Gives the
    process and the bus's address."""
    daemon = subprocess.Popen(
        [*launcher, "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
         *([f"--address=unix:path={listen}"] if listen else [])],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, start_new_session=True)
    address = daemon.stdout.readline().strip()
    daemon.stdout.close()
    return daemon, address


def stop_session_bus(daemon, runtime_dir, mounts_before, timeout=10):
    """Stops a bus of start_session_bus and what it started on demand (the
    desktop portal, its backends and helpers, an accessibility bus): they
    leave as the bus goes, and are told to when they linger. What they
    mounted under the runtime directory since `mounts_before` (the document
    portal's FUSE folder, by its setuid helper) must be gone too."""
    stop_process(daemon)
    for signal_number in (None, signal.SIGTERM, signal.SIGKILL):
        for pid in _in_session(daemon.pid) if signal_number else []:
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass
        if wait_until_or_none(lambda: not _in_session(daemon.pid), timeout / 3):
            break
    else:
        raise AssertionError(f"the bus's services did not end: {_in_session(daemon.pid)}")
    wait_until(lambda: not mounts_under(runtime_dir) - mounts_before, timeout,
               lambda: f"the bus's services' mounts to go: {mounts_under(runtime_dir)}")


def wait_until_or_none(condition, timeout, interval=0.02):
    """As wait_until, but gives None when the time is up."""
    try:
        return wait_until(condition, timeout, interval=interval)
    except AssertionError:
        return None


def _start_xvfb():
    """Starts a private Xvfb server, which picks a free display number."""
    read_fd, write_fd = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


class Display:
    """A desktop of the test's own:

    "xvfb"            a bare Xvfb server
    "openbox"         openbox on Xvfb, a reparenting X11 window manager
    "mutter"          mutter in X11 mode on Xvfb, the program with client-side
                      decorations (GTK_CSD=1)
    "weston"          weston nested on Xvfb, the program a native Wayland client;
                      with xwayland=True weston also runs Xwayland
    "weston-headless" weston with no output window and no input devices

    `env` is the program's environment; the X tools (xdotool, import) work on
    the Xvfb server below (none for weston-headless)."""

    def __init__(self, desktop="xvfb", xwayland=False, user=None):
        self.desktop = desktop
        self.user = user
        self._processes = []
        self._dirs = []
        # The program's own words in English, whatever the machine's locale,
        # unless a test asks for another language.
        base = dict(os.environ, NO_AT_BRIDGE="1", LANG="C.UTF-8")
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "GTK_CSD", "GDK_BACKEND", "XDG_RUNTIME_DIR",
                     "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            base.pop(name, None)
        self.name = None
        self.x_env = None
        if desktop != "weston-headless":
            process, self.name = _start_xvfb()
            self._processes.append(process)
            self.x_env = dict(base, DISPLAY=self.name, GDK_BACKEND="x11")
            # The letters the tests type, in the keymap from the start: for a
            # key the map lacks, xdotool remaps a spare key for each press and
            # back, and a client that reads the key after the map changed
            # again sees another letter (or none) on a busy machine.
            subprocess.run(["xmodmap", "-e", "keycode 247 = Cyrillic_er Cyrillic_ER",
                            "-e", "keycode 248 = Cyrillic_ie Cyrillic_IE",
                            "-e", "keycode 249 = Cyrillic_em Cyrillic_EM"],
                           env=self.x_env, check=True)
        self.env = dict(self.x_env or base)
        self.xwayland_display = None
        try:
            if desktop == "openbox":
                self._start_window_manager(["openbox", "--sm-disable"])
            elif desktop == "mutter":
                self._start_window_manager(["mutter", "--x11", "--replace", "--sm-disable"])
                self.env["GTK_CSD"] = "1"
            elif desktop in ("weston", "weston-headless"):
                self._start_weston(base, xwayland)
            elif desktop != "xvfb":
                raise ValueError("unknown desktop " + desktop)
        except BaseException:
            self.close()
            raise

    def _spawn(self, argv, env, log):
        out = open(log, "wb") if log else subprocess.DEVNULL
        try:
            process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
        finally:
            if log:
                out.close()  # the child has its own copy
        self._processes.append(process)
        return process

    def _start_window_manager(self, argv):
        process = self._spawn(argv, self.x_env, None)

        def running():
            if process.poll() is not None:
                raise RuntimeError(f"{argv[0]} ended with {process.returncode}")
            return "window id" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.x_env,
                capture_output=True, text=True, timeout=30).stdout
        wait_until(running, 30, argv[0] + " to manage the screen")

    def _start_weston(self, base, xwayland):
        # The runtime directory of the user running weston and its clients.
        runtime = tempfile.mkdtemp(prefix="velnara-xdg-")
        self._dirs.append(runtime)
        socket = "velnara-wayland"
        self.weston_log = os.path.join(runtime, "weston.log")
        backend = "headless-backend.so" if self.desktop == "weston-headless" else "x11-backend.so"
        argv = ["weston", "--backend=" + backend, "--socket=" + socket, "--width=1280",
                "--height=1024", "--use-pixman", "--no-config", "--idle-time=0"]
        if xwayland:
            argv.append("--xwayland")
        env = dict(self.x_env or base, XDG_RUNTIME_DIR=runtime)
        env.pop("GDK_BACKEND", None)
        if self.user:
            # The compositor and its clients run as one user: the socket and the
            # runtime directory are theirs.
            user = pwd.getpwnam(self.user)
            os.chown(runtime, user.pw_uid, user.pw_gid)
            argv = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                    "--clear-groups", "env", "HOME=" + runtime, *argv]
        process = self._spawn(argv, env, self.weston_log)

        def ready():
            if process.poll() is not None:
                raise RuntimeError("weston ended: " + self.weston_text()[-2000:])
            if not os.path.exists(os.path.join(runtime, socket)):
                return False
            if xwayland:
                # "xserver listening on display :N"
                found = re.search(r"listening on display (:\d+)", self.weston_text())
                if not found:
                    return False
                self.xwayland_display = found.group(1)
            return True
        wait_until(ready, 30, "weston")
        # The program shares weston's runtime directory: the web process's
        # sandbox reaches the socket through it.
        self.env = dict(base, WAYLAND_DISPLAY=socket, GDK_BACKEND="wayland",
                        XDG_RUNTIME_DIR=runtime)

    def weston_text(self):
        with open(self.weston_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.x_env, capture_output=True,
                              text=True, timeout=30).stdout

    def xprop(self, window, *names):
        return subprocess.run(["xprop", "-id", str(window), *names], env=self.x_env,
                              capture_output=True, text=True, timeout=30).stdout

    def _window_info(self, window, *fields):
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self.x_env,
                             capture_output=True, text=True, timeout=30).stdout
        return tuple(int(re.search(field + r":\s+(-?\d+)", out).group(1)) for field in fields)

    def client_origin(self, window):
        """The screen position of a window's client area."""
        return self._window_info(window, "Absolute upper-left X", "Absolute upper-left Y")

    def window_size(self, window):
        """The size of a window's client area."""
        return self._window_info(window, "Width", "Height")

    def frame_extents(self, window):
        """_NET_FRAME_EXTENTS: left, right, top, bottom."""
        out = self.xprop(window, "_NET_FRAME_EXTENTS")
        return tuple(int(n) for n in re.findall(r"-?\d+", out.split("=", 1)[-1]))

    def screen_rgb(self):
        """The whole screen as raw RGB bytes, 1280 x 1024."""
        return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                              env=self.x_env, capture_output=True, timeout=60, check=True).stdout

    def longest_white_run(self, top=0, bottom=1024, left=0, right=1280):
        """The longest horizontal run of white pixels in a region of the
        screen: the list's grid lines span its whole width."""
        data, best = self.screen_rgb(), 0
        for y in range(top, bottom):
            row = data[(y * 1280 + left) * 3:(y * 1280 + right) * 3]
            for match in re.finditer(rb"(?:\xff\xff\xff)+", row):
                start = (match.start() + 2) // 3 * 3  # whole pixels only
                best = max(best, (match.end() - start) // 3)
        return best

    def visible_windows(self, title):
        """Ids of the mapped windows whose title is exactly `title`."""
        out = self.xdo("search", "--onlyvisible", "--name", "^" + title + "$")
        return [w for w in out.split()]

    def visible_dialogs(self):
        """Ids of the mapped dialogs captioned with the application's title
        (a tooltip window carries that name too)."""
        dialogs = []
        for window in self.visible_windows(APP_TITLE):
            if "_NET_WM_WINDOW_TYPE_DIALOG" in self.xprop(window, "_NET_WM_WINDOW_TYPE"):
                dialogs.append(window)
        return dialogs

    def point_at(self, x, y):
        """Moves weston's pointer to (x, y): weston moves it by the X
        pointer's motion, so from a corner."""
        self.xdo("mousemove", 0, 0)
        self.xdo("mousemove", x, y)

    def click(self, x, y, button=1):
        self.xdo("mousemove", x, y, "click", button)

    def key(self, *keys):
        self.xdo("key", *keys)

    def focus(self, window):
        self.xdo("windowfocus", "--sync", window)

    def pixel(self, x, y):
        """The colour on the screen at (x, y) as "#RRGGBB"."""
        out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                              "txt:-"], env=self.x_env, capture_output=True, text=True,
                             timeout=30).stdout
        return out.split("#")[-1][:6] if "#" in out else ""

    def region(self, x, y, w, h):
        """The screen's pixels in a rectangle, as RGB bytes."""
        return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                               "-depth", "8", "rgb:-"], env=self.x_env, capture_output=True,
                              timeout=30).stdout

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.x_env, timeout=30, check=True)

    def close(self):
        for process in reversed(self._processes):
            stop_process(process)
        for path in self._dirs:
            shutil.rmtree(path, True)


class Hosts:
    """The local player page host, recording every request line."""

    def __init__(self, workdir, pages=PAGES, args=()):
        self.log = os.path.join(workdir, "requests.log")
        self._read, self._paths = 0, []
        self.process = subprocess.Popen(
            [HOSTS, "--player-port", str(PORT), "--stream-port", "0", "--pages", pages,
             "--log", self.log, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True)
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
        stop_process(self.process)
        self.process.stdout.close()


UNPRIVILEGED = "nobody"


def unprivileged_launch(program, workdir):
    """Root reads everything and the program refuses to run as root: as root,
    the program runs as nobody, from a copy of it in a place nobody can reach
    (the build may stand in a private folder), in a working directory nobody
    can use. Gives the command prefix, the copy's path, the folder to remove
    afterwards and a runtime directory of that user's, for a desktop that has
    none of its own."""
    user = pwd.getpwnam(UNPRIVILEGED)
    os.chmod(workdir, 0o777)
    place = tempfile.mkdtemp(prefix="velnara-program-")
    os.chmod(place, 0o755)
    # The same file name: dialogs take their caption from it; in a bin/
    # folder beside a copy of the build's translations, as installed.
    os.mkdir(os.path.join(place, "bin"), 0o755)
    path = os.path.join(place, "bin", os.path.basename(program))
    shutil.copy2(program, path)
    os.chmod(path, 0o755)
    translations = os.path.join(os.path.dirname(os.path.dirname(program)), "share", "locale")
    if os.path.isdir(translations):
        shutil.copytree(translations, os.path.join(place, "share", "locale"))
        for folder, folders, files in os.walk(os.path.join(place, "share")):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
    runtime = os.path.join(place, "runtime")
    os.mkdir(runtime, 0o700)
    os.chown(runtime, user.pw_uid, user.pw_gid)
    launcher = ("setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                "env", "HOME=" + workdir)
    return launcher, path, place, runtime


# Debian's own interpreter: python3-pyatspi is installed for it.
SYSTEM_PYTHON = "/usr/bin/python3"
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_reader.py")


class AccessibilityBus:
    """A session bus and the AT-SPI bus on it, as a desktop session has them,
    run by the user that runs the program and the screen reader (a session
    bus takes no other user). `env` is what their clients add."""

    def __init__(self, launcher, runtime_dir):
        self._processes = []
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "NO_AT_BRIDGE",
                             "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
        base["XDG_RUNTIME_DIR"] = runtime_dir
        self._launcher = launcher
        self._runtime_dir = runtime_dir
        self._mounts_before = mounts_under(runtime_dir)
        self._daemon = None
        try:
            self._daemon, address = start_session_bus(launcher, base)
            if not address:
                raise RuntimeError("the session bus did not start")
            self.env = {"DBUS_SESSION_BUS_ADDRESS": address, "XDG_RUNTIME_DIR": runtime_dir}
            # The whole environment of a client of the bus (the screen reader).
            self.client_env = dict(base, **self.env)
            self._processes.append(subprocess.Popen(
                [*launcher, "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                env=self.client_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
            wait_until(self._launched, 30, "the accessibility bus")
        except BaseException:
            self.close()
            raise

    def _launched(self):
        if self._processes[-1].poll() is not None:
            raise RuntimeError("at-spi-bus-launcher ended")
        reply = subprocess.run(
            [*self._launcher, "dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.client_env,
            capture_output=True, text=True, timeout=30)
        return reply.returncode == 0 and "string" in reply.stdout

    def close(self):
        for process in reversed(self._processes):
            stop_process(process)
        self._processes = []
        if self._daemon:
            daemon, self._daemon = self._daemon, None
            stop_session_bus(daemon, self._runtime_dir, self._mounts_before)


class ScreenReader:
    """The program as a screen reader reads it (atspi_reader.py), run as the
    bus's user from `place`, a folder that user can read."""

    def __init__(self, bus, launcher, place, pid):
        script = os.path.join(place, os.path.basename(READER))
        shutil.copy2(READER, script)
        os.chmod(script, 0o644)
        self.process = subprocess.Popen(
            [*launcher, SYSTEM_PYTHON, "-B", script], env=bus.client_env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self._read(30) != {"ready": True}:
            raise RuntimeError("the screen reader did not start")
        # The program joins the bus as it starts.
        wait_until(lambda: self.ask("app", pid=pid)["found"], 30,
                   "the program on the accessibility bus")

    def _read(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise AssertionError(f"the screen reader gave no answer within {timeout} s")
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the screen reader ended")
        return json.loads(line)

    def ask(self, op, timeout=30, **args):
        self.process.stdin.write(json.dumps(dict(args, op=op)) + "\n")
        self.process.stdin.flush()
        reply = self._read(timeout)
        if "error" in reply:
            raise AssertionError("the screen reader: " + reply["error"])
        return reply

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        stop_process(self.process, timeout=5)
        self.process.stdout.close()


class ProgramTest(unittest.TestCase):
    """Each test: a display, a working directory with the channel files, the
    program started there, and everything stopped afterwards."""

    uses_hosts = False
    player_page = None  # HTML served at the player's address instead of the demo player
    extra_pages = {}  # more files beside it, by name
    hosts_args = ()
    desktop = "xvfb"
    xwayland = False
    launcher = ()  # a command the program is started under, such as another user
    program_path = PROGRAM
    runtime_dir = None
    accessibility = False  # the program on an AT-SPI bus, read by a screen reader

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velnara-e2e-")
        # The program refuses to run its browser as root.
        self.run_as_unprivileged_user()
        self.display = Display(self.desktop, self.xwayland, UNPRIVILEGED if self.launcher else None)
        self.addCleanup(self.display.close)
        self.hosts = None
        if self.uses_hosts:
            pages = PAGES
            if self.player_page is not None:
                # The demo pages, with another page at the player's address.
                pages = os.path.join(self.workdir, "pages")
                shutil.copytree(PAGES, pages)
                with open(os.path.join(pages, "player.html"), "w", encoding="utf-8") as f:
                    f.write(self.player_page)
                for name, text in self.extra_pages.items():
                    with open(os.path.join(pages, name), "w", encoding="utf-8") as f:
                        f.write(text)
            self.hosts = Hosts(self.workdir, pages, self.hosts_args)
            self.addCleanup(self.hosts.close)
        self.program = None
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.bus = None
        if self.accessibility:
            if not self.runtime_dir:
                self.runtime_dir = tempfile.mkdtemp(prefix="velnara-xdg-")
                self.addCleanup(shutil.rmtree, self.runtime_dir, True)
            self.bus = AccessibilityBus(self.launcher, self.runtime_dir)
            self.addCleanup(self.bus.close)

    def write(self, name, data):
        with open(os.path.join(self.workdir, name), "wb") as f:
            f.write(data)

    def run_as_unprivileged_user(self):
        """As root, the program runs as nobody (see unprivileged_launch)."""
        if self.launcher or os.geteuid() != 0:
            return
        self.launcher, self.program_path, place, self.runtime_dir = unprivileged_launch(
            PROGRAM, self.workdir)
        self.addCleanup(shutil.rmtree, place, True)

    def start(self, pointer_x=640, pointer_y=600, env=None):
        """Puts the pointer where the start-up check will read it, then starts
        the program; `env` adds to its environment."""
        if self.display.x_env:
            self.display.xdo("mousemove", pointer_x, pointer_y)
        self.output = open(os.path.join(self.workdir, "program.log"), "wb")
        self.box_log = os.path.join(self.workdir, "boxes.log")
        # The program's debug trail, printed when the test fails.
        program_env = dict(self.display.env, VELNARA_E2E_BOX_LOG=self.box_log,
                           G_MESSAGES_DEBUG="velnara-tv", **(env or {}))
        if self.bus:
            program_env.pop("NO_AT_BRIDGE", None)
            program_env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.env["DBUS_SESSION_BUS_ADDRESS"]
        if self.runtime_dir and "XDG_RUNTIME_DIR" not in program_env:
            program_env["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.program = subprocess.Popen([*self.launcher, self.program_path], cwd=self.workdir,
                                        env=program_env, stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop)

    def screen_reader(self):
        """A screen reader on the running program's accessibility bus."""
        place = os.path.dirname(self.program_path) if self.launcher else self.workdir
        reader = ScreenReader(self.bus, self.launcher, place, self.program.pid)
        self.addCleanup(reader.close)
        return reader

    def program_log(self):
        with open(os.path.join(self.workdir, "program.log"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def stop(self):
        if self.program:
            stop_process(self.program)
        self.output.close()
        if self._failed():
            lines = self.program_log().splitlines()
            print(f"\n-- the program's last {min(len(lines), 200)} lines of output:",
                  *lines[-200:], sep="\n", file=sys.stderr)

    def _failed(self):
        """Whether this test (or one of its subtests) failed so far."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in result.failures + result.errors)

    def _logged(self):
        if not os.path.exists(self.box_log):
            return []
        with open(self.box_log, encoding="utf-8", errors="replace") as f:
            return [tuple(line.rstrip("\n").split("\t", 2)) for line in f]

    def boxes(self):
        """The dialogs shown so far: (kind, caption, text) each."""
        return [b for b in self._logged() if b[0] != "notice"]

    def failure_notices(self):
        """The notices that tell of a failure: those of a start that takes
        long (a busy machine, a stream just started) left out."""
        return [n for n in self.notices() if not n.endswith(STARTING_NOTICE)]

    def notices(self, with_start=False):
        """The texts shown over the page so far (notices, hints, the banner,
        what is typed), in order; the empty view's words at start-up only
        `with_start`."""
        return [b[2] for b in self._logged()
                if b[0] == "notice" and (with_start or b[2] != START_NOTICE)]

    def main_window(self, timeout=30):
        return wait_until(lambda: self.display.visible_windows(MAIN_TITLE), timeout,
                          "the main window")[0]

    def focused_main_window(self):
        """The main window once it has the focus; its id and its client
        area's origin are kept (self.window, self.x, self.y) for click_row
        and click_page."""
        self.window = self.main_window()
        self.x, self.y = self.display.client_origin(self.window)
        wait_until(lambda: self.display.xdo("getwindowfocus").strip() == self.window, 10,
                   "the focus")
        return self.window

    def click_row(self, row, button=1):
        self.display.click(self.x + 648 + 60, self.y + row * 17 + 8, button)

    def click_page(self):
        self.display.click(self.x + 300, self.y + 200)

    def dialog(self, timeout=30):
        return wait_until(self.display.visible_dialogs, timeout,
                          "a dialog captioned " + APP_TITLE)[0]

    def dismiss(self, dialog):
        self.display.focus(dialog)
        self.display.key("Return")
        wait_until(lambda: dialog not in self.display.visible_dialogs(), 10,
                   "the dialog to close")

    request_timeout = 20  # seconds for a selection's request to arrive

    def observed_requests(self):
        """The requests a test follows: all that the player host was asked."""
        return self.hosts.requests()

    def requests_become(self, expected):
        wait_until(lambda: self.observed_requests() == expected, self.request_timeout,
                   f"requests {expected}, have {self.observed_requests()}")

    def requests_stay(self, expected, seconds=1.5):
        """Nothing more is asked for: a load would reach the host well within
        this window, as the tests show for every selection."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(self.observed_requests(), expected)
            time.sleep(0.05)

    def assert_ok_box_first(self):
        """The pointer check's "OK" box comes up before the main window, which
        appears once it is dismissed."""
        dialog = self.dialog()
        # The dialog is modal and comes first: the main window is not on the screen.
        self.assertEqual(self.display.visible_windows(MAIN_TITLE), [])
        self.assertEqual(self.boxes(), [("message", APP_TITLE, "OK")])
        self.dismiss(dialog)
        return self.main_window()

    def assert_notice_never_shown(self):
        self.assertEqual(self.display.visible_windows(NOTICE_TITLE), [])
