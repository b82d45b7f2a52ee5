#!/usr/bin/env python3
"""Whole-program benchmarks on a private Xvfb display.

  startup   time from start to the main window mapped, and the program's peak
            memory, with 0, 10,000 and 1,000,000 rows in list.txt
  selection time from the key press that moves the selection to the player
            host receiving the request, beside a bare WebKitWebView told to
            load the same addresses on the same key, the two alternated
            press by press
  hostile   time from the key press to the next channel's request, away from
            a page that never returns, beside a friendly page
  accessibility
            start-up and memory with the accessibility bridge off and on (a
            session bus and the AT-SPI bus running), 0 and 1,000,000 rows, the
            runs alternated; and how long a screen reader takes to count the
            rows and read one near the end

Usage: bench/whole_program.py [startup|selection|hostile|all] [--build build/bench]
"""

import argparse
import atexit
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import (LIST_X, MAIN_TITLE, SERVER, AccessibilityBus, Display,  # noqa: E402
                     ScreenReader, player, row_y, stop_process, unprivileged_launch,
                     wait_until)


def channel_list(lines):
    """The benchmark list: Cyrillic Windows-1251 names, "name|number,extra"."""
    names = ["Канал ", "Россия "]
    out = []
    for i in range(lines):
        extra = ",HD live" if i % 3 == 0 else ",SD"
        out.append(f"{names[i % 2]}{i}|{i}{extra}\r\n")
    return "".join(out).encode("cp1251")


def peak_memory_kib(pid, field="VmHWM:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def start_in(display, program, workdir, args=()):
    """Starts `program` in `workdir`; as root, as an unprivileged user (the
    program refuses to run its browser as root)."""
    launcher = ()
    if os.geteuid() == 0:
        launcher, program, place, runtime = unprivileged_launch(program, workdir)
        atexit.register(shutil.rmtree, place, True)
        env = dict(display.env, XDG_RUNTIME_DIR=runtime)
    else:
        env = display.env
    return subprocess.Popen([*launcher, program, *args], cwd=workdir, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def bench_startup(build, runs, sizes):
    program = os.path.join(build, "bench", "bench-bin", "velnara-tv")
    display = Display()
    display.xdo("mousemove", 640, 600)  # no pointer check dialog
    dirs, file_bytes = {}, {}
    for size in sizes:
        dirs[size] = tempfile.mkdtemp(prefix=f"velnara-startup-{size}-")
        atexit.register(shutil.rmtree, dirs[size], True)
        data = channel_list(size)
        file_bytes[size] = len(data)
        with open(os.path.join(dirs[size], "list.txt"), "wb") as f:
            f.write(data)
        with open(os.path.join(dirs[size], "server.txt"), "wb") as f:
            f.write(SERVER.encode() + b"\r\n")
    times = {size: [] for size in sizes}
    memory = {size: [] for size in sizes}
    try:
        for _ in range(runs):
            for size in sizes:  # interleaved, so that drift hits every size alike
                t0 = time.monotonic()
                process = start_in(display, program, dirs[size])
                wait_until(lambda: display.visible_windows(MAIN_TITLE), 120, "the main window", 0.005)
                times[size].append(time.monotonic() - t0)
                memory[size].append(peak_memory_kib(process.pid))
                stop_process(process)
    finally:
        display.close()
    print(f"start-up to main window mapped, median of {runs} runs")
    print(f"{'rows':>10} {'list.txt':>12} {'time':>9} {'peak RSS':>10}")
    for size in sizes:
        print(f"{size:>10} {file_bytes[size] / 1e6:>10.1f}MB {statistics.median(times[size]) * 1000:>7.0f}ms"
              f" {max(memory[size]) / 1024:>8.1f}MB")
    empty_t = statistics.median(times[sizes[0]])
    for size in sizes[1:]:
        t = statistics.median(times[size])
        added_mem = (max(memory[size]) - max(memory[sizes[0]])) * 1024
        goal = {1_000_000: " (goal <= 10%)", 5_000_000: " (goal <= 25%)"}.get(size, "")
        print(f"{size:,} rows: {100 * (t / empty_t - 1):+.0f}% start-up time{goal},"
              f" list memory {added_mem / max(file_bytes[size], 1):.2f} x the file (goal <= 2)")


def bench_accessibility(build, runs, sizes):
    program = os.path.join(build, "bench", "bench-bin", "velnara-tv")
    display = Display()
    display.xdo("mousemove", 640, 600)
    runs_of = {}  # (size, bridge) -> [(start-up s, peak KiB, reader's count s, read s, RSS KiB)]
    launches = {}
    for size in sizes:
        workdir = tempfile.mkdtemp(prefix=f"velnara-a11y-{size}-")
        atexit.register(shutil.rmtree, workdir, True)
        with open(os.path.join(workdir, "list.txt"), "wb") as f:
            f.write(channel_list(size))
        with open(os.path.join(workdir, "server.txt"), "wb") as f:
            f.write(SERVER.encode() + b"\r\n")
        launcher, path, place, runtime = (), program, workdir, workdir
        if os.geteuid() == 0:
            launcher, path, place, runtime = unprivileged_launch(program, workdir)
            atexit.register(shutil.rmtree, place, True)
        launches[size] = (workdir, launcher, path, place, runtime)
    first = launches[sizes[0]]
    bus = AccessibilityBus(first[1], first[4])
    try:
        for _ in range(runs):
            for size in sizes:
                for bridge in (False, True):  # alternated, so that drift hits both alike
                    workdir, launcher, path, place, runtime = launches[size]
                    env = dict(display.env, XDG_RUNTIME_DIR=runtime)
                    if bridge:
                        env.pop("NO_AT_BRIDGE", None)
                        env["DBUS_SESSION_BUS_ADDRESS"] = bus.env["DBUS_SESSION_BUS_ADDRESS"]
                    t0 = time.monotonic()
                    process = subprocess.Popen([*launcher, path], cwd=workdir, env=env,
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    wait_until(lambda: display.visible_windows(MAIN_TITLE), 120, "the main window",
                               0.005)
                    started = time.monotonic() - t0
                    peak = peak_memory_kib(process.pid)
                    counted = read = thousand = 0.0
                    grown = 0
                    if bridge:
                        reader = ScreenReader(bus, launcher, place, process.pid)
                        reader.ask("list")  # finds the list: a walk of the window
                        # Each a median of ten, the first ones included: the
                        # list indexes its rows in idle time after start-up.
                        counts, reads = [], []
                        for i in range(10):
                            t1 = time.monotonic()
                            assert reader.ask("list")["count"] == size
                            counts.append(time.monotonic() - t1)
                            if size:
                                t2 = time.monotonic()
                                reader.ask("row", index=size - 10 - i)
                                reads.append(time.monotonic() - t2)
                        counted = statistics.median(counts)
                        read = statistics.median(reads) if reads else 0.0
                        # A thousand rows read from the end: the time a row
                        # and the memory that reading them leaves.
                        before = peak_memory_kib(process.pid, "VmRSS:")
                        t3 = time.monotonic()
                        for i in range(min(size, 1000)):
                            reader.ask("row", index=size - 1 - i)
                        thousand = (time.monotonic() - t3) / max(1, min(size, 1000))
                        grown = peak_memory_kib(process.pid, "VmRSS:") - before
                        reader.close()
                    stop_process(process)
                    runs_of.setdefault((size, bridge), []).append(
                        (started, peak, counted, read, thousand, grown))
    finally:
        bus.close()
        display.close()
    med = statistics.median
    print(f"start-up to main window mapped, bridge off and on, median of {runs} runs")
    print(f"{'rows':>10} {'off':>8} {'on':>8} {'ratio':>6} {'peak off':>9} {'peak on':>9}"
          f" {'count':>7} {'row':>7} {'row, of 1000':>13} {'memory they left':>17}")
    for size in sizes:
        off, on = runs_of[(size, False)], runs_of[(size, True)]
        t_off, t_on = med(r[0] for r in off), med(r[0] for r in on)
        print(f"{size:>10} {t_off * 1000:>6.0f}ms {t_on * 1000:>6.0f}ms {t_on / t_off:>6.2f}"
              f" {max(r[1] for r in off) / 1024:>7.1f}MB {max(r[1] for r in on) / 1024:>7.1f}MB"
              f" {med(r[2] for r in on) * 1000:>5.1f}ms {med(r[3] for r in on) * 1000:>5.1f}ms"
              f" {med(r[4] for r in on) * 1000:>11.1f}ms {med(r[5] for r in on) / 1024:>15.1f}MB")
    print("count: the reader asking the list for its state and row count; row: one row's name,"
          " role, states, index and extents (each a median of ten just after start-up, while"
          " the list indexes its rows in idle time)")


FRIENDLY = (b"<html><body style='background:#000'><script>fetch('/ready');</script>"
            b"</body></html>")
# A page that tells the host it is there (a synchronous request: the loop
# starts right after the host has it), then never returns.
SPINNING = (b"<html><body style='background:#000'><script>const x = new XMLHttpRequest();"
            b" x.open('GET', '/ready', false); x.send(); for (;;) {}</script></body></html>")


class Recorder(http.server.BaseHTTPRequestHandler):
    """The player host: records when each request arrives."""
    arrivals = []
    lock = threading.Lock()
    page = FRIENDLY

    def do_GET(self):  # noqa: N802
        with Recorder.lock:
            Recorder.arrivals.append((time.monotonic(), self.path))
        body = Recorder.page if self.path.startswith("/flashplay/") else b""
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def count(prefix="/flashplay/"):
    with Recorder.lock:
        return len([a for a in Recorder.arrivals if a[1].startswith(prefix)])


def arrival(index, prefix="/flashplay/"):
    with Recorder.lock:
        return [a for a in Recorder.arrivals if a[1].startswith(prefix)][index][0]


def key_to_request(display, presses):
    """Presses Down `presses` times, each after the previous request came."""
    delays = []
    for _ in range(presses):
        before = count()
        t0 = time.monotonic()
        display.key("Down")
        wait_until(lambda: count() > before, 20, "the request")
        delays.append(arrival(before) - t0)
    return delays


def bench_hostile(build, rounds):
    """A channel change away from a page that never returns, beside one away
    from a friendly page, alternated round by round."""
    env = dict(line.strip().split("=", 1) for line in open(os.path.join(build, "bench", "bench.env")))
    port = int(env["PORT"])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    program = os.path.join(build, "bench", "bench-bin", "velnara-tv")
    workdir = tempfile.mkdtemp(prefix="velnara-hostile-")
    atexit.register(shutil.rmtree, workdir, True)
    rows = 4 * rounds + 2  # two changes a page, two pages a round
    with open(os.path.join(workdir, "list.txt"), "wb") as f:
        f.write("".join(f"Канал {i}|{i},\r\n" for i in range(rows)).encode("cp1251"))
    with open(os.path.join(workdir, "server.txt"), "wb") as f:
        f.write(SERVER.encode() + b"\r\n")
    display = Display()
    times = {"friendly": [], "spinning": []}
    try:
        display.xdo("mousemove", 640, 600)
        process = start_in(display, program, workdir)
        wait_until(lambda: display.visible_windows(MAIN_TITLE), 60, "the main window")
        display.click(LIST_X, row_y(0))
        wait_until(lambda: count() >= 1, 30, "the first request")
        for i in range(2 * rounds):
            kind = "spinning" if i % 2 == 0 else "friendly"
            # The page now loading is of this kind; wait until it is there.
            Recorder.page = SPINNING if kind == "spinning" else FRIENDLY
            before, ready = count(), count("/ready")
            display.key("Down")
            wait_until(lambda: count() > before, 30, "the request")
            wait_until(lambda: count("/ready") > ready, 30, "the page")
            # The change away from it.
            Recorder.page = FRIENDLY
            before = count()
            t0 = time.monotonic()
            display.key("Down")
            wait_until(lambda: count() > before, 30, "the next request")
            times[kind].append(arrival(before) - t0)
        stop_process(process)
    finally:
        display.close()
        server.shutdown()
    f, s = statistics.median(times["friendly"]), statistics.median(times["spinning"])
    print(f"key press to the next channel's request, median of {rounds} rounds each")
    print(f"  away from a friendly page        {f * 1000:8.1f} ms")
    print(f"  away from a page that never returns {s * 1000:5.0f} ms (max {max(times['spinning']) * 1000:.0f} ms)"
          f"; goal 1000 ms: {'met' if max(times['spinning']) < 1.0 else 'NOT met'}")


def bench_selection(build, presses):
    env = dict(line.strip().split("=", 1) for line in open(os.path.join(build, "bench", "bench.env")))
    port = int(env["PORT"])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    program = os.path.join(build, "bench", "bench-bin", "velnara-tv")
    bare = os.path.join(build, "bench", "bare_browser")
    rows = presses + 2
    workdir = tempfile.mkdtemp(prefix="velnara-selection-")
    atexit.register(shutil.rmtree, workdir, True)
    with open(os.path.join(workdir, "list.txt"), "wb") as f:
        f.write("".join(f"Канал {i}|{i},\r\n" for i in range(rows)).encode("cp1251"))
    with open(os.path.join(workdir, "server.txt"), "wb") as f:
        f.write(SERVER.encode() + b"\r\n")
    addresses = [f"http://127.0.0.1:{port}{player(i)}" for i in range(rows)]
    display = Display()
    program_delays, bare_delays = [], []
    processes = []
    try:
        display.xdo("mousemove", 640, 600)
        processes.append(start_in(display, program, workdir))
        program_window = wait_until(lambda: display.visible_windows(MAIN_TITLE), 60,
                                    "the main window")[0]
        display.click(LIST_X, row_y(0))  # the first selection starts the web process
        wait_until(lambda: count() >= 1, 30, "the first request")
        processes.append(start_in(display, bare, workdir, addresses))
        bare_window = wait_until(lambda: display.visible_windows("Bare browser"), 60,
                                 "the bare browser")[0]
        display.focus(bare_window)
        start = count()
        display.key("Down")  # the bare window's first load starts its web process
        wait_until(lambda: count() > start, 30, "the first bare request")
        # Round by round, one press each, so that drift hits both sides alike.
        for _ in range(presses):
            display.focus(program_window)
            program_delays += key_to_request(display, 1)
            display.focus(bare_window)
            bare_delays += key_to_request(display, 1)
    finally:
        for process in processes:
            stop_process(process)
        display.close()
        server.shutdown()
    p, b = statistics.median(program_delays), statistics.median(bare_delays)
    print(f"key press to request, median of {presses} selections each, the sides alternated")
    print(f"  Velnara TV        {p * 1000:7.1f} ms")
    print(f"  bare WebKitWebView {b * 1000:6.1f} ms")
    print(f"  ratio {p / b:.2f} (goal <= 1.1)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("which", nargs="?", default="all",
                        choices=["startup", "selection", "hostile", "accessibility", "all"])
    parser.add_argument("--rounds", type=int, default=5, help="rounds for hostile")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--presses", type=int, default=50)
    parser.add_argument("--sizes", help="row counts, the first one the baseline (startup:"
                        " 0,10000,1000000; accessibility: 0,1000000)")
    args = parser.parse_args()

    def sizes(default):
        return [int(n) for n in (args.sizes or default).split(",")]
    if args.which in ("startup", "all"):
        bench_startup(args.build, args.runs, sizes("0,10000,1000000"))
    if args.which in ("selection", "all"):
        bench_selection(args.build, args.presses)
    if args.which in ("hostile", "all"):
        bench_hostile(args.build, args.rounds)
    if args.which in ("accessibility", "all"):
        bench_accessibility(args.build, args.runs, sizes("0,1000000"))


if __name__ == "__main__":
    main()
