#!/usr/bin/env python3
"""The web process's memory over channel changes between the demo's playing
video channels (the same web process throughout), against the goal: after
CHANGES changes, within GROWTH_MB of its size after 10.

Usage (the test build's end-to-end program and hosts):
  VELNARA_E2E_PROGRAM=build/test/tests/e2e-bin/velnara-tv \
  VELNARA_E2E_HOSTS=build/test/demo/velnara-demo-hosts VELNARA_E2E_PAGES=demo/pages \
  VELNARA_E2E_PORT=<the build's port> bench/zapping_memory.py [CHANGES [EVERY]]
EVERY: how often the size is read (in changes; default 100)."""

import os
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import (HOSTS, LIST_X, PAGES, SERVER, ProgramTest, descendants,  # noqa: E402
                     row_y, rss_kib, stop_process, wait_until)

CHANGES = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
EVERY = int(sys.argv[2]) if len(sys.argv) > 2 else 100
GROWTH_MB = 30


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
    once the channel's page asks for its stream, in one web process: its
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
        self.streams_read = 0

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

    def test_memory_stays_level(self):
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "".join(f"Канал {i}|{i},\r\n" for i in (1, 2, 3)).encode("cp1251"))
        self.start()
        self.main_window()
        self.display.click(LIST_X, row_y(0))
        row, direction, sizes, pid = 0, 1, {}, None
        for change in range(1, CHANGES + 1):
            before = self.stream_requests()
            if not 0 <= row + direction < 3:
                direction = -direction
            row += direction
            self.display.key("Down" if direction > 0 else "Up")
            wait_until(lambda: self.stream_requests() > before, 30,
                       f"change {change}: the stream of row {row} asked for")
            if change in (10, CHANGES) or change % EVERY == 0:
                self.wait_playing(2000, f"change {change}: two seconds played")
                now = wait_until(self.web_process, 10, "one web process")
                self.assertIn(pid, (None, now), "the same web process throughout")
                pid = now
                sizes[change] = rss_kib(pid) / 1024
        print("web process RSS, MB, by changes: " +
              ", ".join(f"{c}: {m:.0f}" for c, m in sizes.items()))
        growth = sizes[CHANGES] - sizes[10]
        print(f"after {CHANGES} changes: {growth:+.0f} MB from the size after 10; goal "
              f"{GROWTH_MB} MB: {'met' if growth <= GROWTH_MB else 'NOT met'}")



if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
