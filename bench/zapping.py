#!/usr/bin/env python3
"""Zapping: from the key press (or mpv's loadfile) to the new channel's
picture on the screen, and the cost of playing, side by side:

  program       the program, Down in its list
  bare WebKit   a bare WebKitWebView window on the same player page, Down
                (WebKit's default drawing, which composites with GL)
  mpv           mpv --vo=x11 loading the same stream over its IPC socket
  mpv low-lat.  the same with --profile=low-latency

Each side has an Xvfb display of its own; the sides take turns zap by zap.
The picture is watched by bench/picture_watch (XShm, about once a
millisecond) against a reference picture of each channel, taken once the
side plays it. The demo hosts log, with timestamps, when the page and the
stream are asked for and when the stream's first bytes go out: the breakdown.
The bare window also reports the page's video events (loadeddata, playing):
a cross-check of the picture seen on the screen against the page's own word.
Then each side plays for 20 s: CPU of its whole process tree, the sum of its
proportional memory (PSS), and pictures a second counted on the screen (the
demo stream's clock in its corner changes with every picture, 25 a second).
With --alone, each side plays once more with no other side running (PSS
splits shared pages among every process that maps them, so beside the
others each side shows less than it takes alone).

--kind picks the demo's channels: WebM (VP8 + Opus, a plain <video>), HLS
(H.264 + AAC, live, 1 s segments, through hls.js) or TS (H.264 + AAC as
continuous MPEG-TS, through mpegts.js); --size the streams' picture.

With --stacks DIR, a web process of the program's or the bare window's
whose main thread takes no processor time for 3 s, waiting on a lock, while
the run goes on (a hung page: a playing page paints on it every picture,
an idle one waits in poll) is written down in
DIR: its threads' states and, with gdb, every thread's stack; the summary
counts them.

With --alone, each side's distance behind live is read too: the stream's
clock in the picture's corner, read off the screen (tesseract), against the
time since the stream's encoder started (the hosts log it). --profile
records the program's web process with perf while it plays alone. A change
that shows no new picture within 10 s is counted and left out.

Usage: bench/zapping.py [--build build/bench] [--zaps 40] [--play 20]
                        [--kind webm|hls|ts] [--size 640x360] [--alone]
                        [--profile] [--without-bare] [--bare-policy never|always]
                        [--stacks DIR] [--before BUILD]
(--before adds another build of the program as a side of its own, taking
turns with this one: a change measured before and after in one run.)
(--bare-policy draws the bare window as the program does without a GPU, to
compare like with like.)
(mpv, tesseract and perf come from Debian: scripts/deps.sh --bench installs them.)
"""

import argparse
import atexit
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import (LIST_X, Display, descendants, player, row_y,  # noqa: E402
                     stop_process, unprivileged_launch, wait_until)

# Two channels whose numbers differ in length: their pictures differ widely
# (the demo's kinds go by the hundreds: see demo/hosts.cpp).
KINDS = {"webm": (7, 77), "hls": (111, 188), "ts": (211, 288)}
CHANNELS = KINDS["webm"]
WATCH_DIGITS = False
# The H.264 channels' names differ only in their last two digits: at
# 1280x720 each side watches those (the whole name's region is mostly the
# same on both channels, and a lossy picture's noise there hides the
# difference).
DIGITS_720 = {"the program": (600, 368, 100, 45), "bare WebKit": (686, 358, 117, 57),
              "mpv": (388, 148, 100, 45), "mpv low-latency": (388, 148, 100, 45)}
STREAM_PORT = 5021  # the program's addresses name this port
HOST = "127.0.0.1"


def stream_url(number):
    return f"http://{HOST}:{STREAM_PORT}/live/{number}%7Cc03"


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def thread_ticks(pid):
    """CPU ticks of each of a process's threads, by the thread's name (digits
    left out, so that a pool of workers counts as one)."""
    ticks = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                head, _, rest = f.read().rpartition(")")
        except OSError:
            continue
        name = re.sub(r"[0-9]+", "#", head.split("(", 1)[1]).strip()
        fields = rest.split()
        ticks[name] = ticks.get(name, 0) + int(fields[11]) + int(fields[12])
    return ticks


class Watch:
    """bench/picture_watch on one display."""

    def __init__(self, build, display):
        self.process = subprocess.Popen(
            [os.path.join(build, "bench", "picture_watch")], env=display.x_env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().split()

    def close(self):
        self.process.stdin.close()
        stop_process(self.process)


class Side:
    """One way of watching: started on its own display, then told to change
    to the other channel, zap by zap."""

    def __init__(self, name, build, region, clock):
        self.name = name
        self.display = Display()
        self.watch = Watch(build, self.display)
        self.region = region  # where the channel's name is shown
        if WATCH_DIGITS:
            self.region = DIGITS_720[name]
        self.clock = clock    # where the stream's clock is shown
        self.processes = []
        self.current = 0      # index in CHANNELS now on the screen
        self.zaps = []
        self.closed = False

    def settle(self, name, unlike=""):
        x, y, w, h = self.region
        reply = self.watch.ask(f"settle {name} {x} {y} {w} {h} 30000 {unlike}")
        if reply[0] != "ok":
            shot = os.path.join(tempfile.gettempdir(), f"zapping-{self.name.replace(' ', '-')}.png")
            self.display.screenshot(shot)
            raise RuntimeError(f"{self.name}: channel {name} never came on the screen (see {shot})")

    def references(self):
        """Plays each channel once and keeps its picture."""
        self.first_channel()
        self.settle(str(CHANNELS[0]))
        self.change()
        try:
            self.settle(str(CHANNELS[1]), unlike=str(CHANNELS[0]))
        except RuntimeError as e:
            # Once more, by way of the first channel: a live stream's first
            # load stalls now and then.
            print(f"{e}; once more", file=sys.stderr)
            self.change()
            self.settle(str(CHANNELS[0]))
            self.change()
            self.settle(str(CHANNELS[1]), unlike=str(CHANNELS[0]))
        self.current = 1

    def zap(self):
        """One channel change, timed: (t0, seen) in monotonic seconds, or None
        when no new picture came within 10 s (the side is then waited for,
        and the run goes on: a live stream's player may stall now and then)."""
        before, after = str(CHANNELS[self.current]), str(CHANNELS[1 - self.current])
        reply = self.timed_change(before, after)
        self.current = 1 - self.current
        if reply[0] == "t0":
            return float(reply[1]), float(reply[3])
        shot = os.path.join(tempfile.gettempdir(), f"zapping-{self.name.replace(' ', '-')}.png")
        self.display.screenshot(shot)
        print(f"{self.name}: no new picture within 10 s after a change to {after} (see {shot})",
              file=sys.stderr)
        self.recover(after, before)
        return None

    def recover(self, after, before):
        self.settle(after, unlike=before)

    def read_clock(self):
        """The stream's running time shown in the picture's corner, read off
        the screen: (when, seconds), or None where it cannot be read."""
        x, y, w, h = self.clock
        x, y = max(0, x - 15), max(0, y - 12)
        # import grabs the root window as soon as it has connected, a few
        # milliseconds from here, then crops and scales.
        when = time.monotonic()
        shot = subprocess.run(
            ["import", "-window", "root", "-crop", f"{w + 60}x{h + 24}+{x}+{y}", "png:-"],
            env=self.display.x_env, capture_output=True, timeout=30)
        # Larger, and dark on light, as the recogniser reads best.
        shot = subprocess.run(
            ["convert", "png:-", "+repage", "-scale", "300%", "-colorspace", "gray", "-negate",
             "png:-"], input=shot.stdout, capture_output=True, timeout=30)
        text = subprocess.run(
            ["tesseract", "-", "-", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789:."],
            input=shot.stdout, capture_output=True, timeout=30).stdout.decode()
        found = re.search(r"(\d+):(\d\d):(\d\d)\.(\d{3})", text)
        if not found:
            return None
        hours, minutes, seconds, millis = map(int, found.groups())
        return when, hours * 3600 + minutes * 60 + seconds + millis / 1000

    def processes_by_name(self):
        """Every process of the side's trees: pid and name."""
        tree = {}
        for process in self.processes:
            tree.update(descendants(process.pid, including=True))
        return tree

    def close(self):
        if self.closed:
            return
        self.closed = True
        for process in self.processes:
            stop_process(process)
        self.watch.close()
        self.display.close()


class WebKitSide(Side):
    def timed_change(self, before, after):
        return self.watch.ask(f"press Down {before} {after} 10000")

    def change(self):
        self.display.key("Down")


class ProgramSide(WebKitSide):
    def __init__(self, build, workdir, name="the program", program_build=None):
        # The browser area: 647 x 464 at the window's place, 206,166.
        super().__init__(name, build, (350, 373, 360, 50), (228, 236, 145, 32))
        program = os.path.join(program_build or build, "bench", "bench-bin", "velnara-tv")
        launcher, env = (), dict(self.display.env)
        if os.geteuid() == 0:
            launcher, program, place, runtime = unprivileged_launch(program, workdir)
            atexit.register(shutil.rmtree, place, True)
            env["XDG_RUNTIME_DIR"] = runtime
        self.display.xdo("mousemove", 640, 600)
        self.processes.append(subprocess.Popen(
            [*launcher, program], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def first_channel(self):
        wait_until(lambda: self.display.visible_windows("Velnara TV 3.0"), 60, "the main window")
        self.display.click(LIST_X, row_y(0))


class BareSide(WebKitSide):
    def __init__(self, build, workdir, addresses, policy=None):
        # The whole window is the view: 788 x 464 at 206,166.
        super().__init__("bare WebKit", build, (380, 373, 440, 50), (232, 204, 170, 36))
        program = os.path.join(build, "bench", "bare_browser")
        launcher, env = (), dict(self.display.env)
        if os.geteuid() == 0:
            launcher, program, place, runtime = unprivileged_launch(program, workdir)
            atexit.register(shutil.rmtree, place, True)
            env["XDG_RUNTIME_DIR"] = runtime
        process = subprocess.Popen(
            [*launcher, program, "--media-events", *([f"--policy={policy}"] if policy else []),
             *addresses],
            cwd=workdir, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(process)
        # The page's video events, as the window heard of them: (time, name).
        self.media_events = []

        def read_events():
            for line in process.stdout:
                name, _, t = line.partition(" ")
                self.media_events.append((float(t), name))
        threading.Thread(target=read_events, daemon=True).start()

    def first_channel(self):
        window = wait_until(lambda: self.display.visible_windows("Bare browser"), 60,
                            "the bare browser")[0]
        self.display.focus(window)
        self.display.key("Down")


class MpvSide(Side):
    def __init__(self, name, build, workdir, extra):
        super().__init__(name, build, (140, 155, 360, 50), (20, 20, 145, 32))
        self.socket_path = os.path.join(workdir, name.replace(" ", "-") + ".sock")
        if os.path.exists(self.socket_path):  # an earlier mpv's
            os.remove(self.socket_path)
        self.processes.append(subprocess.Popen(
            ["mpv", "--no-config", "--vo=x11", "--ao=null", "--geometry=640x360+0+0",
             "--idle=yes", "--force-window=yes", "--really-quiet",
             "--input-ipc-server=" + self.socket_path, *extra], env=self.display.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: os.path.exists(self.socket_path), 30, "mpv's socket")
        self.ipc = socket.socket(socket.AF_UNIX)
        self.ipc.connect(self.socket_path)

    def load(self, number):
        # mpv answers each command and tells of its events: read them off, so
        # that they never fill the socket.
        self.ipc.setblocking(False)
        try:
            while self.ipc.recv(65536):
                pass
        except BlockingIOError:
            pass
        self.ipc.setblocking(True)
        self.ipc.sendall(json.dumps({"command": ["loadfile", stream_url(number)]}).encode()
                         + b"\n")

    def first_channel(self):
        self.loaded = CHANNELS[0]
        self.load(CHANNELS[0])

    def change(self):
        # To the other channel, as Down in the alternating list does.
        self.loaded = CHANNELS[1] if self.loaded == CHANNELS[0] else CHANNELS[0]
        self.load(self.loaded)

    def recover(self, after, before):
        self.load(self.loaded)  # asked once more: a stalled stream may come back
        super().recover(after, before)

    def timed_change(self, before, after):
        self.watch.process.stdin.write(f"watch {before} {after} 10000\n")
        self.watch.process.stdin.flush()
        self.loaded = int(after)
        self.load(self.loaded)
        return self.watch.process.stdout.readline().split()

    def close(self):
        if not self.closed:
            self.ipc.close()
        super().close()


class HangWatch:
    """Looks at the web processes of the sides' trees three times a second:
    one whose main thread takes no processor time for 3 s is written down
    once (see --stacks)."""

    STILL = 3.0

    def __init__(self, sides, folder):
        self.sides, self.folder = sides, folder
        self.found = []  # (side, pid, file)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    @staticmethod
    def main_thread(pid):
        """(state, processor ticks) of the process's main thread."""
        with open(f"/proc/{pid}/task/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[11]) + int(fields[12])

    @staticmethod
    def wchan(pid):
        """Where the main thread waits in the kernel (an idle main loop waits
        in poll, a hung one on a lock)."""
        try:
            with open(f"/proc/{pid}/wchan") as f:
                return f.read()
        except OSError:
            return ""

    def write_down(self, side, pid):
        path = os.path.join(self.folder, f"{side.name.replace(' ', '-')}-{pid}.txt")
        with open(path, "w") as f:
            f.write(f"{side.name}: web process {pid}, its main thread still for {self.STILL} s,"
                    f" at {time.time():.3f}\n")
            for task in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
                try:
                    with open(f"/proc/{pid}/task/{task}/comm") as c, \
                            open(f"/proc/{pid}/task/{task}/wchan") as w:
                        state = self.main_thread(pid)[0] if task == str(pid) else "-"
                        f.write(f"  {task} {c.read().strip()} {state} {w.read()}\n")
                except OSError:
                    pass
            f.flush()
            if shutil.which("gdb"):
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "set pagination off",
                                "-ex", "thread apply all bt 150"], stdout=f,
                               stderr=subprocess.STDOUT, timeout=120)
        self.found.append((side.name, pid, path))

    def run(self):
        seen = {}  # pid: (since, ticks, written)
        while not self.stop.wait(0.3):
            for side in list(self.sides):
                if side.closed:
                    continue
                for pid, name in side.processes_by_name().items():
                    if not name.startswith("WebKitWebProc"):
                        continue
                    try:
                        state, ticks = self.main_thread(pid)
                    except OSError:
                        continue
                    now = time.monotonic()
                    since, before, written = seen.get(pid, (now, -1, False))
                    if ticks != before:
                        seen[pid] = (now, ticks, False)
                    elif not written and now - since >= self.STILL and state in "SD" and \
                            "futex" in self.wchan(pid):
                        seen[pid] = (since, ticks, True)
                        self.write_down(side, pid)

    def close(self):
        self.stop.set()
        self.thread.join(150)


def log_events(path):
    """(time, what) of each timestamped line of the hosts' log."""
    events = []
    with open(path) as f:
        for line in f:
            parts = line.split(" ", 1)
            if len(parts) == 2:
                events.append((float(parts[0]), parts[1].strip()))
    return events


def first_after(events, t0, t1, prefix):
    for t, what in events:
        if t0 <= t <= t1 and what.startswith(prefix):
            return t
    return None


def play(side, seconds):
    """The side plays on for `seconds`: (CPU in cores, PSS in KiB, pictures a
    second) of its whole tree; the same by process name; and the CPU of each
    process's threads by name: where the time goes."""
    hz = os.sysconf("SC_CLK_TCK")
    before = {pid: cpu_ticks([pid]) for pid in side.processes_by_name()}
    threads_before = {pid: thread_ticks(pid) for pid in before}
    t0 = time.monotonic()
    x, y, w, h = side.clock
    changes = int(side.watch.ask(f"changes {x} {y} {w} {h} {seconds}")[1])
    elapsed = time.monotonic() - t0
    tree = side.processes_by_name()
    share = {p: (cpu_ticks([p]) - before.get(p, 0)) / hz / elapsed for p in tree}
    by_name, threads = {}, {}
    for p, name in tree.items():
        c, m = by_name.get(name, (0.0, 0))
        by_name[name] = (c + share[p], m + pss_kib([p]))
        earlier = threads_before.get(p, {})
        for thread, ticks in thread_ticks(p).items():
            key = f"{name}/{thread}"
            threads[key] = threads.get(key, 0.0) + (ticks - earlier.get(thread, 0)) / hz / elapsed
    return (sum(share.values()), pss_kib(tree), changes / elapsed), by_name, threads


def profile_web_process(side, workdir):
    """perf recording the side's web process, until report_profile."""
    pid = next(p for p, name in side.processes_by_name().items() if name.startswith("WebKitWebProc"))
    path = os.path.join(workdir, "perf.data")
    recorder = subprocess.Popen(["perf", "record", "-q", "-F", "499", "-p", str(pid), "-o", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return recorder, path


def report_profile(recorder, path):
    """The recorded samples by thread and library: [(share, thread, library)]."""
    recorder.send_signal(2)  # SIGINT: perf writes its file and ends
    recorder.wait(60)
    out = subprocess.run(["perf", "report", "-i", path, "--stdio", "--sort", "comm,dso",
                          "--percent-limit", "1.5"], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].endswith("%"):
            rows.append((float(parts[0][:-1]), parts[1], " ".join(parts[2:])))
    # The page's own thread, which runs its scripts, lays out and paints: by
    # function.
    out = subprocess.run(["perf", "report", "-i", path, "--stdio", "--comm", "WebKitWebProces",
                          "--sort", "dso,sym", "--percent-limit", "1"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[0].endswith("%"):
            rows.append((float(parts[0][:-1]), "  main thread:", " ".join(parts[1:])))
    return rows


def behind_live(side, samples=5):
    """Readings of the stream's clock on the side's screen: (when, seconds)."""
    readings = []
    for _ in range(samples):
        reading = side.read_clock()
        if reading:
            readings.append(reading)
        time.sleep(0.3)  # readings spread over a picture's worth of jitter
    return readings


def cross_check(figures, sides):
    """The program against the bare window, and the picture seen against the
    bare window's own word of its video."""
    med = statistics.median
    program, bare = figures["the program"], figures["bare WebKit"]
    print(f"the program / bare WebKit, zapping: {program[0] / bare[0]:.2f}")
    if program[3] and bare[3]:
        print(f"the program / bare WebKit, key to page request: {program[3] * 1000:.1f} /"
              f" {bare[3] * 1000:.1f} ms = {program[3] / bare[3]:.2f} (goal <= 1.05)")
    # The picture seen on the screen against the page's own word: the bare
    # window reports its video's events, those of the new page (the old
    # page's video may still report some while the new one loads).
    bare_side = next(side for side in sides if isinstance(side, BareSide))
    media = list(bare_side.media_events)
    for event in ("loadeddata", "playing"):
        after_key, to_picture = [], []
        for t0, seen in filter(None, bare_side.zaps):
            page = next((t for t, name in media if name == "document" and t0 <= t <= seen), None)
            if page is None:
                continue
            t = next((t for t, name in media if name == event and page <= t <= seen + 2), None)
            if t is not None:
                after_key.append(t - t0)
                to_picture.append(seen - t)
        if after_key:
            print(f"cross-check, bare WebKit: the video's {event} event {med(after_key) * 1000:.0f}ms"
                  f" after the key, the picture seen {med(to_picture) * 1000:+.0f}ms from it"
                  f" ({len(after_key)} of {len(bare_side.zaps)} changes)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--zaps", type=int, default=40)
    parser.add_argument("--play", type=float, default=20)
    parser.add_argument("--bare-policy", choices=["never", "always"],
                        help="the bare window's hardware-acceleration policy (default: WebKit's)")
    parser.add_argument("--shots", help="a folder for a screenshot of each side once it plays")
    parser.add_argument("--stacks", help="a folder for the threads and stacks of each web process"
                        " whose main thread stood still for 3 s")
    parser.add_argument("--kind", choices=sorted(KINDS), default="webm")
    parser.add_argument("--size", default="640x360")
    parser.add_argument("--alone", action="store_true",
                        help="also measure playing with each side alone")
    parser.add_argument("--without-bare", action="store_true",
                        help="leave out the bare WebKit window (on H.264 with WebKit's GL drawing"
                        " on llvmpipe its page goes black now and then)")
    parser.add_argument("--before", metavar="BUILD",
                        help="another bench build of the program (configured with this build's"
                        " VELNARA_BENCH_HOSTS_PORT), as one more side taking turns with it:"
                        " a change measured before and after in one run")
    parser.add_argument("--profile", action="store_true",
                        help="with --alone: where the program's web process spends its time"
                        " while playing, by library (perf, as root)")
    args = parser.parse_args()
    global CHANNELS, WATCH_DIGITS
    CHANNELS = KINDS[args.kind]
    WATCH_DIGITS = args.kind != "webm" and args.size == "1280x720"
    if shutil.which("mpv") is None:
        sys.exit("mpv is not installed: scripts/deps.sh --bench installs it")
    env = dict(line.strip().split("=", 1)
               for line in open(os.path.join(args.build, "bench", "bench.env")))
    port = int(env["PORT"])
    workdir = tempfile.mkdtemp(prefix="velnara-zapping-")
    os.chmod(workdir, 0o777)
    atexit.register(shutil.rmtree, workdir, True)
    rows = 2 * args.zaps + 4
    numbers = [CHANNELS[i % 2] for i in range(rows)]
    with open(os.path.join(workdir, "list.txt"), "wb") as f:
        f.write("".join(f"Канал {n}|{n},\r\n" for n in numbers).encode("cp1251"))
    with open(os.path.join(workdir, "server.txt"), "wb") as f:
        f.write(HOST.encode() + b"\r\n")
    log = os.path.join(workdir, "hosts.log")
    hosts = subprocess.Popen(
        [os.path.join(args.build, "demo", "velnara-demo-hosts"), "--player-port", str(port),
         "--stream-port", str(STREAM_PORT), "--pages", os.path.join(ROOT, "demo", "pages"),
         "--log", log, "--timestamps", "on", "--size", args.size], stdout=subprocess.PIPE,
        text=True)
    if hosts.stdout.readline().strip() != "ready":
        sys.exit("the demo hosts did not start")
    addresses = [f"http://127.0.0.1:{port}{player(n, HOST)}" for n in numbers]
    sides = []
    hangs = None
    try:
        sides.append(ProgramSide(args.build, workdir))
        if args.before:
            sides.append(ProgramSide(args.build, workdir, "program before", args.before))
        if not args.without_bare:
            sides.append(BareSide(args.build, workdir, addresses, args.bare_policy))
        if args.stacks:
            os.makedirs(args.stacks, exist_ok=True)
            hangs = HangWatch(sides[:], args.stacks)
        sides.append(MpvSide("mpv", args.build, workdir, []))
        sides.append(MpvSide("mpv low-latency", args.build, workdir, ["--profile=low-latency"]))
        for side in sides:
            side.references()
            if args.shots:
                side.display.screenshot(os.path.join(args.shots, side.name + ".png"))
        for _ in range(args.zaps):  # the sides take turns, zap by zap
            for side in sides:
                side.zaps.append(side.zap())
        playing, parts, threads = {}, {}, {}
        for side in sides:
            playing[side.name], parts[side.name], threads[side.name] = play(side, args.play)
        alone, clocks, profiles = {}, {}, None
        if args.alone:
            for side in sides:
                side.close()
            makers = [lambda: ProgramSide(args.build, workdir),
                      *([] if args.without_bare else
                        [lambda: BareSide(args.build, workdir, addresses, args.bare_policy)]),
                      lambda: MpvSide("mpv", args.build, workdir, []),
                      lambda: MpvSide("mpv low-latency", args.build, workdir,
                                      ["--profile=low-latency"])]
            sides_alone = []
            for make in makers:
                side = make()
                sides_alone.append(side)
                try:
                    side.first_channel()
                    side.settle(str(CHANNELS[0]))
                    recorder = None
                    if args.profile and isinstance(side, ProgramSide):
                        recorder = profile_web_process(side, workdir)
                    alone[side.name], parts[side.name + " (alone)"], \
                        threads[side.name + " (alone)"] = play(side, args.play)
                    if recorder:
                        profiles = report_profile(*recorder)
                    # Alone, the side's stream is the only one its channel
                    # has (or, for HLS, the one encoder every side shares).
                    clocks[side.name] = behind_live(side)
                finally:
                    side.close()
    finally:
        if hangs:
            hangs.close()
        for side in sides:
            side.close()
        stop_process(hosts)
    events = log_events(log)
    med = statistics.median
    print(f"zapping, median of {args.zaps} changes each, the sides taking turns")
    print(f"{'side':<16} {'to picture':>10} {'to page':>8} {'to stream':>10} {'1st bytes':>10}"
          f" {'to picture':>11} {'CPU':>6} {'PSS':>8} {'pictures/s':>11}")
    figures = {}
    for side in sides:
        zaps = [zap for zap in side.zaps if zap]
        total = [seen - t0 for t0, seen in zaps]
        page, stream, first, picture = [], [], [], []
        for t0, seen in zaps:
            tp = first_after(events, t0, seen, "player GET /flashplay/")
            ts = first_after(events, t0, seen, "stream GET /live/")
            tb = first_after(events, t0, seen, "stream FIRST-BYTES")
            if tp is not None:
                page.append(tp - t0)
            if ts is not None:
                stream.append(ts - (tp if tp is not None else t0))
            if tb is not None and ts is not None:
                first.append(tb - ts)
                picture.append(seen - tb)
        cpu, pss, fps = playing[side.name]
        figures[side.name] = (med(total), cpu, pss, med(page) if page else None)
        fmt = lambda values: f"{med(values) * 1000:.0f}ms" if values else "-"  # noqa: E731
        print(f"{side.name:<16} {fmt(total):>10} {fmt(page):>8} {fmt(stream):>10}"
              f" {fmt(first):>10} {fmt(picture):>11} {cpu * 100:>5.0f}% {pss / 1024:>6.0f}MB"
              f" {fps:>11.1f}")
    if hangs:
        print(f"web processes whose main thread stood still for {HangWatch.STILL:.0f} s:"
              f" {len(hangs.found)}" + "".join(f"\n  {name}: {path}" for name, _, path in hangs.found))
    for side in sides:
        missed = sum(1 for zap in side.zaps if zap is None)
        if missed:
            print(f"  {side.name}: {missed} of {len(side.zaps)} changes showed no new picture"
                  " within 10 s (left out of the figures above)")
    for name, by_name in parts.items():
        shown = ", ".join(f"{n} {c * 100:.0f}% {m / 1024:.0f}MB" for n, (c, m) in
                          sorted(by_name.items(), key=lambda kv: -kv[1][1]) if m > 1024)
        print(f"  {name}: {shown}")
    print("where the time goes, by thread (share of a core, the threads above 2 %):")
    for name, by_thread in threads.items():
        if not name.startswith("the program") and not name.startswith("mpv"):
            continue
        shown = ", ".join(f"{t} {c * 100:.0f}%" for t, c in
                          sorted(by_thread.items(), key=lambda kv: -kv[1]) if c >= 0.02)
        print(f"  {name}: {shown}")
    if profiles:
        print("the program's web process while playing, alone, by thread and library"
              " (share of its samples):")
        for share, thread, library in profiles:
            print(f"  {share:5.1f}%  {thread:<18} {library}")
    if clocks:
        # The stream's clock counts from its encoder's start (a few hundred
        # milliseconds before its first picture: the same for every side).
        print("behind live, the stream's clock on the screen against its encoder's"
              " (median of the readings, alone):")
        for name, readings in clocks.items():
            behind = []
            for when, shown in readings:
                start = [t for t, what in events
                         if t <= when and what == f"stream ENCODER {CHANNELS[0]}"]
                # A misread clock (a digit taken for another) lies outside
                # the stream's life so far: left out.
                if start and -0.5 < when - start[-1] - shown < when - start[-1]:
                    behind.append(when - start[-1] - shown)
            print(f"  {name}: " + (f"{med(behind) * 1000:.0f}ms ({len(behind)} readings)"
                                  if behind else "the clock could not be read"))
    program, low = figures["the program"], figures["mpv low-latency"]
    mpv = figures["mpv"]
    print(f"the program / mpv low-latency, zapping: {program[0] / low[0]:.2f}"
          f" (goal <= {'1.3 on TS' if args.kind == 'ts' else '1.15'}; on HLS: within one"
          f" segment, 1 s, of mpv's: {(program[0] - mpv[0]) * 1000:+.0f} ms)")
    print(f"the program / mpv, CPU while playing: {program[1] / mpv[1]:.2f} (goal <= 2)")
    print(f"the program / mpv, PSS while playing: {program[2] / mpv[2]:.2f} (beside each other)")
    if alone:
        print("each side alone: " + ", ".join(
            f"{name} {cpu * 100:.0f}% {pss / 1024:.0f}MB {fps:.1f}/s"
            for name, (cpu, pss, fps) in alone.items()))
        a, m = alone["the program"], alone["mpv"]
        print(f"the program / mpv alone: CPU {a[0] / m[0]:.2f} (goal <= 2),"
              f" PSS {a[1] / m[1]:.2f} (goal <= 1.5)")
    if "bare WebKit" in figures:
        cross_check(figures, sides)
    print("to page: key to the player page's request; to stream: from there (for mpv, from the"
          " command) to the stream's request; 1st bytes: to its first bytes out of the"
          " server; to picture: from those to the picture on the screen")


if __name__ == "__main__":
    main()
