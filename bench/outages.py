#!/usr/bin/env python3
"""Outages: how soon a channel is back once its stream is. The program plays
a channel through the streaming server's address, where the tests' outage
relay (tests/e2e/outage_relay.py) stands in front of the demo streaming
server; the relay fails in one way for a while (--outage seconds), then
passes everything again. Measured from that return:

  picture   the first new picture on the screen: the region of the stream's
            running clock (top left of the picture: it changes with every
            picture) read through XShm about every 3 ms, against what it
            showed at the return (the last picture kept, or the dark view),
            a picture of one colour not counted
  sound     the channel's tone heard: the null sink's monitor recorded
            throughout, in windows of 0.1 s every 0.05 s, the tone
            dominating (as the tests hear it)

A change of picture size is no outage: for it the table gives the longest
the picture stood still and the sound was away in the 20 s after the change
to --resized and in the 20 s after the change back.

Each kind × player runs --runs times (the player's channel played until
both are there before each); the table gives the median and the range, and
how many of the runs saw the picture and the sound stop before the return
(a run where they did not measures nothing of a recovery).

Kinds: refuse, segments 503, all 503, freeze, silent, throttle (at
--rate bytes a second), drop audio (MPEG-TS over HTTP only), resize (to
--resized for 20 s, and back). Players: 101 hls.js, 201 mpegts.js, 301 a
plain <video> of HLS, 701 dash.js. A pairing that cannot apply (a playlist
to freeze on a continuous stream, a DASH manifest to resize) is left out.
The default build is build/bench, else build/test (its bench-bin copy of
the program, whose player host is that build's bench port).

Usage: bench/outages.py [--build build/bench] [--runs 3] [--outage 15]
                        [--kinds "segments 503,silent"] [--players 101,201]
                        [--rate 16000] [--resized 1280x720] [--shots DIR]
                        [--relay-log FILE]
(as root the program runs as nobody, as in the tests; not run by ctest)
"""

import argparse
import array
import atexit
import ctypes
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

PLAYERS = {101: "hls.js", 201: "mpegts.js", 301: "plain <video>", 701: "dash.js"}
KINDS = ["refuse", "segments 503", "all 503", "freeze", "silent", "throttle", "drop audio",
         "resize"]
# What cannot apply: a continuous stream has no playlist to freeze or to
# answer 503 for apart from its segments; the relay rewrites no DASH manifest.
LEFT_OUT = {("freeze", 201), ("all 503", 201), ("resize", 701)}


def applies(kind, number):
    return (kind, number) not in LEFT_OUT and (kind != "drop audio" or number == 201)


def setup_environment(build):
    """The harness reads its programs and port from the environment."""
    env = dict(line.strip().split("=", 1)
               for line in open(os.path.join(build, "bench", "bench.env")) if "=" in line)
    os.environ["VELNARA_E2E_PROGRAM"] = os.path.join(build, "bench", "bench-bin", "velnara-tv")
    os.environ["VELNARA_E2E_HOSTS"] = os.path.join(build, "demo", "velnara-demo-hosts")
    os.environ["VELNARA_E2E_PAGES"] = os.path.join(ROOT, "demo", "pages")
    os.environ["VELNARA_E2E_PORT"] = env["PORT"]
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    return int(env["PORT"])


class XShmImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class ShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int),
                ("shmaddr", ctypes.c_void_p), ("readOnly", ctypes.c_int)]


class Region:
    """A region of an X screen, read through the shared-memory extension:
    each read gives the green byte of every pixel (enough to tell pictures
    apart, and cheap to compare)."""

    def __init__(self, display_name, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h
        x11, xext = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXext.so.6")
        libc = ctypes.CDLL(None, use_errno=True)
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XDefaultRootWindow", "XDefaultScreen", "XCloseDisplay"):
            getattr(x11, name).argtypes = [ctypes.c_void_p]
        for name in ("XDefaultVisual", "XDefaultDepth", "XSync"):
            getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultVisual.restype = ctypes.c_void_p
        xext.XShmCreateImage.restype = ctypes.POINTER(XShmImage)
        xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint,
                                         ctypes.c_int, ctypes.c_void_p,
                                         ctypes.POINTER(ShmSegmentInfo), ctypes.c_uint,
                                         ctypes.c_uint]
        xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(ShmSegmentInfo)]
        xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XShmImage),
                                      ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        self.x11, self.xext = x11, xext
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open the display " + display_name)
        screen = x11.XDefaultScreen(self.display)
        self.root = x11.XDefaultRootWindow(self.display)
        self.info = ShmSegmentInfo()
        self.image = xext.XShmCreateImage(self.display, x11.XDefaultVisual(self.display, screen),
                                          x11.XDefaultDepth(self.display, screen), 2, None,
                                          ctypes.byref(self.info), w, h)
        if not self.image:
            raise RuntimeError("no shared-memory image (MIT-SHM)")
        size = self.image.contents.bytes_per_line * h
        self.info.shmid = libc.shmget(0, size, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        self.info.shmaddr = libc.shmat(self.info.shmid, None, 0)
        self.image.contents.data = self.info.shmaddr
        self.info.readOnly = 0
        xext.XShmAttach(self.display, ctypes.byref(self.info))
        x11.XSync(self.display, 0)
        libc.shmctl(self.info.shmid, 0, None)  # IPC_RMID: gone once both let go
        self.size = size

    def read(self):
        self.xext.XShmGetImage(self.display, self.root, self.image, self.x, self.y,
                               ctypes.c_ulong(-1).value)
        return ctypes.string_at(self.info.shmaddr, self.size)[1::4]

    def close(self):
        self.x11.XCloseDisplay(self.display)


def different(a, b, level=48, count=12):
    """Two reads of a region show different pictures: more than a few
    pixels changed by much (a lossy stream's noise changes many by little)."""
    return sum(1 for p, q in zip(a, b) if abs(p - q) > level) >= count


def one_colour(a):
    return max(a) - min(a) < 24


class PictureWatch(threading.Thread):
    """Reads the region about every 3 ms: every time it changed, and, once
    told of the return, the first read after it that shows a picture (not
    one colour) other than the one at the return."""

    def __init__(self, region):
        super().__init__(daemon=True)
        self.region = region
        self.changes = []  # the times the region changed
        self.back_at = None
        self.first_new = None
        self.stop = threading.Event()

    def run(self):
        previous, reference = self.region.read(), None
        while not self.stop.wait(0.003):
            now, shown = time.monotonic(), self.region.read()
            if different(shown, previous):
                self.changes.append(now)
            if self.back_at is not None and now >= self.back_at:
                if reference is None:
                    reference = shown
                elif self.first_new is None and not one_colour(shown) and \
                        different(shown, reference):
                    self.first_new = now
            previous = shown

    def moving_between(self, start, end):
        return any(start <= t <= end for t in self.changes)

    def longest_still(self, start, end):
        """The longest time from `start` to `end` with no picture change."""
        times = [start] + [t for t in self.changes if start < t < end] + [end]
        return max(b - a for a, b in zip(times, times[1:]))


class Recording(threading.Thread):
    """The null sink's monitor, recorded as it plays: each piece with the
    time it came; judged in windows of 0.1 s every 0.05 s."""

    RATE = 48000
    WINDOW, STEP = 10, 5  # pieces of 10 ms

    def __init__(self, sound, number):
        super().__init__(daemon=True)
        self.number = number
        self.process = subprocess.Popen(
            [*sound.launcher, "parec", "-d", "null.monitor", "--raw", "--format=s16le",
             "--channels=2", f"--rate={self.RATE}", "--latency-msec=10"], env=sound.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pieces = []  # (time, left channel's samples)
        self.verdicts = {}  # piece index: whether the window ending there is heard

    def run(self):
        while True:
            data = self.process.stdout.read(self.RATE // 100 * 4)
            if not data:
                return
            samples = array.array("h", data[:len(data) // 4 * 4])[::2]
            self.pieces.append((time.monotonic(), samples))

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()

    def windows(self, since, until=math.inf):
        """(end time, heard) of each window ending from `since` to `until`."""
        pieces = list(self.pieces)
        for i in range(self.WINDOW, len(pieces), self.STEP):
            when = pieces[i][0]
            if since <= when <= until:
                if i not in self.verdicts:  # asked again and again while waiting
                    self.verdicts[i] = heard(
                        [x for _, p in pieces[i - self.WINDOW:i] for x in p], self.number)
                yield when, self.verdicts[i]

    def first_heard(self, since, until=math.inf):
        return next((when for when, yes in self.windows(since, until) if yes), None)

    def longest_silence(self, start, end):
        longest, since = 0.0, start
        for when, yes in self.windows(start, end):
            if yes:
                since = when
            longest = max(longest, when - since)
        return longest


def heard(samples, number):
    from test_real_channels import power, tone
    rms = math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))
    mine = power(samples, tone(number))
    return rms > 300 and all(power(samples, tone(n)) < mine / 20 for n in PLAYERS if n != number)


class Bench:
    def __init__(self, args, port):
        from harness import Display, Hosts, stop_process, unprivileged_launch
        from outage_relay import OutageRelay
        from test_real_channels import SoundServer
        self.stop_process = stop_process
        base = f"127.{1 + (port >> 8) % 250}.{port & 255}"
        self.server, upstream, resized = base + ".31", base + ".32", base + ".33"
        self.workdir = tempfile.mkdtemp(prefix="velnara-outages-")
        os.chmod(self.workdir, 0o777)
        atexit.register(shutil.rmtree, self.workdir, True)
        # Everything started is stopped at the end, last first, whatever
        # ends the run.
        self.display = Display()
        atexit.register(self.display.close)
        self.hosts = Hosts(self.workdir)
        atexit.register(self.hosts.close)
        self.stream(upstream)
        self.stream(resized, "--size", args.resized)
        self.relay = OutageRelay(self.server, (upstream, 5021), (resized, 5021),
                                 log=args.relay_log).start()
        atexit.register(self.relay.close)
        with open(os.path.join(self.workdir, "server.txt"), "w") as f:
            f.write(self.server + "\r\n")
        with open(os.path.join(self.workdir, "list.txt"), "w", encoding="utf-8") as f:
            f.write("".join(f"{name}|{number},\r\n" for number, name in PLAYERS.items()))
        program, launcher = os.environ["VELNARA_E2E_PROGRAM"], ()
        runtime = tempfile.mkdtemp(prefix="velnara-xdg-")
        atexit.register(shutil.rmtree, runtime, True)
        if os.geteuid() == 0:
            launcher, program, place, runtime = unprivileged_launch(program, self.workdir)
            atexit.register(shutil.rmtree, place, True)
        self.sound = SoundServer(launcher, runtime, {k: v for k, v in os.environ.items()
                                                     if k != "PULSE_SERVER"})
        atexit.register(self.sound.close)
        self.display.xdo("mousemove", 640, 600)  # no pointer check's box
        self.program = subprocess.Popen(
            [*launcher, program], cwd=self.workdir,
            env=dict(self.display.env, XDG_RUNTIME_DIR=runtime), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        atexit.register(stop_process, self.program)
        from harness import MAIN_TITLE, wait_until
        self.wait_until = wait_until
        window = wait_until(lambda: self.display.visible_windows(MAIN_TITLE), 60,
                            "the main window")[0]
        self.x, self.y = self.display.client_origin(window)
        # The stream's clock, top left of the 640x360 picture fitted in the
        # 647 x 464 browser area: below the notices, which stand over the
        # picture's top (at 1280x720 the clock is half as large, higher up,
        # under them: the resized picture is only ever the one before a
        # return).
        self.region = Region(self.display.name, self.x + 22, self.y + 70, 145, 32)
        atexit.register(self.region.close)
        self.shots = args.shots

    def stream(self, address, *args):
        process = subprocess.Popen(
            [os.environ["VELNARA_E2E_HOSTS"], "--bind", address, "--player-port", "0",
             "--stream-port", "5021", "--pages", os.environ["VELNARA_E2E_PAGES"], *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        atexit.register(process.stdout.close)
        atexit.register(self.stop_process, process)
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("the demo streaming server did not start on " + address)

    def select(self, number):
        self.display.click(self.x + 648 + 60, self.y + list(PLAYERS).index(number) * 17 + 8)

    def playing(self, number, timeout=60):
        """Waits for the channel's picture to move and its tone."""
        seen = set()

        def moving():
            seen.add(self.region.read())
            return len(seen) >= 3
        self.wait_until(moving, timeout, f"channel {number}'s picture moving", 0.05)
        self.wait_until(lambda: heard(self.sound.record(0.3), number), timeout,
                        f"channel {number}'s sound", 0.1)

    def run(self, kind, number, outage):
        """One outage and the return: (picture s, sound s, whether both had
        stopped before the return); for a change of size, the longest the
        picture stood still and the sound was away in the 20 s after each
        change (there, then back): (picture s, sound s, True). None for what
        did not come back within 40 s."""
        self.playing(number)
        watch = PictureWatch(self.region)
        watch.start()
        recording = Recording(self.sound, number)
        recording.start()
        try:
            began = self.relay.set_mode(kind)
            # The outage's length (or the time at the other size) is the
            # stimulus itself.
            time.sleep(20 if kind == "resize" else outage)
            if self.shots:
                self.display.screenshot(os.path.join(
                    self.shots, f"{kind.replace(' ', '-')}-{number}-{int(began)}.png"))
            back = self.relay.set_mode("pass")
            if kind == "resize":
                time.sleep(20)
                return (max(watch.longest_still(began, back), watch.longest_still(back, back + 20)),
                        max(recording.longest_silence(began, back),
                            recording.longest_silence(back, back + 20)), True)
            watch.back_at = back
            self.wait_until(lambda: watch.first_new is not None, 40, "a new picture", 0.05)
            sound_at = self.wait_until(lambda: recording.first_heard(back), 40, "the sound", 0.2)
            # Neither picture nor sound in the last second of the outage.
            stopped = not watch.moving_between(back - 1, back) and \
                recording.first_heard(back - 1, back) is None
            return watch.first_new - back, sound_at - back, stopped
        except AssertionError as e:
            print(f"  {kind}, {PLAYERS[number]}: {e}", file=sys.stderr)
            self.relay.set_mode("pass")
            return None
        finally:
            watch.stop.set()
            watch.join()
            recording.close()
            recording.join()


def spread(values):
    if not values:
        return "-"
    return (f"{statistics.median(values):.2f} s ({min(values):.2f}-{max(values):.2f})"
            if len(values) > 1 else f"{values[0]:.2f} s")


def main():
    parser = argparse.ArgumentParser(description="time from a stream's return to picture and sound")
    default_build = os.path.join(ROOT, "build", "bench")
    if not os.path.isdir(default_build):
        default_build = os.path.join(ROOT, "build", "test")
    parser.add_argument("--build", default=default_build)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--outage", type=float, default=15, help="seconds the stream is away")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--players", default=",".join(map(str, PLAYERS)))
    parser.add_argument("--rate", type=int, default=16000, help="the throttle's bytes a second")
    parser.add_argument("--resized", default="1280x720", help="the second upstream's picture")
    parser.add_argument("--shots", help="a folder for a screenshot at the end of each outage")
    parser.add_argument("--relay-log", help="a file for every request the relay saw and every"
                        " change of its mode, with their time.monotonic()")
    args = parser.parse_args()
    port = setup_environment(args.build)
    kinds = [k.strip() for k in args.kinds.split(",") if k.strip()]
    players = [int(p) for p in args.players.split(",")]
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    bench = Bench(args, port)
    results = {}
    try:
        for number in players:
            bench.select(number)
            for kind in kinds:
                if not applies(kind, number):
                    continue
                mode = f"throttle {args.rate}" if kind == "throttle" else kind
                for i in range(args.runs):
                    result = bench.run(mode, number, args.outage)
                    results.setdefault((kind, number), []).append(result)
                    if result is None:
                        shown = "not back within 40 s"
                    elif kind == "resize":
                        shown = (f"picture still at most {result[0]:.2f} s, sound away at most"
                                 f" {result[1]:.2f} s")
                    else:
                        shown = f"picture {result[0]:.2f} s, sound {result[1]:.2f} s" + \
                            ("" if result[2] else " (had not stopped)")
                    print(f"{kind}, {PLAYERS[number]}, run {i + 1}: {shown}", file=sys.stderr)
    except KeyboardInterrupt:
        print("interrupted: the runs so far", file=sys.stderr)
    print(f"\nfrom the stream's return (after {args.outage:g} s away) to the channel back,"
          f" median (range) of {args.runs} runs")
    print(f"{'outage':<14} {'player':<15} {'new picture':<22} {'sound heard':<22} stopped")
    for (kind, number), runs in results.items():
        done = [r for r in runs if r is not None]
        label = {"throttle": f"throttle {args.rate}", "resize": "resize*"}.get(kind, kind)
        failed = len(runs) - len(done)
        stopped = "-" if kind == "resize" else f"{sum(1 for r in done if r[2])}/{len(runs)}"
        print(f"{label:<14} {PLAYERS[number]:<15} {spread([r[0] for r in done]):<22} "
              f"{spread([r[1] for r in done]):<22} {stopped}"
              + (f", {failed} never back" if failed else ""))
    if any(kind == "resize" for kind, _ in results):
        print(f"* to {args.resized} and back: the longest the picture stood still and the sound"
              " was away, in the 20 s after either change")


if __name__ == "__main__":
    main()
