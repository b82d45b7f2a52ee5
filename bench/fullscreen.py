#!/usr/bin/env python3
"""Full-screen TV without a GPU: the cost of watching a channel in full
screen at 1920x1080, and in a window, for each way of watching, each alone:

  the program   the program, F11 once the channel plays (in a window: as it
                starts, the view 647 x 464)
  mpv           mpv --vo=x11 --fs on the stream's address
  mpv low-lat.  the same with --profile=low-latency
  Chromium      Debian's chromium, software drawing (--disable-gpu), the same
                player page, --kiosk (in a window: --app, 647 x 464)

"idle" is the program with no channel chosen (no web process yet) and a bare
WebKitWebView window (bench/bare_browser.cpp, drawn as the program draws
without a GPU) on an empty page; "bare" in a window, on the player page, is
what WebKit itself takes for the same page (in full screen: a bare window
made full screen as it starts).

Each side plays alone on an Xvfb screen of 1920x1080 under openbox; the sides
take turns in every round, and the rounds repeat (the machine is shared:
alternating spreads what others do over every side). For each side: CPU of
each of its processes (the program's UI, web and network processes; each of
Chromium's by its type), the sum of their private memory and of their
proportional memory (PSS), the pictures shown a second, counted on the screen
(bench/picture_watch counts the changes of the stream's running time, drawn
in the picture's corner), and the pictures the page's player dropped
(getVideoPlaybackQuality, reported by the page once a second to the player
host, whose log has it, with the pictures its video had a second; mpv's own
drop counters over its IPC socket).

--kinds picks the demo's H.264 + AAC channels: ts (continuous MPEG-TS through
mpegts.js; mpv plays the TS address) and hls (live HLS through hls.js);
--streams the pictures' sizes and rates (the demo hosts' --size WxH@FPS).
--profile records the program's web and UI processes with perf (-g) while
they play in full screen: where the time goes, by thread and function.
--smaps keeps each process's /proc/PID/smaps as its side's measure ends: what
its memory is, mapping by mapping.

PSS splits each page among every process on the machine that maps it: a
library page that another program's processes map too (another WebKit
browser, another copy of the program) counts less, and the same side
measures tens of MB more on a machine where nothing else runs. "own" (as
root: it reads the pages' frames) splits each page among the side's own
processes only: the side's memory as if it ran by itself, whatever else the
machine runs (the X server's half of the window's shared image included).

Usage: bench/fullscreen.py [--build build/bench] [--play 60] [--settle 5] [--rounds 2]
                           [--kinds ts,hls] [--streams 1280x720@25,1920x1080@50,...]
                           [--sides program,bare,mpv,mpv-low-latency,chromium]
                           [--modes full,window,idle] [--profile DIR] [--shots DIR]
                           [--variant NAME=VALUE[,...]] [--program-env NAME=VALUE]
                           [--bare-policy never|always] [--host-cores 0-11] [--json FILE]
                           [--smaps DIR]
Run it under taskset to keep the measured sides on cores of their own; the
demo hosts' encoders run on --host-cores.
(mpv, chromium and perf come from Debian: scripts/deps.sh --bench installs them.)
"""

import argparse
import atexit
import json
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import harness  # noqa: E402
from harness import (LIST_X, Display, descendants, row_y, stop_process,  # noqa: E402
                     unprivileged_launch, wait_until)
from zapping import Watch, cpu_ticks, log_events, pss_kib, thread_ticks  # noqa: E402

SCREEN = (1920, 1080)
HOST = "127.0.0.21"  # the streams' host: see main
STREAM_PORT = 5021  # the program's addresses name this port
CHANNELS = {"ts": 211, "hls": 111}
VIEW = (647, 464)  # the program's view in its window at start-up
# The stream's running time in the picture's top left corner, as shares of
# the picture (timeoverlay scales its text with the picture): the
# milliseconds change with every picture.
CLOCK = (0.0, 0.0, 0.25, 0.1)

# A page with nothing on it, loaded as any page is (about:blank starts no
# web process of its own).
EMPTY_PAGE = "data:text/html,<!DOCTYPE html><title>Empty</title>"

# The page reports its video's playback quality once a second: a request to
# the player host, which logs it.
QUALITY_SCRIPT = """<script>
  setInterval(() => {
    const v = document.querySelector("video");
    if (!v || !v.getVideoPlaybackQuality) return;
    const q = v.getVideoPlaybackQuality();
    fetch("/quality?total=" + q.totalVideoFrames + "&dropped=" + q.droppedVideoFrames,
          { cache: "no-store" }).catch(() => {});
  }, 1000);
</script>
"""


STARTED = []  # the sides started and not yet closed
BARE_POLICY = "never"  # the bare window's drawing: as the program's without a GPU


def start_xvfb_1080():
    """A private Xvfb server with a 1920x1080 screen."""
    read_fd, write_fd = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


def private_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(("Private_Clean:", "Private_Dirty:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def own_pss_kib(pids):
    """Each process's PSS counted among `pids` only (a page the processes
    outside map too counts as if they did not), by pid; None where the
    pages' frames cannot be read (not root)."""
    frames = {}
    page = os.sysconf("SC_PAGE_SIZE")
    for pid in pids:
        found = []
        try:
            with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                start = end = None
                for line in smaps:
                    m = re.match(r"([0-9a-f]+)-([0-9a-f]+) ", line)
                    if m:
                        start, end = int(m.group(1), 16), int(m.group(2), 16)
                    elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                        # Only mappings with pages in memory: the others may
                        # be reservations of many GB.
                        pagemap.seek(start // page * 8)
                        entries = pagemap.read((end - start) // page * 8)
                        for (entry,) in struct.iter_unpack("<Q", entries):
                            frame = entry & ((1 << 55) - 1)
                            if entry >> 63 and frame:
                                found.append(frame)
        except OSError:
            continue  # gone, or not ours to read
        frames[pid] = set(found)
    if not any(frames.values()):
        return None  # frames read as 0: not allowed to see them
    mappers = {}
    for found in frames.values():
        for frame in found:
            mappers[frame] = mappers.get(frame, 0) + 1
    return {pid: sum(page / 1024 / mappers[frame] for frame in found)
            for pid, found in frames.items()}


def role(pid, name):
    """What a process is to its side: Chromium's by its --type."""
    if name.startswith("chrom"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                # Chromium rewrites its children's command lines as one
                # string.
                args = re.split(rb"[\0 ]", f.read())
        except OSError:
            return name
        for arg in args:
            if arg.startswith(b"--type="):
                kind = arg[7:].decode()
                if kind == "utility":
                    sub = next((a[len(b"--utility-sub-type="):].decode() for a in args
                                if a.startswith(b"--utility-sub-type=")), "")
                    kind += ":" + sub.rsplit(".", 1)[-1]
                return "chromium " + kind
        return "chromium browser"
    return name


def video_rect(x, y, w, h, stream):
    """Where a 16:9 picture is drawn in an area, fitted whole (object-fit:
    contain, mpv's default): x, y, w, h and the scale."""
    sw, sh = stream
    scale = min(w / sw, h / sh)
    vw, vh = round(sw * scale), round(sh * scale)
    return x + (w - vw) // 2, y + (h - vh) // 2, vw, vh, scale


class Side:
    def __init__(self, name, mode, build, workdir, stream, extra_env):
        self.name = name
        self.mode = mode
        self.build = build
        self.workdir = workdir
        self.stream = stream  # (w, h) of the picture
        self.extra_env = extra_env
        self.processes = []
        self.closed = False
        STARTED.append(self)  # closed by the run even when starting fails
        self.display = Display("openbox")
        self.watch = Watch(build, self.display)
        self.display.xdo("mousemove", SCREEN[0] - 1, SCREEN[1] - 1)

    def clock_region(self):
        x, y, w, h = self.area()
        vx, vy, _, _, scale = video_rect(x, y, w, h, self.stream)
        cx, cy, cw, ch = CLOCK
        vw, vh = self.stream[0] * scale, self.stream[1] * scale
        return vx + round(cx * vw), vy + round(cy * vh), round(cw * vw), round(ch * vh)

    def wait_playing(self):
        """Until the clock's corner changes: the picture moves."""
        region = self.clock_region()

        def moving():
            reply = self.watch.ask("changes {} {} {} {} 1".format(*region))
            return int(reply[1]) >= 5
        wait_until(moving, 60, f"{self.name} playing")

    def tree(self):
        found = {}
        for process in self.processes:
            found.update(descendants(process.pid, including=True))
        return found

    def dropped(self):
        return None

    def close(self):
        if self.closed:
            return
        self.closed = True
        for process in self.processes:
            stop_process(process)
        if hasattr(self, "watch"):
            self.watch.close()
        if hasattr(self, "display"):
            self.display.close()


class ProgramSide(Side):
    def __init__(self, *args):
        super().__init__("the program", *args)
        program = os.path.join(self.build, "bench", "bench-bin", "velnara-tv")
        launcher, env = (), dict(self.display.env, **self.extra_env)
        if os.geteuid() == 0:
            launcher, program, place, runtime = unprivileged_launch(program, self.workdir)
            atexit.register(shutil.rmtree, place, True)
            env["XDG_RUNTIME_DIR"] = runtime
        self.processes.append(subprocess.Popen(
            [*launcher, program], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.window = wait_until(lambda: self.display.visible_windows("Velnara TV 3.0"), 60,
                                 "the main window")[0]
        wait_until(lambda: self.display.xdo("getwindowfocus").strip() == self.window, 20,
                   "the main window's focus")
        self.origin = self.display.client_origin(self.window)
        if self.mode == "idle":
            return  # the empty view: what the engine takes before any page
        # The first row of the list, as a viewer clicks it (the window's place
        # under openbox is its own).
        self.display.click(self.origin[0] + (LIST_X - harness.WINDOW_X),
                           self.origin[1] + (row_y(0) - harness.WINDOW_Y))
        self.display.xdo("mousemove", SCREEN[0] - 1, SCREEN[1] - 1)
        if mode_is_full(self):
            self.wait_playing_in(self.window_area())
            self.display.key("F11")
            wait_until(lambda: self.display.window_size(self.window) == SCREEN, 20,
                       "the window in full screen")

    def window_area(self):
        return (*self.origin, *VIEW)

    def area(self):
        return (0, 0, *SCREEN) if mode_is_full(self) else self.window_area()

    def dropped(self):
        return 0 if self.mode == "idle" else None

    def wait_playing_in(self, area):
        saved = self.area
        self.area = lambda: area
        try:
            self.wait_playing()
        finally:
            self.area = saved


class BareSide(Side):
    """A bare WebKitWebView window on the same page, drawn as the program
    draws without a GPU: what WebKit itself takes."""

    def __init__(self, mode, build, workdir, stream, extra_env, page):
        super().__init__("bare WebKit", mode, build, workdir, stream, extra_env)
        program = os.path.join(build, "bench", "bare_browser")
        launcher, env = (), dict(self.display.env)
        if os.geteuid() == 0:
            launcher, program, place, runtime = unprivileged_launch(program, workdir)
            atexit.register(shutil.rmtree, place, True)
            env["XDG_RUNTIME_DIR"] = runtime
        self.processes.append(subprocess.Popen(
            [*launcher, program, "--policy=" + BARE_POLICY,
             *(["--fullscreen"] if mode == "full" else []),
             EMPTY_PAGE if mode == "idle" else page],
            cwd=workdir, env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.window = wait_until(lambda: self.display.visible_windows("Bare browser"), 60,
                                 "the bare browser")[0]
        if mode == "full":
            wait_until(lambda: self.display.window_size(self.window) == SCREEN, 20,
                       "the bare window in full screen")
        self.display.focus(self.window)
        self.display.key("Down")

    def area(self):
        if self.mode == "full":
            return (0, 0, *SCREEN)
        return (*self.display.client_origin(self.window), *self.display.window_size(self.window))

    def dropped(self):
        return 0 if self.mode == "idle" else None


class MpvSide(Side):
    def __init__(self, name, mode, build, workdir, stream, extra_env, url, extra):
        super().__init__(name, mode, build, workdir, stream, extra_env)
        self.socket_path = os.path.join(workdir, name.replace(" ", "-") + ".sock")
        if os.path.exists(self.socket_path):
            os.remove(self.socket_path)
        place = ["--fs"] if mode == "full" else ["--geometry=647x364+206+216"]
        self.processes.append(subprocess.Popen(
            ["mpv", "--no-config", "--vo=x11", "--ao=null", "--really-quiet", *place,
             "--input-ipc-server=" + self.socket_path, *extra, url], env=self.display.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: os.path.exists(self.socket_path), 30, "mpv's socket")
        self.ipc = socket.socket(socket.AF_UNIX)
        self.ipc.connect(self.socket_path)
        self.ipc_file = self.ipc.makefile("r")
        self.window = wait_until(lambda: self.display.xdo(
            "search", "--onlyvisible", "--class", "mpv").split(), 30, "mpv's window")[0]
        if mode == "full":
            wait_until(lambda: self.display.window_size(self.window) == SCREEN, 20,
                       "mpv in full screen")

    def area(self):
        if self.mode == "full":
            return (0, 0, *SCREEN)
        return (*self.display.client_origin(self.window), *self.display.window_size(self.window))

    def get(self, name):
        self.ipc.sendall(json.dumps({"command": ["get_property", name],
                                     "request_id": 1}).encode() + b"\n")
        while True:
            reply = json.loads(self.ipc_file.readline())
            if reply.get("request_id") == 1:
                return reply.get("data") or 0

    def dropped(self):
        return self.get("frame-drop-count") + self.get("decoder-frame-drop-count")


    def close(self):
        if hasattr(self, "ipc"):
            self.ipc.close()
        super().close()


class ChromiumSide(Side):
    def __init__(self, mode, build, workdir, stream, extra_env, page):
        super().__init__("Chromium", mode, build, workdir, stream, extra_env)
        profile = tempfile.mkdtemp(prefix="chromium-", dir=workdir)
        launcher = ()
        if os.geteuid() == 0:
            launcher, _, place, runtime = unprivileged_launch(shutil.which("chromium"), workdir)
            atexit.register(shutil.rmtree, place, True)
            os.chmod(profile, 0o777)
        place = (["--kiosk", "--start-fullscreen"] if mode == "full" else
                 ["--window-position=206,166", f"--window-size={VIEW[0]},{VIEW[1]}"])
        self.processes.append(subprocess.Popen(
            [*launcher, "chromium", "--user-data-dir=" + profile, "--no-first-run",
             "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
             "--autoplay-policy=no-user-gesture-required", "--disable-background-networking",
             "--disable-features=Translate,MediaRouter", *place,
             *([] if mode == "full" else ["--app=" + page]), *([page] if mode == "full" else [])],
            env=self.display.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        self.window = wait_until(lambda: self.display.xdo(
            "search", "--onlyvisible", "--class", "chromium").split(), 60,
            "Chromium's window")[-1]
        if mode == "full":
            wait_until(lambda: self.display.window_size(self.window) == SCREEN, 30,
                       "Chromium in full screen")

    def area(self):
        if self.mode == "full":
            return (0, 0, *SCREEN)
        return (*self.display.client_origin(self.window), *self.display.window_size(self.window))


def mode_is_full(side):
    return side.mode == "full"


def quality_reports(events, t0, t1):
    """The page's (time, total, dropped) reports between t0 and t1."""
    found = []
    for t, what in events:
        m = re.match(r"player GET /quality\?total=(\d+)&dropped=(\d+)", what)
        if m and t0 <= t <= t1:
            found.append((t, int(m.group(1)), int(m.group(2))))
    return found


def perf_record(pids, path):
    return subprocess.Popen(["perf", "record", "-q", "-g", "-F", "499", "-p",
                             ",".join(map(str, pids)), "-o", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def perf_report(recorder, path, out):
    recorder.send_signal(2)
    recorder.wait(120)
    with open(out, "w") as f:
        for sort in ("comm,dso", "comm,dso,sym"):
            f.write(subprocess.run(["perf", "report", "-i", path, "--stdio", "--no-children",
                                    "-g", "none", "--sort", sort, "--percent-limit", "0.7"],
                                   capture_output=True, text=True).stdout)
        f.write(subprocess.run(["perf", "report", "-i", path, "--stdio", "--children",
                                "--comm", "WebKitWebProces", "-g", "none", "--sort", "sym",
                                "--percent-limit", "2"], capture_output=True, text=True).stdout)


def save_smaps(tree, prefix):
    """Each process's mappings as the measure ends, one file a process."""
    for pid, name in tree.items():
        try:
            with open(f"/proc/{pid}/smaps") as f:
                text = f.read()
        except OSError:
            continue
        with open(f"{prefix}-{re.sub(r'[^A-Za-z0-9_.-]', '-', name)}-{pid}.smaps", "w") as f:
            f.write(text)


def measure(side, seconds, log, profile_to=None, smaps_to=None):
    hz = os.sysconf("SC_CLK_TCK")
    tree = side.tree()
    before = {pid: cpu_ticks([pid]) for pid in tree}
    threads_before = {pid: thread_ticks(pid) for pid in tree}
    dropped_before = side.dropped()
    recorder = None
    if profile_to:
        pids = [p for p, n in tree.items() if n.startswith(("WebKitWebProc", "velnara"))]
        recorder = perf_record(pids, profile_to + ".data")
    # The X server draws what every side shows, and the watch polls it: their
    # share is told apart from the side's.
    others = {"X server": side.display._processes[0].pid, "watch": side.watch.process.pid}
    others_before = {name: cpu_ticks([pid]) for name, pid in others.items()}
    t0 = time.monotonic()
    region = side.clock_region()
    changes = int(side.watch.ask("changes {} {} {} {} {}".format(*region, seconds))[1])
    t1 = time.monotonic()
    elapsed = t1 - t0
    beside = {name: (cpu_ticks([pid]) - others_before[name]) / hz / elapsed
              for name, pid in others.items()}
    tree = side.tree()
    if smaps_to:
        save_smaps(tree, smaps_to)
    own = own_pss_kib(list(tree))
    by_role, threads, own_by_role = {}, {}, {}
    for pid, name in tree.items():
        r = role(pid, name)
        cpu = (cpu_ticks([pid]) - before.get(pid, 0)) / hz / elapsed
        c, m = by_role.get(r, (0.0, 0))
        by_role[r] = (c + cpu, m + pss_kib([pid]))
        if own is not None:
            own_by_role[r] = own_by_role.get(r, 0) + own.get(pid, 0)
        for thread, ticks in thread_ticks(pid).items():
            key = f"{r}/{thread}"
            threads[key] = threads.get(key, 0.0) + \
                (ticks - threads_before.get(pid, {}).get(thread, 0)) / hz / elapsed
    if recorder:
        perf_report(recorder, profile_to + ".data", profile_to + ".txt")
    cpu = sum(c for c, _ in by_role.values())
    dropped, decoded = None, None
    if dropped_before is not None:
        dropped = side.dropped() - dropped_before
    else:
        # The pictures the page's video had a second: what the stream gave
        # it (an encoder short of the processor makes fewer than its rate).
        # The counters start again where the player seeks (mpegts.js chasing
        # the live edge): what they gained, report by report.
        reports = quality_reports(log_events(log), t0, t1 + 1.5)
        if len(reports) >= 2:
            pairs = list(zip(reports, reports[1:]))
            dropped = sum(max(0, b[2] - a[2]) for a, b in pairs)
            decoded = sum(max(0, b[1] - a[1]) for a, b in pairs) / (reports[-1][0] - reports[0][0])
    return {"cpu": cpu, "pss": pss_kib(tree), "private": private_kib(tree),
            "own": None if own is None else sum(own.values()),
            "own_by_role": own_by_role,
            "shown": changes / elapsed, "dropped": dropped, "decoded": decoded,
            "by_role": by_role,
            "threads": threads, "beside": beside}


def player_page(port, number):
    return f"http://127.0.0.1:{port}{harness.player(number, HOST)}"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--play", type=float, default=60)
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds of playing before the measure (the full-screen hint fades)")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--kinds", default="ts,hls")
    parser.add_argument("--streams", default="1280x720@25,1920x1080@25,1280x720@50,1920x1080@50")
    parser.add_argument("--sides", default="program,bare,mpv,mpv-low-latency,chromium")
    parser.add_argument("--modes", default="full,window,idle")
    parser.add_argument("--profile",
                        help="a folder for perf profiles of the program in full screen")
    parser.add_argument("--program-env", action="append", default=[],
                        help="NAME=VALUE for the program's environment (what it passes on)")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=VALUE[,NAME=VALUE...]: the program once more with this in its"
                        " environment, in turn with the others (a side named program+VARIANT)")
    parser.add_argument("--bare-policy", choices=["never", "always"], default="never",
                        help="the bare window's hardware-acceleration policy")
    parser.add_argument("--host-cores", default="0-11")
    parser.add_argument("--json", help="also write every figure here")
    parser.add_argument("--smaps",
                        help="a folder for each process's smaps as its side's measure ends")
    parser.add_argument("--shots",
                        help="a folder for a screenshot of each side as its measure ends")
    args = parser.parse_args()
    for tool in ("mpv", "chromium"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed: scripts/deps.sh --bench installs it")
    harness._start_xvfb = start_xvfb_1080
    global BARE_POLICY
    BARE_POLICY = args.bare_policy
    env = dict(line.strip().split("=", 1)
               for line in open(os.path.join(args.build, "bench", "bench.env")))
    port = int(env["PORT"])
    global HOST
    HOST = f"127.{1 + (port >> 8) % 250}.{port & 255}.21"
    extra_env = dict(item.split("=", 1) for item in args.program_env)
    workdir = tempfile.mkdtemp(prefix="velnara-fullscreen-")
    os.chmod(workdir, 0o777)
    atexit.register(shutil.rmtree, workdir, True)
    # The demo's pages, the player page reporting its video's quality.
    pages = os.path.join(workdir, "pages")
    shutil.copytree(os.path.join(ROOT, "demo", "pages"), pages)
    with open(os.path.join(pages, "player.html")) as f:
        text = f.read()
    with open(os.path.join(pages, "player.html"), "w") as f:
        f.write(text.replace("</body>", QUALITY_SCRIPT + "</body>"))
    results = []
    for stream in args.streams.split(","):
        size = tuple(int(n) for n in stream.split("@")[0].split("x"))
        log = os.path.join(workdir, f"hosts-{stream}.log")
        # The player host where the program's copy looks for it; the streams
        # on a loopback address of this build's own (port 5021 may be taken
        # by another build's run).
        demo = os.path.join(args.build, "demo", "velnara-demo-hosts")
        hosts = [subprocess.Popen(
            [demo, "--player-port", str(port), "--stream-port", "0", "--pages", pages, "--log",
             log, "--timestamps", "on"], stdout=subprocess.PIPE, text=True)]
        hosts.append(subprocess.Popen(
            ["taskset", "-c", args.host_cores, demo, "--bind", HOST, "--player-port",
             str(free_port()), "--stream-port", str(STREAM_PORT), "--pages", pages, "--size",
             stream], stdout=subprocess.PIPE, text=True))
        try:
            for process in hosts:
                if process.stdout.readline().strip() != "ready":
                    sys.exit("the demo hosts did not start")
            for kind in args.kinds.split(","):
                number = CHANNELS[kind]
                with open(os.path.join(workdir, "list.txt"), "wb") as f:
                    f.write(f"Канал {number}|{number},\r\n".encode("cp1251"))
                with open(os.path.join(workdir, "server.txt"), "wb") as f:
                    f.write(HOST.encode() + b"\r\n")
                url = f"http://{HOST}:{STREAM_PORT}/live/{number}%7Cc03"
                if kind == "hls":
                    url += "#.m3u8"
                page = player_page(port, number)
                makers = {
                    "program": lambda mode: ProgramSide(mode, args.build, workdir, size,
                                                        extra_env),
                    "mpv": lambda mode: MpvSide("mpv", mode, args.build, workdir, size, {}, url,
                                                []),
                    "mpv-low-latency": lambda mode: MpvSide(
                        "mpv low-latency", mode, args.build, workdir, size, {}, url,
                        ["--profile=low-latency"]),
                    "bare": lambda mode: BareSide(mode, args.build, workdir, size, {}, page),
                    "chromium": lambda mode: ChromiumSide(mode, args.build, workdir, size, {},
                                                          page),
                }
                for variant in args.variant:
                    more = dict(extra_env, **dict(item.split("=", 1)
                                                  for item in variant.split(",")))
                    makers["program+" + variant] = (
                        lambda mode, more=more: ProgramSide(mode, args.build, workdir, size, more))
                for round_ in range(args.rounds):
                    order = args.sides.split(",") + ["program+" + v for v in args.variant]
                    if round_ % 2:
                        order.reverse()
                    for side_name in order:
                        for mode in args.modes.split(","):
                            # The empty view: the program's and the bare
                            # window's only.
                            if mode == "idle" and side_name not in ("program", "bare"):
                                continue
                            side = None
                            try:
                                side = makers[side_name](mode)
                                if mode != "idle":
                                    side.wait_playing()
                                time.sleep(args.settle)  # a warm-up, not a wait for a state
                                profile_to = None
                                if args.profile and mode == "full" and \
                                        side_name.startswith("program"):
                                    os.makedirs(args.profile, exist_ok=True)
                                    profile_to = os.path.join(
                                        args.profile, re.sub(r"[^A-Za-z0-9_.-]", "-",
                                                         f"{side_name}-{kind}-{stream}-{round_}"))
                                smaps_to = None
                                if args.smaps:
                                    os.makedirs(args.smaps, exist_ok=True)
                                    smaps_to = os.path.join(args.smaps, re.sub(
                                        r"[^A-Za-z0-9_.-]", "-",
                                        f"{side_name}-{mode}-{kind}-{stream}-{round_}"))
                                figures = measure(side, args.play, log, profile_to, smaps_to)
                                if args.shots:
                                    os.makedirs(args.shots, exist_ok=True)
                                    side.display.screenshot(os.path.join(args.shots, re.sub(
                                        r"[^A-Za-z0-9_.-]", "-",
                                        f"{side_name}-{mode}-{kind}-{stream}-{round_}.png")))
                            except Exception as e:  # noqa: BLE001 - one side's failure is reported
                                shot = os.path.join(tempfile.gettempdir(),
                                                    f"fullscreen-{side_name}-{mode}.png")
                                if STARTED:
                                    STARTED[-1].display.screenshot(shot)
                                print(f"{side_name} {mode} {kind} {stream}: {e} (see {shot})",
                                      file=sys.stderr)
                                continue
                            finally:
                                while STARTED:
                                    STARTED.pop().close()
                            figures.update(side=side_name, mode=mode, kind=kind, stream=stream,
                                           round=round_)
                            results.append(figures)
                            report_one(figures)
        finally:
            for process in hosts:
                stop_process(process)
    summary(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


def report_one(r):
    dropped = "-" if r["dropped"] is None else str(r["dropped"])
    parts = ", ".join(f"{n} {c * 100:.0f}% {m / 1024:.0f}MB" for n, (c, m) in
                      sorted(r["by_role"].items(), key=lambda kv: -kv[1][0]) if c >= 0.005)
    print(f"{r['kind']} {r['stream']:<13} {r['side']:<16} {r['mode']:<6} round {r['round']}:"
          f" CPU {r['cpu'] * 100:.0f}%, private {r['private'] / 1024:.0f} MB, PSS"
          f" {r['pss'] / 1024:.0f} MB{own_text(r)}, shown {r['shown']:.1f}/s"
          f" (the page's video: {rate(r.get('decoded'))}/s),"
          f" dropped {dropped},"
          f" {per_picture(r):.1f} ms of CPU a picture shown  [{parts}]; X server"
          f" {r['beside']['X server'] * 100:.0f}%, watch {r['beside']['watch'] * 100:.0f}%",
          flush=True)
    busy = ", ".join(f"{t} {c * 100:.0f}%" for t, c in
                     sorted(r["threads"].items(), key=lambda kv: -kv[1]) if c >= 0.03)
    print(f"    threads: {busy}", flush=True)


def own_text(r):
    if r.get("own") is None:
        return ""
    parts = ", ".join(f"{n} {m / 1024:.0f}" for n, m in
                      sorted(r["own_by_role"].items(), key=lambda kv: -kv[1]) if m >= 512)
    return f" (own {r['own'] / 1024:.0f} MB: {parts})"


def rate(value):
    return "-" if value is None else f"{value:.1f}"


def per_picture(r):
    return r["cpu"] * 1000 / r["shown"] if r["shown"] else float("nan")


def own_median(rs):
    values = [r["own"] for r in rs if r.get("own") is not None]
    return f" (own {statistics.median(values) / 1024:.0f})" if values else ""


def summary(results):
    med = statistics.median
    print("\nmedian over the rounds: CPU (share of a core), private MB, PSS MB, pictures shown"
          " a second, pictures dropped")
    keys = []
    for r in results:
        key = (r["kind"], r["stream"], r["side"], r["mode"])
        if key not in keys:
            keys.append(key)
    for key in keys:
        rs = [r for r in results if (r["kind"], r["stream"], r["side"], r["mode"]) == key]
        drops = [r["dropped"] for r in rs if r["dropped"] is not None]
        cpus = "/".join(f"{r['cpu'] * 100:.0f}" for r in rs)
        decoded = [r["decoded"] for r in rs if r["decoded"] is not None]
        print(f"{key[0]:<4} {key[1]:<13} {key[2]:<16} {key[3]:<6}"
              f" CPU {med(r['cpu'] for r in rs) * 100:.0f}%"
              f" ({cpus}), private {med(r['private'] for r in rs) / 1024:.0f}, PSS"
              f" {med(r['pss'] for r in rs) / 1024:.0f}{own_median(rs)}, shown"
              f" {med(r['shown'] for r in rs):.1f}/s (min {min(r['shown'] for r in rs):.1f}),"
              f" (the video {rate(med(decoded) if decoded else None)}/s),"
              f" dropped {max(drops) if drops else '-'}, {med(per_picture(r) for r in rs):.1f}"
              f" ms a picture, X server {med(r['beside']['X server'] for r in rs) * 100:.0f}%")


if __name__ == "__main__":
    main()
