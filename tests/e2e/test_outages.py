"""Streams that fail as stream hosts fail in the field, not only by going
away: a relay of the test's own (outage_relay.py) stands at the streaming
server's address and is told to answer 503 for segments or for everything,
to freeze the playlist, to fall silent, to throttle, to leave out the sound,
or to change the picture's size, while a channel plays through hls.js,
mpegts.js, a plain <video> or dash.js. For an outage the program's own
notice names the channel while the stream is away, the media controls no
longer say "Playing" once it is up, and with no input the channel's tone is
back on the null sink soon after the stream is. A change of size leaves the
channel playing at the new size, by itself or loaded again.

A few rows by default, each with a 16 s outage; every row with --long
(VELNARA_LONG_RUN_SELECTIONS at 10,000), each outage ending just after its
notice. VELNARA_OUTAGE_ROWS picks rows by hand ("silent:201,freeze:101").
The bounds are a loaded machine's: how long the return took is printed, and
bench/outages.py has the figures."""

import math
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

from harness import ARTIFACTS, HOSTS, PAGES, SERVER, ProgramTest, stop_process, wait_until
from outage_relay import OutageRelay
from test_comfort import DEMO_PAGE, MediaControlsClient, SessionBus
from test_real_channels import SoundServer, power, tone

# Each player, by the channel that plays it (see demo/hosts.cpp), and the
# name its row shows.
PLAYERS = {101: "HLS", 201: "MPEG-TS", 301: "Video", 701: "DASH"}
THROTTLE = "throttle 16000"  # bytes a second: far below the stream's 2.5 Mbit/s

# Outage kinds × players. Left out: a stream server gone (refused) for
# hls.js, mpegts.js and a plain <video>, which test_recovery has; "all 503"
# for a continuous stream, the same there as "segments 503"; "freeze" for a
# continuous stream, which has no playlist; "resize" for DASH (the relay
# rewrites HLS playlists only); and, to keep the long run short, "all 503"
# and a throttle for a plain <video> (its other rows have an HLS playlist
# standing while the segments fail or never come).
ROWS = [
    ("refuse", 701),
    ("segments 503", 101), ("segments 503", 201), ("segments 503", 301), ("segments 503", 701),
    ("all 503", 101), ("all 503", 701),
    ("freeze", 101), ("freeze", 301), ("freeze", 701),
    ("silent", 101), ("silent", 201), ("silent", 301), ("silent", 701),
    (THROTTLE, 101), (THROTTLE, 201), (THROTTLE, 701),
    ("drop audio", 201),
    ("resize", 101), ("resize", 201), ("resize", 301),
]
# One row each player, each of another kind.
DEFAULT_ROWS = [("segments 503", 101), ("silent", 201), ("freeze", 301), ("all 503", 701)]
LONG = int(os.environ.get("VELNARA_LONG_RUN_SELECTIONS", "0") or 0) >= 10000


def chosen_rows():
    by_hand = os.environ.get("VELNARA_OUTAGE_ROWS", "")
    if by_hand:
        picked = [tuple(item.rsplit(":", 1)) for item in by_hand.split(",")]
        return [(kind, int(number)) for kind, number in picked]
    return ROWS if LONG else DEFAULT_ROWS


# How long the stream stays away: past the 5 s a still picture is given and
# two or three retries of the program's; in the long run only until just
# after the notice, to keep the whole table short.
OUTAGE_S = 0 if LONG else 16
AFTER_NOTICE_S = 0.5 if LONG else 2
NOTICE_S = 25  # the notice within this of the outage's start, or never
BACK_S = 20    # the tone back within this of the stream's return, on a loaded CI machine

# Beside the relay's address: the demo streaming servers it forwards to, on
# loopback addresses of this build's own.
UPSTREAM = SERVER.rsplit(".", 1)[0] + ".10"
RESIZED = SERVER.rsplit(".", 1)[0] + ".11"
RESIZED_SIZE = (1280, 720)

# What the page's <video> says of itself (and what the demo page shows as
# its own failure), to the player host twice a second: the tests' view into
# what each player did meanwhile.
STATE = """<script>
setInterval(() => {
  const v = document.querySelector("video");
  if (!v) return;
  const q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : {};
  const m = document.getElementById("message");
  new Image().src = "/state?w=" + v.videoWidth + "&h=" + v.videoHeight +
      "&t=" + v.currentTime.toFixed(2) + "&ready=" + v.readyState + "&paused=" + v.paused +
      "&frames=" + (q.totalVideoFrames || 0) + "&error=" + (v.error ? v.error.code : 0) +
      "&failed=" + encodeURIComponent(m ? m.textContent : "") + "&n=" + Date.now();
}, 500);
</script>"""


class Outages(MediaControlsClient):
    services = []  # the media controls only
    player_page = DEMO_PAGE.replace("</body>", STATE + "</body>")
    rows = [f"{name}|{number}," for number, name in PLAYERS.items()]
    PLAYER = "org.mpris.MediaPlayer2.Player"

    def setUp(self):
        # Comfort's own set-up would put the demo streams at SERVER: here the
        # relay stands there.
        ProgramTest.setUp(self)
        if not self.runtime_dir:
            self.runtime_dir = os.environ.get("XDG_RUNTIME_DIR") or self.workdir
        self.selected = chosen_rows()
        self.streams(UPSTREAM)
        resizing = any(kind == "resize" for kind, _ in self.selected)
        if resizing:
            self.streams(RESIZED, "--size", "x".join(map(str, RESIZED_SIZE)))
        self.relay = OutageRelay(SERVER, (UPSTREAM, 5021), (RESIZED, 5021) if resizing else None,
                                 log=os.path.join(self.workdir, "relay.log")).start()
        self.addCleanup(self.relay.close)
        self.sound = SoundServer(self.launcher, self.runtime_dir,
                                 {k: v for k, v in os.environ.items() if k != "PULSE_SERVER"})
        self.addCleanup(self.sound.close)
        place = os.path.dirname(self.program_path) if self.launcher else self.workdir
        self.session = SessionBus(self.launcher, self.runtime_dir, place, self.services)
        self.addCleanup(self.session.close)
        # What the program and the relay said, kept past the test (after the
        # program has stopped: cleanups run last first).
        self.addCleanup(self.keep_logs)
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", ("\r\n".join(self.rows) + "\r\n").encode("utf-8"))
        self.start(env={"DBUS_SESSION_BUS_ADDRESS": self.session.address})
        self.focused_main_window()

    def streams(self, address, *args):
        """A demo streaming server on `address`:5021, stopped after the test."""
        process = subprocess.Popen([HOSTS, "--bind", address, "--player-port", "0",
                                    "--stream-port", "5021", "--pages", PAGES, *args],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(stop_process, process)
        self.assertEqual(process.stdout.readline().strip(), "ready")

    def keep_logs(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        for name in ("program.log", "relay.log"):
            source = os.path.join(self.workdir, name)
            if os.path.exists(source):
                shutil.copy(source, os.path.join(ARTIFACTS, f"{self.id().split('.')[-1]}-{name}"))

    def status(self, player):
        return re.search(r"'(\w+)'", self.get(player, self.PLAYER, "PlaybackStatus")).group(1)

    def heard(self, number):
        """The channel's tone dominates what the sink plays."""
        samples = self.sound.record(0.5)
        rms = math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))
        mine = power(samples, tone(number))
        others = [tone(n) for n in PLAYERS if n != number]
        return rms > 300 and all(power(samples, o) < mine / 20 for o in others)

    def page_state(self):
        """The page's last word on its <video>, as a dict."""
        states = [r for r in self.hosts.requests() if r.startswith("/state?")]
        if not states:
            return {}
        return {k: urllib.parse.unquote(v) for k, v in
                (p.split("=", 1) for p in states[-1].split("?", 1)[1].split("&"))}

    def what_happened(self, since):
        """For a failure message: notices, the page, what the relay and the
        program (its debug log) did since the row began."""
        relay = [line for line in self.relay.log().splitlines()
                 if float(line.split(" ", 1)[0]) >= since - 1]
        program = [line for line in self.program_log()[self.log_at:].splitlines()
                   if "velnara-tv-DEBUG" in line]
        return (f"\n  notices: {self.notices()[-4:]}\n  page: {self.page_state()}"
                "\n  relay: " + "\n    ".join(relay[:6] + ["..."] + relay[-10:]) +
                "\n  program: " + "\n    ".join(program[-15:]))

    def test_each_outage_and_the_return(self):
        player = wait_until(self.players, 20, "the program's player")[0]
        for kind, number in self.selected:
            with self.subTest(f"{kind}, {PLAYERS[number]}"):
                self.log_at = len(self.program_log())
                self.click_row(list(PLAYERS).index(number))
                wait_until(lambda: self.heard(number), 60,
                           lambda: f"channel {number}'s sound{self.what_happened(0)}")
                wait_until(lambda: self.status(player) == "Playing", 20, "Playing")
                if kind == "resize":
                    self.size_changes(number)
                else:
                    self.outage(player, kind, number)

    def outage(self, player, kind, number):
        name = PLAYERS[number]
        shown = len(self.notices())
        notice = f"{number} {name}: "
        problems = []
        began = self.relay.set_mode(kind)
        try:
            try:
                wait_until(lambda: any(n.startswith(notice) for n in self.notices()[shown:]),
                           NOTICE_S, "the notice")
                if self.status(player) == "Playing":
                    problems.append("the media controls still said Playing under the notice")
                noticed = time.monotonic()
                print(f"\n{kind}, {name}: notice {noticed - began:.1f} s into the outage",
                      file=sys.stderr)
            except AssertionError:
                noticed = time.monotonic()
                problems.append(f"no notice within {NOTICE_S} s of the outage")
            # The stream stays away for the outage's length: what is tested
            # is what the program does meanwhile and after.
            time.sleep(max(0.0, max(began + OUTAGE_S, noticed + AFTER_NOTICE_S) - time.monotonic()))
        finally:
            back = self.relay.set_mode("pass")
        try:
            wait_until(lambda: self.heard(number), BACK_S, "", interval=0.1)
            print(f"{kind}, {name}: sound back {time.monotonic() - back:.1f} s after the stream",
                  file=sys.stderr)
        except AssertionError:
            problems.append(f"no sound within {BACK_S} s of the stream's return")
        if problems:
            self.fail("; ".join(problems) + self.what_happened(began))

    def size_changes(self, number):
        """To the other size and back: each time the channel plays on at the
        stream's new size, with its sound, by itself or loaded again."""
        name = PLAYERS[number]
        for mode, size in (("resize", RESIZED_SIZE), ("pass", (640, 360))):
            changed = self.relay.set_mode(mode)
            shown = len(self.notices())

            def at_size():
                state = self.page_state()
                return (state.get("w"), state.get("h")) == tuple(map(str, size)) and \
                    self.heard(number)
            wait_until(at_size, BACK_S, lambda: f"the channel at {size[0]}x{size[1]} with its sound"
                       f"{self.what_happened(changed)}", interval=0.1)
            print(f"\nresize, {name}: playing at {size[0]}x{size[1]} with sound "
                  f"{time.monotonic() - changed:.1f} s after the change, notices "
                  f"{self.notices()[shown:]}", file=sys.stderr)
