"""Player pages that end or stop on the demo's real channels: a web process
that crashes is replaced by itself, the view dark with a notice meanwhile and
never the dead page's last picture; and changes between hls.js channels, made
as soon as each picture is there, each bring the next picture without input."""

import os
import signal
import subprocess
import time
import unittest
import urllib.request

from harness import (HOSTS, LIST_X, PAGES, SERVER, STARTING_NOTICE, WINDOW_X, WINDOW_Y,
                     ProgramTest, descendants, player, row_y, stop_process, wait_until)

with open(os.path.join(PAGES, "player.html"), encoding="utf-8") as f:
    # The demo's player page, telling the host which channel it plays and how
    # far its video played (ms), four times a second.
    PLAYING_PAGE = f.read().replace("</body>", """<script>
const channel = (/\\/live\\/(\\d+)/.exec(location.search) || [0, 0])[1];
setInterval(() => {
  const v = document.querySelector("video");
  if (v) new Image().src = "/played?" + channel + "&" + Math.floor(v.currentTime * 1000) +
      "&" + Date.now();
}, 250);
</script></body>""")

# The test's own requests to the demo hosts, past any proxy set for the user.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))

# The view, under the notices at its top: what is left of a dead page is
# drawn anywhere in it.
PICTURE = (WINDOW_X, WINDOW_Y + 70, 647, 394)


class DemoChannels(ProgramTest):
    """The demo's streams at the test's server address, and a list of `rows`."""
    uses_hosts = True
    player_page = PLAYING_PAGE
    rows = ()

    def setUp(self):
        super().setUp()
        self.stream = subprocess.Popen(
            [HOSTS, "--bind", SERVER, "--player-port", "0", "--stream-port", "5021", "--pages",
             PAGES, "--size", "640x360"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True)
        self.addCleanup(self.stream.stdout.close)
        self.addCleanup(stop_process, self.stream)
        self.assertEqual(self.stream.stdout.readline().strip(), "ready")
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "".join(f"{name}|{number},\r\n"
                                       for name, number in self.rows).encode("utf-8"))
        self.start()
        self.main_window()

    def played(self, channel, since):
        """The most the page of `channel` reported played (ms), from the
        host's request number `since` on."""
        reports = [r.split("?", 1)[1].split("&") for r in self.hosts.requests()[since:]
                   if r.startswith("/played?")]
        return max([int(ms) for number, ms, _ in reports if number == str(channel)] or [-1])

    def wait_played(self, channel, since, ms=300, timeout=30):
        wait_until(lambda: self.played(channel, since) >= ms, timeout,
                   lambda: f"channel {channel} playing, have {self.hosts.requests()[-3:]}")

    def picture(self):
        """What the screen shows of the picture, as a hash (and a flag:
        whether it is dark)."""
        shot = self.display.region(*PICTURE)
        return hash(shot), bool(shot) and max(shot) < 24

    def assert_picture_moves(self, old=()):
        """Three different pictures on the screen, none dark and none of
        `old`."""
        seen = set()

        def moving():
            shot, dark = self.picture()
            if not dark and shot not in old:
                seen.add(shot)
            return len(seen) >= 3
        wait_until(moving, 30, "the picture moving")

    def web_processes(self):
        return [pid for pid, name in descendants(self.program.pid).items()
                if name.startswith("WebKitWebProces")]


class CrashedPage(DemoChannels):
    rows = (("Один", 1), ("Два", 2))

    def test_a_crashed_page_comes_back_by_itself_over_a_dark_view(self):
        # As a failed assertion ends it, and as the system's memory killer
        # does (JavaScriptCore handles a SIGSEGV sent from outside, and the
        # process plays on).
        for end in (signal.SIGABRT, signal.SIGKILL):
            with self.subTest(end=end.name):
                self.crash_and_come_back(end)

    def crash_and_come_back(self, end):
        start, told = len(self.hosts.requests()), len(self.notices())
        self.display.click(LIST_X, row_y(0))
        self.wait_played(1, start)
        self.assert_picture_moves()
        pages = self.hosts.requests().count(player(1))
        notice = ("1 Один: the player page stopped: its web process crashed. Trying again in "
                  "1 second. Select the channel again to try now.")
        for pid in wait_until(self.web_processes, 10, "the web process"):
            os.kill(pid, end)
        # Until the notice: the dead page's last picture (and the few before
        # it, drawn while the signal was on its way).
        old = set()
        deadline = time.monotonic() + 20
        while notice not in self.notices()[told:]:
            shot, dark = self.picture()
            if not dark:
                old.add(shot)
            self.assertLess(time.monotonic(), deadline, f"the notice, have {self.notices()}")
        # From then on the view is dark, before the page is asked for again,
        # and the old picture never comes back.
        dark_first = None
        while True:
            asked = self.hosts.requests().count(player(1)) > pages
            shot, dark = self.picture()
            if dark and dark_first is None:
                dark_first = not asked
            elif not dark and dark_first is not None:
                self.assertNotIn(shot, old, "the dead page's picture after the dark view")
            if asked and dark_first is not None:
                break
            self.assertLess(time.monotonic(), deadline + 20, "the dark view, and the page asked for")
        self.assertTrue(dark_first, "the view dark before the page was asked for again")
        since = len(self.hosts.requests())
        self.wait_played(1, since - 1)
        self.assert_picture_moves(old)
        self.assertEqual(self.hosts.requests().count(player(1)), pages + 1)
        self.assertEqual([n for n in self.notices()[told:] if not n.endswith(STARTING_NOTICE)],
                         [notice])
        # The next selection is the viewer's as ever.
        self.display.click(LIST_X, row_y(1))
        self.wait_played(2, since)


class HlsChanges(DemoChannels):
    rows = (("hls.js 101", 101), ("hls.js 102", 102))
    changes = 20

    def setUp(self):
        super().setUp()
        # A TV service's streams run before the viewer tunes in: each
        # channel's playlist holds a few segments first. (A stream just
        # started offers one segment at media time 0, and WebKit's media
        # source now and then sticks at hls.js's first seek there; the watch
        # then loads the page again under "the picture stopped", as test
        # recovery shows.)
        for _, number in self.rows:
            wait_until(lambda: self.segments(number) >= 3, 30, f"channel {number}'s segments")

    def segments(self, number):
        try:
            with DIRECT.open(f"http://{SERVER}:5021/live/{number}%7Cc03", timeout=5) as r:
                return sum(1 for line in r.read().decode().splitlines()
                           if line and not line.startswith("#"))
        except OSError:
            return 0

    def test_each_change_brings_the_picture_without_input(self):
        self.display.click(LIST_X, row_y(0))
        self.wait_played(101, 0)
        row = 0
        for change in range(1, self.changes + 1):
            since = len(self.hosts.requests())
            row = 1 - row
            # As soon as the picture is there, as a viewer zapping does.
            self.display.key("Down" if row else "Up")
            number = self.rows[row][1]
            self.wait_played(number, since)
            with self.subTest(change=change):
                self.assert_picture_moves()
        # Now and then WebKit's media leave the page's thread waiting for
        # good (see the README): that page is ended and loaded again, and
        # its notice is the only one that may come.
        hung = ": the player page stopped: it did not respond. Trying again in 1 second."
        self.assertEqual([n for n in self.failure_notices() if hung not in n], [])
        self.assertIsNone(self.program.poll())


if __name__ == "__main__":
    unittest.main()
