"""Real channels: H.264 + AAC as live HLS and as MPEG-TS over HTTP, and WebM,
through the web players TV services use (hls.js, mpegts.js, video.js) and a
plain <video>. After a plain selection in the list, with no click in the
page, the picture moves and the sound plays, measured on a null sink's
monitor beside the page's own word; a missing decoder is named in a notice."""

import array
import math
import os
import subprocess

from harness import (HOSTS, LIST_X, PAGES, SERVER, WINDOW_X, WINDOW_Y, ProgramTest, stop_process,
                     row_y, wait_until, wait_until_or_none)

with open(os.path.join(PAGES, "player.html"), encoding="utf-8") as f:
    DEMO_PAGE = f.read()

# What the page's <video> says of itself, sent to the player host twice a second.
REPORTER = """<script>
setInterval(() => {
  const v = document.querySelector("video");
  if (!v) return;
  const audio = v.audioTracks ? v.audioTracks.length : -1;
  new Image().src = "/state?paused=" + v.paused + "&muted=" + v.muted + "&ended=" + v.ended +
      "&audio=" + audio + "&decoded=" + (v.webkitAudioDecodedByteCount || 0) + "&n=" + Date.now();
}, 500);
</script>"""

VIDEOJS_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8">
<link href="/players/video-js.min.css" rel="stylesheet">
<style>html, body { margin: 0; height: 100%; background: #000; }</style></head>
<body><video-js id="v" class="video-js" autoplay playsinline></video-js>
<script src="/players/video.min.js"></script>
<script>
  const query = window.location.search;
  const src = query.substring(query.indexOf("src=") + 4);
  const player = videojs("v", { fill: true });
  player.src({ src: src, type: "application/x-mpegURL" });
</script>""" + REPORTER + "</body></html>"

# Each kind of page and stream, by channel number (see demo/hosts.cpp).
KINDS = {
    "hls.js + live HLS": 101,
    "mpegts.js + MPEG-TS": 201,
    "plain <video> + live HLS": 301,
    "plain <video> + WebM": 1,
    "plain <video> + CMAF HLS": 601,
    "dash.js + live DASH": 701,
}


def tone(number):
    """The channel's tone, as demo/hosts.cpp makes it."""
    return 300 + (number // 100 * 3 + number % 10) % 10 * 60


def power(samples, frequency, rate=48000):
    """The share of a tone in the samples (Goertzel)."""
    k = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / len(samples) ** 2


class SoundServer:
    """A PulseAudio server with a null sink, run as the program's user."""

    def __init__(self, launcher, runtime_dir, env):
        self.launcher, self.env = launcher, dict(env, XDG_RUNTIME_DIR=runtime_dir)
        self.process = subprocess.Popen(
            [*launcher, "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
             "--log-target=stderr", "-L", "module-null-sink sink_name=null",
             "-L", "module-native-protocol-unix"], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(runtime_dir, "pulse", "native")), 20,
                   "the sound server")

    def record(self, seconds=1.0):
        """The left channel of `seconds` of what the sink plays."""
        size = int(48000 * seconds) * 4
        rec = subprocess.Popen([*self.launcher, "parec", "-d", "null.monitor", "--raw",
                                "--format=s16le", "--channels=2", "--rate=48000"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        data = b""
        try:
            while len(data) < size:
                chunk = rec.stdout.read(size - len(data))
                if not chunk:
                    break
                data += chunk
        finally:
            rec.kill()
            rec.wait()
            rec.stdout.close()
        samples = array.array("h", data[:len(data) // 4 * 4])
        return samples[::2]

    def close(self):
        stop_process(self.process)


def start_streams(test):
    """The demo's live streams at SERVER:5021 (test.stream), stopped after
    the test."""
    test.stream = subprocess.Popen([HOSTS, "--bind", SERVER, "--player-port", "0",
                                    "--stream-port", "5021", "--pages", PAGES],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    test.addCleanup(test.stream.stdout.close)
    test.addCleanup(stop_process, test.stream)
    test.assertEqual(test.stream.stdout.readline().strip(), "ready")


def start_streams_and_sound(test):
    """The demo's live streams (see start_streams) and a sound server with a
    null sink (test.sound) for a test, stopped after it."""
    start_streams(test)
    test.sound = SoundServer(test.launcher, test.runtime_dir,
                             {k: v for k, v in os.environ.items() if k != "PULSE_SERVER"})
    test.addCleanup(test.sound.close)


class RealChannels(ProgramTest):
    uses_hosts = True
    player_page = DEMO_PAGE.replace("</body>", REPORTER + "</body>")
    program_env = {}
    channels = KINDS

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.runtime_dir = os.environ.get("XDG_RUNTIME_DIR") or self.runtime_dir
        start_streams_and_sound(self)
        rows = [f"{name}|{number}," for name, number in self.channels.items()]
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", ("\r\n".join(rows) + "\r\n").encode("utf-8"))
        self.start(env=self.program_env)
        self.main_window()

    def states(self):
        return [r for r in self.hosts.requests() if r.startswith("/state?")]

    def assert_picture_moves(self):
        seen = set()

        def pictures():
            seen.add(hash(tuple(self.display.region(WINDOW_X + 40, WINDOW_Y + 40, 320, 200))))
            return len(seen) >= 5
        wait_until(pictures, 60, "the picture moving")

    def assert_page_plays_with_sound(self):
        def playing():
            states = self.states()
            if not states:
                return False
            last = dict(p.split("=", 1) for p in states[-1].split("?", 1)[1].split("&"))
            return (last["paused"] == "false" and last["muted"] == "false" and
                    last["ended"] == "false" and
                    (int(last["audio"]) > 0 or int(last["decoded"]) > 0))
        wait_until(playing, 40, lambda: f"the page playing with sound: {self.states()[-1:]}")

    def assert_heard(self, number, others=()):
        """The channel's tone dominates what the sink plays, and no other
        channel's is heard beside it."""
        def heard():
            samples = self.sound.record(0.5)
            rms = math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))
            mine = power(samples, tone(number))
            return rms > 300 and all(power(samples, tone(o)) < mine / 20 for o in others)
        wait_until(heard, 40, f"channel {number}'s sound alone", interval=0.1)

    def select(self, row):
        self.display.click(LIST_X, row_y(row))

    def test_each_kind_plays_with_sound(self):
        for row, (kind, number) in enumerate(KINDS.items()):
            with self.subTest(kind):
                before = len(self.states())
                self.select(row)
                wait_until(lambda: len(self.states()) > before + 1, 30, "the page's reports")
                self.assert_picture_moves()
                self.assert_page_plays_with_sound()
                self.assert_heard(number)

    def test_changes_between_kinds_leave_no_old_sound(self):
        order = [0, 1, 3, 0]  # HLS, TS, WebM, HLS again
        numbers = list(KINDS.values())
        for i, row in enumerate(order):
            self.select(row)
            previous = [numbers[r] for r in order[:i] if numbers[r] != numbers[row]]
            self.assert_heard(numbers[row], previous)


class VideoJs(RealChannels):
    """video.js with its default settings, on live HLS."""
    player_page = VIDEOJS_PAGE

    def test_each_kind_plays_with_sound(self):
        self.select(0)
        self.assert_picture_moves()
        self.assert_page_plays_with_sound()
        self.assert_heard(101)
        # And keeps playing: no spurious end.
        start = len(self.states())
        wait_until(lambda: len(self.states()) > start + 20, 30, "ten more seconds of reports")
        self.assert_page_plays_with_sound()

    test_changes_between_kinds_leave_no_old_sound = None


# The level hls.js plays and every level it has played, as the demo page keeps
# them on its <video>, with the video's time and the channel, twice a second.
LEVEL_REPORTER = """<script>
setInterval(() => {
  const v = document.querySelector("video");
  if (!v || !v.dataset.levels) return;
  const channel = (/\\/live\\/(\\d+)/.exec(location.search) || [0, 0])[1];
  new Image().src = "/level?channel=" + channel + "&now=" + v.dataset.level +
      "&all=" + v.dataset.levels.replace(/ /g, "_") + "&time=" + v.currentTime + "&n=" + Date.now();
}, 500);
</script>"""


class RenditionLadder(RealChannels):
    """hls.js on a ladder of three renditions (160x90, 320x180, 640x360 of
    fragmented MP4), its decode times from 0 and from ten hours on: it climbs
    to the largest while playing and plays on past the switch, the picture
    moving and the sound heard."""
    player_page = DEMO_PAGE.replace("</body>", REPORTER + LEVEL_REPORTER + "</body>")
    channels = {"hls.js + HLS ladder": 651, "hls.js + HLS ladder, decode times from 10 h": 676}

    def levels(self, number):
        reports = [r for r in self.hosts.requests() if r.startswith("/level?")]
        levels = [dict(p.split("=", 1) for p in r.split("?", 1)[1].split("&")) for r in reports]
        return [level for level in levels if level["channel"] == str(number)]

    def test_each_kind_plays_with_sound(self):
        for row, (kind, number) in enumerate(self.channels.items()):
            with self.subTest(kind):
                self.select(row)

                def on_top():
                    levels = self.levels(number)
                    return levels and levels[-1]["now"] == "2" and levels[-1]["all"] != "2"
                wait_until(on_top, 40, lambda: f"a switch up to the largest rendition: "
                           f"{self.levels(number)[-1:]}, the page's video {self.states()[-1:]}")
                switched_at = float(self.levels(number)[-1]["time"])
                # Well past the switch, still on the largest, the video's time going on.
                wait_until(lambda: float(self.levels(number)[-1]["time"]) > switched_at + 4, 30,
                           lambda: f"playing on after the switch: {self.levels(number)[-1:]}")
                self.assertEqual(self.levels(number)[-1]["now"], "2")
                self.assert_picture_moves()
                self.assert_page_plays_with_sound()
                self.assert_heard(number, [n for n in self.channels.values() if n != number])

    test_changes_between_kinds_leave_no_old_sound = None


def base_and_good_plugins(folder, also=()):
    """A folder with only the GStreamer plugins WebKit itself depends on, and
    those of the packages `also` names."""
    os.makedirs(folder, exist_ok=True)
    plugins = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0"
    for name in os.listdir(plugins):
        path = os.path.join(plugins, name)
        owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True).stdout
        if owner.split(":")[0] in ("gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good",
                                   *also):
            os.symlink(path, os.path.join(folder, name))
    os.chmod(folder, 0o755)


class MissingDecoder(ProgramTest):
    """With GStreamer narrowed to the base and good plugins, an H.264 channel
    names what is missing and the package that brings it; no prompt; the
    next channel loads as usual."""
    uses_hosts = True

    def test_h264_channel_names_the_missing_decoders(self):
        plugins = os.path.join(self.workdir, "plugins")
        base_and_good_plugins(plugins)
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", "TS|201,\r\nOther|2,\r\n".encode())
        self.start(env={"GST_PLUGIN_SYSTEM_PATH_1_0": "", "GST_PLUGIN_PATH_1_0": plugins,
                        "GST_REGISTRY_1_0": os.path.join(self.workdir, "registry.bin")})
        self.main_window()
        self.select_row(0)
        notice = ("This channel cannot be played: an H.264 video decoder and an AAC sound decoder "
                  "are not installed. The package gstreamer1.0-libav brings them.")
        wait_until(lambda: notice in self.notices(), 40, lambda: f"the notice, have {self.notices()}")
        self.assertEqual(self.display.visible_dialogs(), [])
        before = [r for r in self.hosts.requests() if r.startswith("/flashplay/")]
        self.select_row(1)
        wait_until(lambda: len([r for r in self.hosts.requests() if r.startswith("/flashplay/")])
                   > len(before), 20, "the next channel")

    def select_row(self, row):
        self.display.click(LIST_X, row_y(row))



# The decoders GStreamer hides by rank in each case (every element that
# takes the codec in), the channel (see demo/hosts.cpp) and the one part and
# package its notice names.
MISSING = {
    "AC3InTs": (401, "a52dec:0,avdec_ac3:0,avdec_ac3_fixed:0",
                "an AC-3 sound decoder is not installed. The package gstreamer1.0-libav brings it."),
    "HevcInTs": (451, "avdec_h265:0,libde265dec:0",
                 "an H.265 (HEVC) video decoder is not installed. "
                 "The package gstreamer1.0-libav brings it."),
    "HevcInHls": (551, "avdec_h265:0,libde265dec:0",
                  "an H.265 (HEVC) video decoder is not installed. "
                  "The package gstreamer1.0-libav brings it."),
    "Mpeg2VideoInTs": (501, "mpeg2dec:0,avdec_mpeg2video:0,avdec_mpegvideo:0",
                       "an MPEG-2 video decoder is not installed. "
                       "The package gstreamer1.0-libav brings it."),
    "H264ThroughHlsJs": (101, "avdec_h264:0,openh264dec:0",
                         "an H.264 video decoder is not installed. "
                         "The package gstreamer1.0-libav brings it."),
}

CANNOT = "This channel cannot be played: "


class HiddenDecoder(ProgramTest):
    """A channel whose stream needs a decoder hidden from GStreamer (as
    GST_PLUGIN_FEATURE_RANK does, in the program's environment, which its web
    processes inherit): the notice names that decoder and its package, and
    nothing else; no dialog."""
    uses_hosts = True
    number, hidden, named = None, None, None

    def test_the_notice_names_the_missing_decoder_alone(self):
        start_streams(self)
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", f"Channel|{self.number},\r\n".encode())
        self.start(env={"GST_PLUGIN_FEATURE_RANK": self.hidden})
        self.main_window()
        self.display.click(LIST_X, row_y(0))
        missing = lambda: [n for n in self.notices() if n.startswith(CANNOT)]
        wait_until(missing, 40, lambda: f"a notice, have {self.notices()}")
        self.assertEqual(missing(), [CANNOT + self.named])
        self.assertEqual(self.display.visible_dialogs(), [])


globals().update({name: type(name, (HiddenDecoder,),
                             {"number": number, "hidden": hidden, "named": named})
                  for name, (number, hidden, named) in MISSING.items()})
del HiddenDecoder

# What the page's <video> says when it fails, sent to the player host.
ERROR_REPORTER = """<script>
document.getElementById("video").addEventListener("error", (event) => {
  new Image().src = "/state?error=" + event.target.error.code;
});
</script>"""


class StreamDown(ProgramTest):
    """On an install without gstreamer1.0-libav and -bad, which plays WebM, a
    WebM channel whose stream cannot be reached fails in the page with media
    error 4 and gets no decoder notice."""
    uses_hosts = True
    player_page = DEMO_PAGE.replace("</body>", ERROR_REPORTER + "</body>")
    stopped = None  # the streaming server ran, then stopped; or never ran

    def test_no_decoder_notice(self):
        plugins = os.path.join(self.workdir, "plugins")
        # GStreamer's own core elements too, as on every install.
        base_and_good_plugins(plugins, also=("libgstreamer1.0-0",))
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", "WebM|1,\r\nWebM again|1,\r\n".encode())
        if self.stopped:
            start_streams(self)
        self.start(env={"GST_PLUGIN_SYSTEM_PATH_1_0": "", "GST_PLUGIN_PATH_1_0": plugins,
                        "GST_REGISTRY_1_0": os.path.join(self.workdir, "registry.bin")})
        self.main_window()
        if self.stopped:
            self.display.click(LIST_X, row_y(0))
            seen = set()

            def pictures():
                seen.add(hash(tuple(self.display.region(WINDOW_X + 40, WINDOW_Y + 40, 320, 200))))
                return len(seen) >= 5
            wait_until(pictures, 40, "the WebM channel playing")
            stop_process(self.stream)
        self.display.click(LIST_X, row_y(1))
        errors = lambda: [r for r in self.hosts.requests() if r == "/state?error=4"]
        wait_until(errors, 40, lambda: f"media error 4, have {self.hosts.requests()[-5:]}")
        # The program looks into the stream (refused at once) before it
        # would say anything: a notice would come within moments.
        shown = wait_until_or_none(
            lambda: [n for n in self.notices() if n.startswith(CANNOT)], 10)
        self.assertIsNone(shown)


# Whether the streaming server ran first, by case.
STREAM_DOWN = {"NoStreamServer": False, "StreamServerStopped": True}
globals().update({name: type(name, (StreamDown,), {"stopped": stopped})
                  for name, stopped in STREAM_DOWN.items()})
del StreamDown


# Reports a page forges through the event the program's world relays, and a
# question to the media framework a real player asks last.
FORGER = """<script>
for (const forged of [
    'video/webm; codecs="vp8, opus"',
    'video/mp4; codecs="avc1.42E01E, mp4a.40.2"',
    'stream http://%s:5021/live/451|c03',
    'type video/mp4; codecs="hev1.1.6.L93.B0"',
    'gstreamer|1.0|page|H.265 decoder|decoder-video/x-h265',
    'video/x-h265, stream-format=(string)byte-stream',
    'error 4']) {
  window.dispatchEvent(new CustomEvent("velnara-media-refused", {detail: forged}));
}
// The page's world cannot stop the program's own listeners either.
window.addEventListener("error", (event) => event.stopImmediatePropagation(), true);
MediaSource.isTypeSupported('audio/mp4; codecs="ac-3"');
</script>""" % SERVER


class ForgedReports(ProgramTest):
    """A page that forges what it was refused, with the HEVC and AC-3
    decoders hidden: only what the page really asked of WebKit and WebKit
    refused, AC-3, is named; its WebM plays on."""
    uses_hosts = True
    player_page = DEMO_PAGE.replace("<body>", "<body>" + FORGER, 1)

    def test_only_a_real_refusal_is_named(self):
        start_streams(self)
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", "WebM|1,\r\n".encode())
        self.start(env={"GST_PLUGIN_FEATURE_RANK": MISSING["AC3InTs"][1] + "," +
                        MISSING["HevcInTs"][1]})
        self.main_window()
        self.display.click(LIST_X, row_y(0))
        missing = lambda: [n for n in self.notices() if n.startswith(CANNOT)]
        # The reports are taken in order: the forged ones came first.
        wait_until(missing, 40, lambda: f"a notice, have {self.notices()}")
        self.assertEqual(missing(), [CANNOT + MISSING["AC3InTs"][2]])
