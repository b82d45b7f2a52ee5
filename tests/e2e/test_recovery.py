"""A stream that stops comes back by itself: the streaming server stops
answering (the demo hosts' SIGUSR1; once more as the stop is told, so that it
stays away 10 s from then) while a channel plays through hls.js, mpegts.js
and a plain <video>; the program says so over the page, the desktop's media
controls and screen saver hear that nothing plays, and with no input the
channel's sound is back on the null sink once the server answers again. A
page whose media hold their stream's first data and never start is loaded
again too."""

import math
import os
import re
import signal
import sys
import time

from harness import LIST_X, SERVER, ProgramTest, row_y, wait_until
from test_comfort import MediaControlsClient
from test_real_channels import power, start_streams, tone

# Each kind of player, by the channel that plays it (see demo/hosts.cpp).
KINDS = [("HLS", 101), ("MPEG-TS", 201), ("Video", 301)]
OUTAGE_S = 10  # the demo hosts' outage, from the last signal on


class StreamComesBack(MediaControlsClient):
    services = ["screensaver"]
    rows = [f"{name}|{number}," for name, number in KINDS]
    PLAYER = "org.mpris.MediaPlayer2.Player"

    def status(self, player):
        return re.search(r"'(\w+)'", self.get(player, self.PLAYER, "PlaybackStatus")).group(1)

    def kept_on(self):
        """Whether the screen saver stand-in holds the program's request."""
        calls = [c["method"] for c in self.session.calls()]
        return calls.count("Inhibit") > calls.count("UnInhibit")

    def heard(self, number):
        """The channel's tone dominates what the sink plays."""
        samples = self.sound.record(0.5)
        rms = math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))
        mine = power(samples, tone(number))
        others = [tone(n) for _, n in KINDS if tone(n) != tone(number)]
        return rms > 300 and all(power(samples, o) < mine / 20 for o in others)

    def test_each_player_comes_back_after_the_stream_stopped(self):
        player = wait_until(self.players, 20, "the program's player")[0]
        for row, (name, number) in enumerate(KINDS):
            with self.subTest(name):
                self.click_row(row)
                wait_until(lambda: self.heard(number), 40, f"channel {number}'s sound")
                wait_until(lambda: self.status(player) == "Playing", 20, "Playing")
                wait_until(self.kept_on, 20, lambda: f"the screen kept on: {self.session.calls()}")
                shown = len(self.notices())

                self.stream.send_signal(signal.SIGUSR1)
                notice = f"{number} {name}: the picture stopped. Trying again in "
                wait_until(lambda: any(n.startswith(notice) for n in self.notices()[shown:]), 30,
                           lambda: f"the notice, have {self.notices()[shown:]}")
                # The server stays away from now on: long enough for the
                # screen keeper to let go (5 s after the stop is seen).
                self.stream.send_signal(signal.SIGUSR1)
                away_from = time.monotonic()
                self.assertNotEqual(self.status(player), "Playing")
                wait_until(lambda: not self.kept_on(), 20, "the screen let go")
                self.assertNotEqual(self.status(player), "Playing")

                # Back by itself, with no input.
                wait_until(lambda: self.heard(number), 60, f"channel {number}'s sound again",
                           interval=0.1)
                back = time.monotonic() - away_from - OUTAGE_S
                print(f"\n{name}: sound back {back:.1f} s after the stream", file=sys.stderr)
                wait_until(lambda: self.status(player) == "Playing", 20, "Playing again")
                wait_until(self.kept_on, 20, "the screen kept on again")


# A player stuck at the start, as WebKit's media source now and then leaves
# dash.js: the stream's first data (its init segment: the picture's size and
# the tracks) in, play asked for, and nothing more.
STUCK_PAGE = """<!DOCTYPE html><html><body style="margin:0;background:#000">
<video id="v" style="width:100%;height:100%"></video>
<script>
  const src = location.search.substring(location.search.indexOf("src=") + 4);
  const video = document.getElementById("v");
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  source.addEventListener("sourceopen", async () => {
    const buffer = source.addSourceBuffer('video/mp4; codecs="avc1.42c01e, mp4a.40.2"');
    await fetch(src);  // the channel's encoder starts
    const init = await (await fetch(new URL("/frag/601/0/init.mp4", src))).arrayBuffer();
    buffer.appendBuffer(init);
    video.play().catch(() => {});
  });
</script></body></html>"""


class StuckAtTheStart(ProgramTest):
    uses_hosts = True
    player_page = STUCK_PAGE

    def setUp(self):
        super().setUp()
        start_streams(self)
        self.write("server.txt", (SERVER + "\n").encode())
        self.write("list.txt", b"Stuck|601,\n")
        self.start()
        self.main_window()

    def test_loaded_again_with_its_own_notice(self):
        self.display.click(LIST_X, row_y(0))
        pages = lambda: [r for r in self.hosts.requests() if "src=" in r]  # noqa: E731
        wait_until(lambda: len(pages()) == 1, 20, "the page")
        notice = "601 Stuck: the picture did not start. Trying again in "
        wait_until(lambda: any(n.startswith(notice) for n in self.notices()), 30,
                   lambda: f"the notice, have {self.notices()}")
        wait_until(lambda: len(pages()) >= 2, 20, "the page loaded again")
