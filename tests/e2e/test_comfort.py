"""Watching in comfort: the screen stays on while a channel plays (the
requests stand-in desktop services receive on a session bus, or Debian's
own desktop portal, and the X screen saver's state), the keys a viewer
reaches for (mute and its mark, Play/Pause, the channel watched before, the
media keys), full screen (the pointer hidden, the video's own full screen,
the banner's end; under openbox and on weston), the desktop's media controls
(their pause and volume too), and the small things: typed letters shown, the
banner's title, the empty view's words."""

import ctypes
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import urllib.parse

from harness import (APP_TITLE, PAGES, SERVER, START_NOTICE, SYSTEM_PYTHON, ProgramTest,
                     mounts_under, player, start_session_bus, stop_process, stop_session_bus,
                     wait_until)
from test_real_channels import REPORTER, start_streams_and_sound

SERVICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_services.py")
with open(os.path.join(PAGES, "player.html"), encoding="utf-8") as f:
    DEMO_PAGE = f.read()
REASON = "A TV channel is playing"
PORTAL = "org.freedesktop.portal.Desktop"

# The list: two WebM channels with sound, and the special page, which plays
# nothing.
ROWS = ["Рен|1,", "Ещё|2,", "Без видео|666,"]


class ScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong),
                ("event_mask", ctypes.c_ulong)]


SAVER_ON = 1  # XScreenSaverQueryInfo's ScreenSaverOn


def saver_state(display_name):
    """The X screen saver's state: ScreenSaverOff (0), On (1), Disabled (2)."""
    x11 = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(ScreenSaverInfo)]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open the display")
    try:
        info = ScreenSaverInfo()
        xss.XScreenSaverQueryInfo(display, x11.XDefaultRootWindow(display), ctypes.byref(info))
        return info.state
    finally:
        x11.XCloseDisplay(display)


class CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def pointer_visible(display_name):
    """Whether the pointer shows: some pixel of the cursor's image (XFixes)
    is not transparent."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open the display")
    try:
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            raise RuntimeError("no cursor image")
        try:
            size = image.contents.width * image.contents.height
            return any(image.contents.pixels[i] >> 24 for i in range(size))
        finally:
            x11.XFree(image)
    finally:
        x11.XCloseDisplay(display)


class SessionBus:
    """A session bus run by the program's user, with stand-ins for the named
    desktop services on it (or "watch": the real ones watched); `calls()`
    are what they received. With `display`, the services the bus starts run
    on that X display, as a desktop session's bus has them; every one it
    started ends with it."""

    def __init__(self, launcher, runtime_dir, place, services, listen=None, display=None):
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        self.env["XDG_RUNTIME_DIR"] = runtime_dir
        if display:
            self.env["DISPLAY"] = display
        self.launcher = launcher
        self._runtime_dir = runtime_dir
        self._mounts_before = mounts_under(runtime_dir)
        self._daemon = None
        self._processes = []
        self._calls = []
        self._unread = b""
        try:
            self._daemon, self.address = start_session_bus(launcher, self.env, listen)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
            script = os.path.join(place, os.path.basename(SERVICES))
            shutil.copy2(SERVICES, script)
            os.chmod(script, 0o644)
            self.services = subprocess.Popen(
                [*launcher, SYSTEM_PYTHON, "-B", script, *services], env=self.env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                text=True)
            self._processes.append(self.services)
            ready, _, _ = select.select([self.services.stdout], [], [], 30)
            if not ready or json.loads(self.services.stdout.readline()) != {"ready": True}:
                raise RuntimeError("the desktop services did not start")
        except BaseException:
            self.close()
            raise

    def calls(self):
        """Every call received so far."""
        # Read off the pipe itself: a line already in the reader's buffer
        # (two written close together) is one the pipe no longer shows.
        fd = self.services.stdout.fileno()
        while select.select([fd], [], [], 0)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            self._unread += chunk
        *lines, self._unread = self._unread.split(b"\n")
        self._calls.extend(json.loads(line) for line in lines if line.strip())
        return list(self._calls)

    def gdbus(self, *args, timeout=30):
        """`gdbus call` on this bus, as its user: the reply's text, or None."""
        reply = subprocess.run([*self.launcher, "gdbus", "call", "--session",
                                f"--timeout={timeout}", *args], env=self.env,
                               capture_output=True, text=True, timeout=timeout + 10)
        return reply.stdout.strip() if reply.returncode == 0 else None

    def close(self):
        for process in reversed(self._processes):
            stop_process(process)
            if process.stdout:
                process.stdout.close()
        self._processes = []
        if self._daemon:
            daemon, self._daemon = self._daemon, None
            stop_session_bus(daemon, self._runtime_dir, self._mounts_before)


class Comfort(ProgramTest):
    uses_hosts = True
    desktop = "openbox"
    player_page = DEMO_PAGE.replace("</body>", REPORTER + "</body>")
    services = None  # the stand-in desktop services, or no session bus at all
    # The session bus where systemd puts the user's, $XDG_RUNTIME_DIR/bus,
    # and no variable naming it; otherwise the variable names it.
    user_bus = False
    # The services the bus starts (Debian's desktop portal and its backends)
    # run on the test's display, in a runtime directory of the test's own.
    desktop_session = False
    rows = ROWS

    def setUp(self):
        super().setUp()
        if not self.runtime_dir and (self.user_bus or self.desktop_session):
            # Never the bus of the user running the tests.
            self.runtime_dir = tempfile.mkdtemp(prefix="velnara-xdg-")
            self.addCleanup(shutil.rmtree, self.runtime_dir, True)
        if not self.runtime_dir:
            self.runtime_dir = os.environ.get("XDG_RUNTIME_DIR") or self.workdir
        start_streams_and_sound(self)
        env = {}
        if self.services is not None:
            place = os.path.dirname(self.program_path) if self.launcher else self.workdir
            listen = os.path.join(self.runtime_dir, "bus") if self.user_bus else None
            display = self.display.x_env["DISPLAY"] if self.desktop_session else None
            self.session = SessionBus(self.launcher, self.runtime_dir, place, self.services, listen,
                                      display)
            self.addCleanup(self.session.close)
            if self.user_bus:
                self.display.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            else:
                env["DBUS_SESSION_BUS_ADDRESS"] = self.session.address
            if self.desktop_session:
                # The portal runs before the program does, as in a desktop
                # session; the bus starts it on this first call.
                version = self.session.gdbus(
                    "--dest", PORTAL, "--object-path", "/org/freedesktop/portal/desktop",
                    "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.freedesktop.portal.Inhibit", "version", timeout=60)
                self.assertIsNotNone(version, "the desktop portal offers no Inhibit")
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", ("\r\n".join(self.rows) + "\r\n").encode("utf-8"))
        self.start(env=env)
        self.focused_main_window()

    def states(self):
        return [r for r in self.hosts.requests() if r.startswith("/state?")]

    def wait_playing(self):
        """The page's video plays (its own word, twice a second)."""
        def playing():
            states = self.states()
            return states and "paused=false" in states[-1] and "ended=false" in states[-1]
        wait_until(playing, 40, lambda: f"the page playing: requests {self.hosts.requests()[-3:]},"
                   f" notices {self.notices()[-3:]}")

    def sound_level(self):
        samples = self.sound.record(0.5)
        return (sum(x * x for x in samples) / max(len(samples), 1)) ** 0.5


class ScreenOnX11(Comfort):
    """No desktop service at all (no session bus): the X screen saver is held
    off while a channel plays, and comes on once nothing plays."""

    def test_x_screen_saver_held_off_while_playing(self):
        name = self.display.x_env["DISPLAY"]
        subprocess.run(["xset", "s", "2", "2"], env=self.display.x_env, check=True)
        # Before the first channel nothing holds it: it comes on.
        wait_until(lambda: saver_state(name) == SAVER_ON, 20, "the screen saver before a channel")
        # (The first input only wakes the screen.)
        self.display.xdo("mousemove", 700, 700)
        wait_until(lambda: saver_state(name) != SAVER_ON, 10, "the screen awake")
        self.click_row(0)
        self.wait_playing()
        wait_until(lambda: saver_state(name) != SAVER_ON, 10, "the screen saver off")
        # Three times the saver's delay with no input: it stays off.
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            self.assertNotEqual(saver_state(name), SAVER_ON, "the screen saver came on")
            time.sleep(0.1)
        # A page that plays nothing: the saver comes on.
        self.click_row(2)
        wait_until(lambda: "/page1.html" in self.hosts.requests(), 20, "the special page")
        wait_until(lambda: saver_state(name) == SAVER_ON, 20, "the screen saver")


class ScreenOnService(Comfort):
    """With one desktop service on the session bus, the program asks it while
    a channel plays, and lets go behind a failure notice and at the end."""
    services = ["screensaver"]
    inhibit_args = ["Velnara TV", REASON]
    release = "UnInhibit"

    def mine(self, method):
        return [c for c in self.session.calls() if c["method"] == method]

    def test_service_asked_while_playing(self):
        self.assertEqual(self.mine("Inhibit"), [])
        self.click_row(0)
        self.wait_playing()
        inhibit = wait_until(lambda: self.mine("Inhibit"), 20, "the request")
        self.assertEqual(len(inhibit), 1)
        args = inhibit[0]["args"]
        if self.services == ["gnome"]:
            self.assertEqual(args[0], "org.velnara.VelnaraTV")
            self.assertNotEqual(args[1], 0)  # the window's X11 id
            self.assertEqual(args[2:], [REASON, 8])
        else:
            self.assertEqual(args, self.inhibit_args)
        # A change to another playing channel keeps the one request.
        self.click_row(1)
        self.wait_playing()
        self.assertEqual(len(self.mine("Inhibit")), 1)
        self.assertEqual(self.mine(self.release), [])
        # A page that plays nothing: released.
        self.click_row(2)
        released = wait_until(lambda: self.mine(self.release), 20, "the release")
        cookie = released[0]["args"][0]
        self.assertEqual(cookie, 1)
        self.click_row(0)
        wait_until(lambda: len(self.mine("Inhibit")) == 2, 30, "the request again")
        # The end of the program lets go.
        self.program.terminate()
        self.program.wait(20)
        wait_until(lambda: len(self.mine(self.release)) == 2, 10, "the release at the end")


class ScreenOnGnome(ScreenOnService):
    services = ["gnome"]
    release = "Uninhibit"


class ScreenOnPortal(Comfort):
    """Through the desktop portal: one request, the program's, while channels
    play, with sound or without (channel 2's video is muted); no request of
    WebKit's for the page beside it."""
    services = ["portal"]
    # Channel 2's page mutes its video.
    player_page = DEMO_PAGE.replace("</body>", REPORTER + "</body>").replace(
        '<video id="video" autoplay playsinline></video>',
        '<video id="video" autoplay playsinline></video><script>'
        'if (location.search.includes("/live/2")) document.getElementById("video").muted = true;'
        '</script>')

    def requests(self):
        """Every portal request made: its path, whether it was closed since,
        and its reason."""
        calls = self.session.calls()
        closed = {c["args"][0] for c in calls if c["method"] == "Close"}
        return [(c["reply"], c["reply"] in closed, c["args"][2].get("reason"))
                for c in calls if c["method"] == "Inhibit"]

    def test_one_portal_request_while_playing(self):
        self.click_row(0)
        self.wait_playing()
        made = wait_until(self.requests, 30, "the program's request")
        self.assertEqual([(r[1], r[2]) for r in made], [(False, REASON)])
        call = [c for c in self.session.calls() if c["reply"] == made[0][0]][0]
        self.assertEqual(call["args"][1], 8)
        self.assertTrue(call["args"][0].startswith("x11:"), call["args"][0])
        # The page's sound plays (WebKit's own request would come with it),
        # and then a page without sound.
        wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
        self.assertEqual(self.requests(), made)
        self.click_row(1)
        self.wait_playing()
        self.assertEqual(self.requests(), made)
        self.click_row(2)
        wait_until(lambda: self.requests()[0][1], 30, "the request closed")
        self.click_row(0)
        self.wait_playing()
        wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
        again = wait_until(lambda: self.requests()[1:], 30, "the request again")
        self.assertEqual([(r[1], r[2]) for r in again], [(False, REASON)])


class ScreenOnGtkPortal(Comfort):
    """Openbox with Debian's own desktop portal and its GTK backend on the
    session bus, as GTK programs bring them: the portal grants Inhibit, and
    the backend, with no GNOME session behind it, holds nothing. The X
    screen saver is held off beside the portal's one request and comes on
    again as it is closed."""
    services = ["watch"]
    desktop_session = True

    requests = ScreenOnPortal.requests

    def test_x_screen_saver_held_off_beside_the_portal(self):
        name = self.display.x_env["DISPLAY"]
        # The portal's Inhibit is its GTK backend's.
        self.assertEqual(self.session.gdbus(
            "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.NameHasOwner",
            "org.freedesktop.impl.portal.desktop.gtk"), "(true,)")
        subprocess.run(["xset", "s", "3", "3"], env=self.display.x_env, check=True)
        wait_until(lambda: saver_state(name) == SAVER_ON, 20, "the screen saver before a channel")
        self.display.xdo("mousemove", 700, 700)
        wait_until(lambda: saver_state(name) != SAVER_ON, 10, "the screen awake")
        self.click_row(0)
        self.wait_playing()
        made = wait_until(self.requests, 30, "the program's request")
        self.assertEqual([(r[1], r[2]) for r in made], [(False, REASON)])
        wait_until(lambda: saver_state(name) != SAVER_ON, 10, "the screen saver off")
        # Three times the saver's delay with no input: it stays off.
        start = time.monotonic()
        while time.monotonic() < start + 9:
            if saver_state(name) == SAVER_ON:
                self.fail(f"the screen saver came on after {time.monotonic() - start:.1f} s;"
                          f" the page said {self.states()[-4:]},"
                          f" notices {self.notices()[-2:]}")
            time.sleep(0.1)
        # A change to another playing channel keeps the one request.
        self.click_row(1)
        self.wait_playing()
        self.assertEqual(self.requests(), made)
        # A page that plays nothing: the request is closed and the saver
        # comes on.
        self.click_row(2)
        wait_until(lambda: "/page1.html" in self.hosts.requests(), 20, "the special page")
        wait_until(lambda: self.requests()[0][1], 30, "the request closed")
        wait_until(lambda: saver_state(name) == SAVER_ON, 20, "the screen saver")
        self.assertEqual(len(self.requests()), 1)


class PointerInFullScreen(Comfort):
    """In full screen the pointer hides after about 2 s without motion over
    the picture and comes back when it moves; out of full screen it stays."""

    def test_pointer_hides_and_comes_back(self):
        name = self.display.x_env["DISPLAY"]
        self.click_row(0)
        self.wait_playing()
        self.display.xdo("mousemove", self.x + 300, self.y + 200)
        self.assertTrue(pointer_visible(name))
        self.display.key("F11")
        moved = time.monotonic()
        self.display.xdo("mousemove", 640, 500)
        wait_until(lambda: not pointer_visible(name), 10, "the pointer hidden")
        self.assertGreater(time.monotonic() - moved, 1.5)
        self.display.xdo("mousemove", 660, 520)
        wait_until(lambda: pointer_visible(name), 5, "the pointer back")
        wait_until(lambda: not pointer_visible(name), 10, "the pointer hidden again")
        self.display.key("Escape")
        wait_until(lambda: pointer_visible(name), 5, "the pointer back out of full screen")
        # Out of full screen it stays.
        self.display.xdo("mousemove", self.x + 320, self.y + 220)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertTrue(pointer_visible(name), "the pointer hid out of full screen")
            time.sleep(0.1)


GREEN = b"\x00\xff\x00"


class FullScreenOnWeston(ProgramTest):
    """On weston, the program a native Wayland client: the media key and the
    channel watched before; in full screen the pointer hides after about 2 s
    without motion (the program gives the compositor an empty cursor) and
    comes back on motion; the banner goes as full screen ends. The player
    page is all green, so whatever stands over it shows."""
    desktop = "weston"
    uses_hosts = True
    player_page = '<!DOCTYPE html><body style="margin:0;background:#00ff00"></body>'

    def green_box(self):
        """The bounding box of the page's green on the screen, and whether
        anything else stands inside it."""
        data = self.display.screen_rgb()
        rows = [y for y in range(1024) if GREEN in data[y * 3840:(y + 1) * 3840]]
        if not rows:
            return None, False
        top, bottom = rows[0], rows[-1]
        left, right = 1280, 0
        for y in (top, (top + bottom) // 2, bottom):
            row = data[y * 3840:(y + 1) * 3840]
            pixels = [row[i:i + 3] for i in range(0, 3840, 3)]
            found = [x for x, pixel in enumerate(pixels) if pixel == GREEN]
            left, right = min(left, found[0]), max(right, found[-1])
        clean = all(data[(y * 1280 + left) * 3:(y * 1280 + right + 1) * 3] ==
                    GREEN * (right + 1 - left) for y in range(top, bottom + 1))
        return (left, top, right + 1 - left, bottom + 1 - top), clean

    def cursor_requests(self, since=0):
        """The program's wl_pointer.set_cursor requests from the log's
        offset `since`: (time in ms, whether a cursor shows) each. GTK hides
        it with a cursor surface given no buffer."""
        log, found = self.program_log()[since:], []
        for m in re.finditer(r"\[\s*(\d+\.\d+)\]\s+-> wl_pointer@\d+\.set_cursor\(\d+, "
                             r"(nil|wl_surface@\d+)", log):
            shows = m.group(2) != "nil"
            if shows:
                attach = re.compile(r"-> " + m.group(2) + r"\.attach\((\w+)").search(log, m.end())
                shows = attach is not None and attach.group(1) != "nil"
            found.append((float(m.group(1)), shows))
        return found

    def last_motion_before(self, moment, since):
        times = [float(m.group(1)) for m in re.finditer(
            r"\[\s*(\d+\.\d+)\]\s+wl_pointer@\d+\.motion\(", self.program_log()[since:])]
        return max(t for t in times if t <= moment)

    def test_pointer_and_banner_in_full_screen(self):
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", "Первый|1,\r\nВторой|2,\r\n".encode("utf-8"))
        self.display.point_at(640, 500)
        self.start(env={"WAYLAND_DEBUG": "client"})
        # The window has the keyboard: keys reach the list.
        wait_until(lambda: re.search(r"wl_keyboard@\d+\.enter\(", self.program_log()), 30,
                   "the keyboard's focus")
        self.display.key("Down")
        self.requests_become([player(1)])
        # The media key and the channel watched before.
        self.display.key("XF86AudioNext")
        self.requests_become([player(1), player(2)])
        self.display.key("BackSpace")
        self.requests_become([player(1), player(2), player(1)])
        window = wait_until(lambda: self.green_box()[0], 30, "the page")
        self.assertLess(window[2], 1280)
        # Full screen: the page fills the screen, and with the pointer left
        # still over it, the cursor goes.
        since = len(self.program_log())
        self.display.key("F11")
        wait_until(lambda: self.green_box()[0] == (0, 0, 1280, 1024), 30, "full screen")
        self.display.xdo("mousemove_relative", "--", "5", "5")
        hidden = wait_until(lambda: [r for r in self.cursor_requests(since) if not r[1]], 10,
                            lambda: f"the cursor hidden: {self.cursor_requests(since)}")
        self.assertGreater(hidden[0][0] - self.last_motion_before(hidden[0][0], since), 1500)
        # Motion brings it back.
        since = len(self.program_log())
        self.display.xdo("mousemove_relative", "--", "5", "5")
        wait_until(lambda: [r for r in self.cursor_requests(since) if r[1]], 10,
                   "the cursor back")
        # The next channel's banner stands over the page; Escape takes it
        # away with full screen (before its own 3 s are up). The pointer
        # waits in the screen's corner, away from the window.
        self.display.xdo("mousemove", 0, 0)
        self.display.key("Down")
        self.requests_become([player(1), player(2), player(1), player(2)])
        wait_until(lambda: "2 Второй" in self.notices(), 10, "the banner")
        shown = time.monotonic()
        wait_until(lambda: self.display.region(0, 824, 640, 200) != GREEN * 640 * 200, 10,
                   "the banner over the page's lower left")
        self.display.key("Escape")
        # The window back with the page alone in it, while the banner's own
        # time would have kept it.
        wait_until(lambda: (lambda box, clean: box and box[2] < 1280 and clean)(
            *self.green_box()), 10, "the window without the banner")
        self.assertLess(time.monotonic() - shown, 3, "the banner stayed over the window")


# The video's own style, which its full screen must give back.
VIDEO_STYLE = "cursor: default"


class VideoFullScreen(Comfort):
    """The video's own full screen (a page's controls ask for it on a click)
    shows the picture, as the window's full screen does; Escape leaves it.
    The page tells what it sees: its element in full screen and the video's
    style attribute."""
    player_page = DEMO_PAGE.replace("</body>", REPORTER + """<script>
document.addEventListener("click", () => document.getElementById("video").requestFullscreen());
let changes = 0;
document.addEventListener("fullscreenchange", () => { changes++; });
setInterval(() => {
  const full = document.fullscreenElement ? document.fullscreenElement.id : "";
  const style = document.getElementById("video").getAttribute("style") || "";
  const live = /\/live\/(\d+)/.exec(location.search);
  new Image().src = "/look?full=" + full + "&style=" + encodeURIComponent(style) +
      "&changes=" + changes + "&live=" + (live ? live[1] : "") + "&n=" + Date.now();
}, 250);
</script></body>""").replace('<video id="video" autoplay playsinline>',
                             f'<video id="video" autoplay playsinline style="{VIDEO_STYLE}">')

    def looks(self):
        """What the pages saw, in order: (its element in full screen, the
        video's style attribute, how many full-screen changes so far, its
        channel's number)."""
        seen = []
        for request in self.hosts.requests():
            if request.startswith("/look?"):
                query = urllib.parse.parse_qs(request.split("?", 1)[1], keep_blank_values=True)
                seen.append((query["full"][0], query["style"][0], int(query["changes"][0]),
                             query["live"][0]))
        return seen

    def channel_requests(self):
        return [r for r in self.hosts.requests() if r.startswith("/flashplay/")]

    def full_screen(self):
        return self.display.window_size(self.window) == (1280, 1024)

    def wait_whole_screen_picture(self, what):
        """The video's moving picture over the whole screen: the test
        pattern's bars reach both edges of the screen, and its noise at the
        right edge (where the list would be) changes from frame to frame."""
        seen = set()

        def moving():
            row = self.display.region(0, 300, 1280, 1)
            edges = row[:60] + row[-60:]
            if edges.count(0) < len(edges) // 2:
                seen.add(hash(self.display.region(1120, 720, 160, 130)))
            return len(seen) >= 5
        wait_until(moving, 30, f"the picture moving over the whole screen {what}")

    def enter(self, what):
        """A click on the page: its video asks for full screen."""
        self.click_page()
        wait_until(self.full_screen, 20, f"the whole screen {what}")
        self.wait_whole_screen_picture(what)
        # The video fills the page; the page sees no element in full screen.
        wait_until(lambda: self.looks()[-1][0] == "" and "fixed" in self.looks()[-1][1], 20,
                   f"the video filling the page {what}")
        self.assertTrue(self.full_screen(), what)

    def test_video_full_screen_shows_the_picture(self):
        self.click_row(0)
        self.wait_playing()
        self.click_page()
        wait_until(lambda: self.display.window_size(self.window) == (1280, 1024), 20,
                   "the whole screen")
        seen = set()

        def pictures():
            region = self.display.region(200, 200, 600, 400)
            if region.count(0) < len(region) * 0.9:  # not a black screen
                seen.add(hash(region))
            return len(seen) >= 5
        wait_until(pictures, 30, "the picture moving in full screen")
        self.display.key("Escape")
        wait_until(lambda: self.display.window_size(self.window) != (1280, 1024), 20,
                   "the window back")

    def test_every_time(self):
        """Round after round, left by Escape or F11, the page's button pressed
        once more in full screen too: the picture each time, and the video's
        own style back after each."""
        self.click_row(0)
        self.wait_playing()
        rounds = [("Escape", False), ("Escape", True), ("Escape", False), ("F11", False)]
        for n, (leave, press_again) in enumerate(rounds, 1):
            what = f"in round {n}"
            self.enter(what)
            if press_again:
                # The video asks again while it fills the page: in and out of
                # its element's full screen, and the picture stays.
                changes = self.looks()[-1][2]
                self.click_page()
                wait_until(lambda: self.looks()[-1][2] >= changes + 2
                           and self.looks()[-1][0] == "", 20,
                           "the element's full screen left again")
                self.wait_whole_screen_picture(what + " after the button again")
                self.assertTrue(self.full_screen())
            self.display.key(leave)
            wait_until(lambda: not self.full_screen(), 20, f"the window back {what}")
            wait_until(lambda: self.looks()[-1][:2] == ("", VIDEO_STYLE), 20,
                       lambda: f"the video's own style back {what}: {self.looks()[-1]}")

    def test_channel_change_stays_full_screen(self):
        """Down, a typed number and the media key, each from the video's full
        screen: the next channel plays over the whole screen, its banner
        shown; the next channel's page goes full screen as the first did."""
        self.click_row(0)
        self.wait_playing()
        changes = [(["Down"], 2, "2 Ещё"), (["1", "Return"], 1, "1 Рен"),
                   (["XF86AudioNext"], 2, "2 Ещё")]
        for keys, number, banner in changes:
            what = f"after {'+'.join(keys)}"
            self.enter("before " + "+".join(keys))
            before = len(self.channel_requests())
            for key in keys:
                self.display.key(key)
            wait_until(lambda: len(self.channel_requests()) == before + 1, 20, "the next channel")
            self.assertEqual(self.channel_requests()[-1], player(number))
            # The next channel's page is there, its video as the page made it.
            wait_until(lambda: self.looks()[-1] == ("", VIDEO_STYLE, 0, str(number)), 40,
                       lambda: f"the next channel's page {what}: {self.looks()[-1]}")
            self.wait_playing()
            self.assertTrue(self.full_screen(), what)
            self.assertEqual(self.notices()[-1], banner)
            self.wait_whole_screen_picture(what)
        self.display.key("Escape")
        wait_until(lambda: not self.full_screen(), 20, "the window back")
        wait_until(lambda: self.display.longest_white_run(top=self.y, bottom=self.y + 60,
                                                          left=self.x, right=self.x + 788) == 140,
                   20, "the list back")


class MediaControlsClient(Comfort):
    """The desktop's media controls (MPRIS) as a client on the session bus
    reaches them."""
    services = []  # a session bus with nothing else on it

    def gdbus(self, *args):
        out = subprocess.run([*self.launcher, "gdbus", "call", "--session", *args],
                             env=self.session.env, capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise AssertionError(out.stderr)
        return out.stdout

    def players(self):
        """Every player on the bus, as the desktop's panels list them."""
        names = self.gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames")
        return re.findall(r"'(org\.mpris\.MediaPlayer2\.[^']*)'", names)

    def get(self, player, interface, name):
        return self.gdbus("--dest", player, "--object-path", "/org/mpris/MediaPlayer2",
                          "--method", "org.freedesktop.DBus.Properties.Get", interface, name)

    def title(self, player):
        found = re.search(r"'xesam:title': <'([^']*)'>",
                          self.get(player, "org.mpris.MediaPlayer2.Player", "Metadata"))
        return found.group(1) if found else None

    def player_requests(self):
        return [r for r in self.hosts.requests() if r.startswith("/flashplay/")]

    def call(self, player, method):
        self.gdbus("--dest", player, "--object-path", "/org/mpris/MediaPlayer2",
                   "--method", "org.mpris.MediaPlayer2.Player." + method)


class MediaControls(MediaControlsClient):
    """One player on the bus, the program's, named after the channel, whose
    next and previous change channels; none for the page beside it."""

    def test_one_player_named_after_the_channel(self):
        players = wait_until(self.players, 20, "the program's player")
        self.assertEqual(len(players), 1)
        player = players[0]
        self.assertIn("'Velnara TV'", self.get(player, "org.mpris.MediaPlayer2", "Identity"))
        self.assertIn("'org.velnara.VelnaraTV'",
                      self.get(player, "org.mpris.MediaPlayer2", "DesktopEntry"))
        self.click_row(0)
        self.wait_playing()
        wait_until(lambda: self.title(player) == "Рен", 10, "the channel's name")
        wait_until(lambda: "'Playing'" in self.get(player, "org.mpris.MediaPlayer2.Player",
                                                   "PlaybackStatus"), 20, "playing")
        self.assertEqual(self.players(), [player])
        self.gdbus("--dest", player, "--object-path", "/org/mpris/MediaPlayer2",
                   "--method", "org.mpris.MediaPlayer2.Player.Next")
        wait_until(lambda: len(self.player_requests()) == 2, 20, "the next channel")
        self.assertIn("/live/2", self.player_requests()[-1])
        wait_until(lambda: self.title(player) == "Ещё", 10, "the next channel's name")
        self.gdbus("--dest", player, "--object-path", "/org/mpris/MediaPlayer2",
                   "--method", "org.mpris.MediaPlayer2.Player.Previous")
        wait_until(lambda: len(self.player_requests()) == 3, 20, "the previous channel")
        self.assertIn("/live/1", self.player_requests()[-1])
        self.wait_playing()
        self.assertEqual(self.players(), [player])


class PlayPauseAndVolume(MediaControlsClient):
    """The media controls' volume follows the mute; Play/Pause by key and by
    the media controls: the sound stops with the page's media paused, the
    controls say Paused, and playing on loads the channel anew, live, with
    its sound."""
    PLAYER = "org.mpris.MediaPlayer2.Player"
    PAUSED_HINT = "Paused. Press Play to go on."

    def setUp(self):
        super().setUp()
        self.player = wait_until(self.players, 20, "the program's player")[0]

    def status(self):
        return re.search(r"'(\w+)'", self.get(self.player, self.PLAYER, "PlaybackStatus")).group(1)

    def monitor(self):
        """What the player tells the bus from now on (gdbus monitor's lines)."""
        log = os.path.join(self.workdir, "monitor.log")
        out = open(log, "wb")
        process = subprocess.Popen(
            [*self.launcher, "gdbus", "monitor", "--session", "--dest", self.player,
             "--object-path", "/org/mpris/MediaPlayer2"], env=self.session.env,
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        self.addCleanup(stop_process, process)

        def text():
            with open(log, encoding="utf-8", errors="replace") as f:
                return f.read()
        wait_until(lambda: "Monitoring signals" in text(), 20, "the monitor")
        return text

    def wait_paused(self):
        wait_until(lambda: self.sound_level() < 30, 20, "silence")
        wait_until(lambda: self.status() == "Paused", 10, "Paused")
        # The page's media are paused (its own word), and stay so.
        wait_until(lambda: "paused=true" in self.states()[-1], 10, "the page's video paused")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertLess(self.sound_level(), 30)
            self.assertIn("paused=true", self.states()[-1])
            self.assertEqual(self.status(), "Paused")

    def wait_playing_on(self, requests, channel="/live/1"):
        """Played on: the channel loaded anew (its live edge), with sound."""
        wait_until(lambda: len(self.player_requests()) == requests + 1, 20, "the channel anew")
        self.assertIn(channel, self.player_requests()[-1])
        wait_until(lambda: self.sound_level() > 300, 40, "the sound back")
        wait_until(lambda: self.status() == "Playing", 20, "Playing")

    def test_volume_follows_the_mute(self):
        changes = self.monitor()
        self.click_row(0)
        wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
        self.assertIn("<1.0>", self.get(self.player, self.PLAYER, "Volume"))
        for key, volume in (("ctrl+m", "0.0"), ("ctrl+m", "1.0"), ("XF86AudioMute", "0.0")):
            with self.subTest(key=key, volume=volume):
                told = changes().count(f"'Volume': <{volume}>")
                self.display.key(key)
                wait_until(lambda: changes().count(f"'Volume': <{volume}>") == told + 1, 10,
                           lambda: f"the change told: {changes()[-500:]}")
                self.assertIn(f"<{volume}>", self.get(self.player, self.PLAYER, "Volume"))

    def test_play_pause_by_key(self):
        for name in ("CanPlay", "CanPause"):
            self.assertIn("<true>", self.get(self.player, self.PLAYER, name))
        self.click_row(0)
        wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
        wait_until(lambda: self.status() == "Playing", 20, "Playing")
        # Either key a Play/Pause key sends, with the list focused and in the page.
        for key, focus in (("XF86AudioPlay", None), ("XF86AudioPause", self.click_page)):
            with self.subTest(key=key):
                if focus:
                    focus()
                requests = len(self.player_requests())
                self.display.key(key)
                self.wait_paused()
                self.assertIn(self.PAUSED_HINT, self.notices())
                self.assertEqual(len(self.player_requests()), requests)
                self.display.key(key)
                self.wait_playing_on(requests)
                self.assertEqual(self.notices()[-1], "Playing live.")

    def test_play_pause_by_the_media_controls(self):
        self.call(self.player, "PlayPause")
        wait_until(lambda: "Nothing is playing to pause." in self.notices(), 10, "the word")
        self.assertEqual(self.status(), "Stopped")
        self.click_row(0)
        wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
        requests = len(self.player_requests())
        # Play while it plays does nothing.
        self.call(self.player, "Play")
        self.call(self.player, "PlayPause")
        self.wait_paused()
        self.assertEqual(len(self.player_requests()), requests)
        self.assertEqual(self.notices().count(self.PAUSED_HINT), 1)
        self.call(self.player, "Play")
        self.wait_playing_on(requests)
        self.call(self.player, "Pause")
        self.wait_paused()
        self.call(self.player, "Pause")
        self.assertEqual(self.status(), "Paused")
        # A channel change ends the pause.
        requests = len(self.player_requests())
        self.call(self.player, "Next")
        self.wait_playing_on(requests, "/live/2")
        self.assertEqual(self.notices().count(self.PAUSED_HINT), 2)


class MediaControlsOnTheUserBus(MediaControls):
    """The same where the session bus is the user's at $XDG_RUNTIME_DIR/bus,
    as systemd runs it, with no variable naming it: the program finds it,
    its web processes do not."""
    user_bus = True


class MediaControlsOntoABadRow(MediaControlsClient):
    """Next and previous from the media controls onto a row whose channel
    number does not convert: the standard error box, as a click on the row
    gives, and the program goes on to the next good row."""
    rows = ["Рен|1,", "News|abc,x", "Ещё|2,"]

    def test_next_and_previous_onto_a_bad_row(self):
        bad_row_box = ("error", APP_TITLE, "'abc' is not a valid integer value.")
        player = wait_until(self.players, 20, "the program's player")[0]
        self.click_row(0)
        wait_until(lambda: len(self.player_requests()) == 1, 20, "the first channel")
        # From the first row down over the bad one, then from the last up over it.
        for method, shown, beyond in (("Next", 1, "/live/2"), ("Previous", 2, "/live/1")):
            with self.subTest(method=method):
                requests = len(self.player_requests())
                self.call(player, method)
                dialog = self.dialog()
                self.assertEqual(self.boxes(), [bad_row_box] * shown)
                self.assertIsNone(self.program.poll())
                self.dismiss(dialog)
                self.assertEqual(len(self.player_requests()), requests)
                self.call(player, method)
                wait_until(lambda: len(self.player_requests()) == requests + 1, 20,
                           "the good row beyond the bad one")
                self.assertIn(beyond, self.player_requests()[-1])
                self.assertEqual(self.boxes(), [bad_row_box] * shown)
        self.assertIsNone(self.program.poll())


class Keys(Comfort):
    """Mute, the channel watched before, the media keys; typed letters, the
    banner and the empty view's words."""

    def player_requests(self):
        return [r for r in self.hosts.requests() if r.startswith("/flashplay/")]

    def channel_of(self, request):
        return request.split("/live/")[1].split("%7C")[0].split("|")[0]

    def test_empty_view_says_how_to_start(self):
        wait_until(lambda: self.notices(with_start=True) == [START_NOTICE], 10,
                   "the start notice")

    def test_mute_kept_across_changes(self):
        self.click_row(0)
        wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
        self.display.key("ctrl+m")  # the list has the focus: letters are names there
        wait_until(lambda: self.sound_level() < 30, 20, "silence")
        wait_until(lambda: "Sound off. Press Ctrl+M to turn it on." in self.notices(), 10,
                   "the hint")
        self.click_row(1)
        self.wait_playing()
        # The next channel plays, and stays silent.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertLess(self.sound_level(), 30)
        # In the page, plain M.
        self.click_page()
        self.display.key("m")
        wait_until(lambda: self.sound_level() > 300, 20, "the sound back")
        self.assertIn("Sound on.", self.notices())

    def mark_shown(self):
        """Whether the sound-off mark is on the screen, in the page's bottom
        right corner: its light letters on their dark box, where the page
        shows the picture's dark border."""
        width, height = self.display.window_size(self.window)
        region = self.display.region(self.x + 648 - 130, self.y + height - 50, 120, 40)
        light = sum(1 for i in range(0, len(region) - 2, 3) if min(region[i:i + 3]) > 200)
        return light > 30

    def test_mute_with_the_key_the_hint_names(self):
        # Where the focus is after a click on a row, and in the page: the
        # hint names the key that works there, and that key brings the
        # sound back.
        for place, key, hint in (("list", "ctrl+m", "Sound off. Press Ctrl+M to turn it on."),
                                 ("page", "m", "Sound off. Press M to turn it on.")):
            with self.subTest(place=place):
                if place == "list":
                    self.click_row(0)
                else:
                    self.click_page()
                wait_until(lambda: self.sound_level() > 300, 40, "the channel's sound")
                self.assertFalse(self.mark_shown())
                shown = len(self.notices())
                self.display.key(key)
                wait_until(lambda: self.sound_level() < 30, 20, "silence")
                wait_until(lambda: self.notices()[shown:] in (["Sound off", hint],
                                                             [hint, "Sound off"]), 10,
                           lambda: f"the hint and the mark: {self.notices()[shown:]}")
                wait_until(self.mark_shown, 10, "the mark on the screen")
                # The mark stays after the hint has gone (3 s).
                deadline = time.monotonic() + 4
                while time.monotonic() < deadline:
                    self.assertTrue(self.mark_shown())
                self.display.key(key)
                wait_until(lambda: self.sound_level() > 300, 20, "the sound back")
                self.assertEqual(self.notices()[-1], "Sound on.")
                wait_until(lambda: not self.mark_shown(), 10, "the mark gone")

    def test_last_channel_and_media_keys(self):
        self.click_row(0)
        wait_until(lambda: len(self.player_requests()) == 1, 20, "the first channel")
        self.display.key("BackSpace")
        wait_until(lambda: "No channel was watched before this one." in self.notices(), 10,
                   "the hint")
        self.click_row(1)
        wait_until(lambda: len(self.player_requests()) == 2, 20, "the second channel")
        for expected in ("1", "2", "1"):
            count = len(self.player_requests())
            self.display.key("BackSpace")
            wait_until(lambda: len(self.player_requests()) == count + 1, 20, "the channel before")
            self.assertEqual(self.channel_of(self.player_requests()[-1]), expected)
        self.assertIn("Back to 1 Рен. Backspace returns.", self.notices())
        # The media keys, with the focus in the page.
        self.click_page()
        count = len(self.player_requests())
        self.display.key("XF86AudioNext")
        wait_until(lambda: len(self.player_requests()) == count + 1, 20, "the next channel")
        self.assertEqual(self.channel_of(self.player_requests()[-1]), "2")
        self.display.key("XF86AudioPrev")
        wait_until(lambda: len(self.player_requests()) == count + 2, 20, "the previous channel")
        self.assertEqual(self.channel_of(self.player_requests()[-1]), "1")
        # Locked, none of them changes the page.
        self.click_row(0, button=3)
        count = len(self.player_requests())
        self.display.focus(self.window)
        self.display.key("XF86AudioNext", "BackSpace")
        before = self.player_requests()
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertEqual(self.player_requests(), before)
            time.sleep(0.05)

    def test_typed_letters_and_banner(self):
        self.click_row(1)
        wait_until(lambda: len(self.player_requests()) == 1, 20, "the second channel")
        self.display.key("Cyrillic_er")
        wait_until(lambda: "р" in self.notices(), 10, "the typed letter")
        wait_until(lambda: len(self.player_requests()) == 2, 20,
                   lambda: f"the channel found by its name: {self.player_requests()}")
        self.assertEqual(self.channel_of(self.player_requests()[-1]), "1")
        self.display.key("F11")
        self.display.key("Down")
        wait_until(lambda: "2 Ещё" in self.notices(), 20, "the banner")
