"""A long run: thousands of selections in a row, by keyboard and mouse,
against the recording hosts. Every selection reaches the player host, and the
program's own memory (not the browser's web processes) stays flat. And a
thousand channel changes between the demo's playing video channels: the
page's web process stays within 30 MB of its size after 10 changes (a web
process that grew is renewed at a change)."""

import os
import random
import subprocess
import time
import unittest

from harness import (HOSTS, LIST_X, PAGES, SERVER, ProgramTest, descendants, player, row_y,
                     rss_kib, stop_process, wait_until)

ROWS = 24
SELECTIONS = int(os.environ.get("VELNARA_LONG_RUN_SELECTIONS", "10000"))
CHANGES = int(os.environ.get("VELNARA_LONG_RUN_CHANGES", "1000"))
GROWTH_MB = 30


class LongRun(ProgramTest):
    uses_hosts = True

    def test_thousands_of_selections(self):
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "".join(f"Канал {i}|{i},\r\n" for i in range(ROWS)).encode("cp1251"))
        self.start()
        self.main_window()
        rng = random.Random(7)
        row, direction, expected = -1, 1, 0
        after_100 = None
        for i in range(SELECTIONS):
            if i % 2 == 0 and row >= 0:
                # A key that moves the selection one row, turning at either end.
                if not 0 <= row + direction < ROWS:
                    direction = -direction
                row += direction
                self.display.key("Down" if direction > 0 else "Up")
            else:
                row = rng.randrange(ROWS)
                self.display.click(LIST_X, row_y(row))
            expected += 1
            requests = wait_until(lambda: (lambda r: r if len(r) >= expected else None)(self.hosts.requests()),
                                  20, f"request {expected} (row {row})", interval=0.002)
            self.assertEqual(requests[-1], player(row), f"selection {i}")
            if i == 99:
                after_100 = rss_kib(self.program.pid)
        self.assertEqual(len(self.hosts.requests()), SELECTIONS)
        self.assertIsNone(self.program.poll())
        final = rss_kib(self.program.pid)
        print(f"program RSS after 100 selections: {after_100} KiB, after {SELECTIONS}: {final} KiB")
        self.assertLessEqual(final, after_100 * 1.10)


with open(os.path.join(PAGES, "player.html"), encoding="utf-8") as f:
    # The demo's player page, telling the host how far it played (ms).
    PLAYING_PAGE = f.read().replace("</body>", """<script>
setInterval(() => {
  const v = document.querySelector("video");
  if (v) new Image().src = "/played?" + Math.floor(v.currentTime * 1000) + "&" + Date.now();
}, 250);
</script></body>""")


class Zapping(ProgramTest):
    """Channel changes between the demo's video channels, each change made
    once the channel's page asks for its stream: the page's web process's
    memory stays level. Where it is measured, the channel first plays for
    two seconds."""
    uses_hosts = True
    player_page = PLAYING_PAGE

    def setUp(self):
        super().setUp()
        self.stream = subprocess.Popen(
            [HOSTS, "--bind", SERVER, "--player-port", "0", "--stream-port", "5021", "--pages",
             PAGES, "--size", "320x180", "--log", os.path.join(self.workdir, "streams.log")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.stream.stdout.close)
        self.addCleanup(stop_process, self.stream)
        self.assertEqual(self.stream.stdout.readline().strip(), "ready")

    def stream_requests(self):
        with open(os.path.join(self.workdir, "streams.log"), encoding="utf-8") as f:
            return sum(1 for line in f if line.startswith("stream GET /live/"))

    def wait_playing(self, ms, what):
        """Until the page shown reports `ms` played."""
        start = len(self.hosts.requests())

        def decoded():
            reports = [r for r in self.hosts.requests()[start:] if r.startswith("/played?")]
            return reports and int(reports[-1].split("?")[1].split("&")[0]) >= ms
        wait_until(decoded, 30, lambda: what + ": " + ", ".join(self.hosts.requests()[-5:]))

    def web_process(self):
        found = [pid for pid, name in descendants(self.program.pid).items()
                 if name.startswith("WebKitWebProces")]
        return found[0] if len(found) == 1 else None

    def zap(self, changes, every):
        """`changes` channel changes; the page's web process's size (MB) at
        change 10, at every `every`th and at the last, after two seconds of
        playing; the web processes seen there; the time from each key to
        the next stream's request (s)."""
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "".join(f"Канал {i}|{i},\r\n" for i in (1, 2, 3)).encode("cp1251"))
        self.start()
        self.main_window()
        self.display.click(LIST_X, row_y(0))
        row, direction, sizes, pids, times = 0, 1, {}, set(), []
        for change in range(1, changes + 1):
            before = self.stream_requests()
            if not 0 <= row + direction < 3:
                direction = -direction
            row += direction
            start = time.monotonic()
            self.display.key("Down" if direction > 0 else "Up")
            wait_until(lambda: self.stream_requests() > before, 30,
                       lambda: f"change {change}: the stream of row {row} asked for; the last "
                       f"pages {self.hosts.requests()[-3:]}, notices {self.notices()}, "
                       f"web process {self.web_process()}", interval=0.005)
            times.append(time.monotonic() - start)
            if change in (10, changes) or change % every == 0:
                self.wait_playing(2000, f"change {change}: two seconds played")
                pid = wait_until(self.web_process, 10, "one web process")
                pids.add(pid)
                sizes[change] = rss_kib(pid) / 1024
        return sizes, pids, times

    def test_memory_level_while_zapping(self):
        sizes, pids, times = self.zap(CHANGES, CHANGES)
        print(f"page's web process after 10 changes: {sizes[10]:.0f} MB, after {CHANGES}: "
              f"{sizes[CHANGES]:.0f} MB; web processes seen: {len(pids)}")
        self.assertLessEqual(sizes[CHANGES] - sizes[10], GROWTH_MB)
        self.assertEqual(self.failure_notices(), [])
        self.assertIsNone(self.program.poll())


if __name__ == "__main__":
    unittest.main()
