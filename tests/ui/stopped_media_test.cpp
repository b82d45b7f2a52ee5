// When the page's media count as playing, as stopped by themselves, or as
// neither: the program's script run in JavaScriptCore against media
// elements of the test's own, on a clock of the test's own; the pauses
// between the tries that follow a stop, and the streaming server asked
// meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "browser/channel_life.h"
#include "browser/script_sources.h"
#include "browser/stream_check.h"
#include "gobject_ptr.h"

namespace velnara::ui {
namespace {

// A frame as the script sees it: the document's events, the message
// handler, timers and the clock, and media elements that play as a step
// says.
constexpr const char* kFrame = R"(
globalThis.now = 0;
globalThis.performance = { now: () => now };
globalThis.timers = [];
globalThis.setInterval = (f, ms) => timers.push({ f, ms, next: now + ms });
globalThis.clearInterval = (id) => { if (id > 0) timers[id - 1] = null; };
globalThis.setTimeout = (f, ms) => timers.push({ f, ms: 1e12, next: now + ms });
globalThis.navigator = { userActivation: { isActive: false } };
globalThis.posted = [];
globalThis.listeners = {};
globalThis.document = { addEventListener: (type, f) => { listeners[type] = f; } };
globalThis.window = {
  webkit: { messageHandlers: { velnaraPlaying: { postMessage: (m) => posted.push(m) } } },
  addEventListener: () => {},
};
globalThis.HTMLMediaElement = class {};
globalThis.Media = class extends HTMLMediaElement {
  constructor(video) {
    super();
    Object.assign(this, { paused: true, ended: false, error: null, readyState: 0,
                          currentTime: 0, isConnected: true, pictures: 0 });
    if (video) this.getVideoPlaybackQuality = () => ({ totalVideoFrames: this.pictures });
  }
};
globalThis.fire = (m, type) => listeners[type]({ type, target: m });
globalThis.start = (m) => {
  m.paused = false;
  m.readyState = 4;
  fire(m, "play");
  fire(m, "playing");
};
// `ms` of time in steps of 100 ms; `moves` whether the media's time and
// pictures go on meanwhile, at `fps` pictures a second and `pace` seconds
// of media time a second.
globalThis.pass = (m, ms, moves, fps = 25, pace = 1) => {
  for (let t = 0; t < ms; t += 100) {
    now += 100;
    if (moves) {
      m.currentTime += 0.1 * pace;
      m.pictures += fps / 10;
      fire(m, "timeupdate");
    }
    for (const timer of timers) {
      if (timer && timer.next <= now) {
        timer.next += timer.ms;
        timer.f();
      }
    }
  }
};
globalThis.states = () => posted.map((m) => m.slice(-1)).join(" ");
)";

JSCContext* Context() {
  // Kept for the test process: a VM torn down trips UBSan's vptr check in
  // JavaScriptCore's own code.
  static JSCContext* const context = jsc_context_new();
  return context;
}

// The states the frame told, in order ("1", "0", "2"), after `steps` ran
// in a fresh frame.
std::string StatesAfter(const std::string& steps) {
  JSCContext* context = Context();
  GObjectPtr<JSCValue>(jsc_context_evaluate(context, kFrame, -1));
  const std::string& script = PageScriptSource(PageScript::kPlaying);
  GObjectPtr<JSCValue>(jsc_context_evaluate(context, script.c_str(), -1));
  // In a block: each frame's media are its own.
  const std::string block = "{" + steps + "}";
  GObjectPtr<JSCValue>(jsc_context_evaluate(context, block.c_str(), -1));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    ADD_FAILURE() << jsc_exception_report(exception);
    jsc_context_clear_exception(context);
  }
  GObjectPtr<JSCValue> states(jsc_context_evaluate(context, "states()", -1));
  char* text = jsc_value_to_string(states.get());
  std::string told(text);
  g_free(text);
  return told;
}

TEST(StoppedMedia, PlayingStallingStoppedOrNotStarted) {
  struct Case {
    const char* what;
    const char* steps;
    const char* told;
  };
  const char* const video = "const m = new Media(true); start(m); pass(m, 3000, true);";
  for (const Case& c : {
           Case{"plays", "pass(m, 10000, true);", "1"},
           // A player's own quick recovery: a playlist asked for again, a
           // buffer dry for a moment.
           Case{"still for half a second", "pass(m, 500, false); pass(m, 8000, true);", "1"},
           Case{"still for 4.5 s, then on", "pass(m, 4500, false); pass(m, 3000, true);", "1 4 1"},
           Case{"waiting for data for 4.5 s",
                "m.readyState = 1; fire(m, 'waiting'); pass(m, 4500, false);"
                "m.readyState = 4; fire(m, 'playing'); pass(m, 3000, true);",
                "1 4 1"},
           // hls.js after a fatal error: not paused, the last picture stays.
           Case{"still for 6 s", "pass(m, 6000, false);", "1 4 2"},
           Case{"and moving again", "pass(m, 6000, false); pass(m, 2000, true);", "1 4 2 1"},
           // hls.js stalled on segments that do not come: its time jumps on
           // over the gaps, no picture is decoded.
           Case{"a clock that runs without pictures",
                "for (let i = 0; i < 3; ++i) { m.readyState = 1; m.currentTime += 3;"
                "fire(m, 'timeupdate'); pass(m, 3000, false); }",
                "1 4 2"},
           Case{"the time running, no picture decoded", "pass(m, 8000, true, 0, 1);", "1 4 2"},
           // A link too slow for the stream.
           Case{"a picture every 2 s", "pass(m, 12000, true, 0.5, 1);", "1 4 2"},
           Case{"slow motion", "pass(m, 12000, true, 12.5, 0.5);", "1 4 2"},
           Case{"the link back after the stop",
                "pass(m, 12000, true, 0.5, 1); pass(m, 3000, true);", "1 4 2 1"},
           // A plain <video> whose stream broke.
           Case{"an error", "m.error = { code: 4 }; fire(m, 'error'); pass(m, 6000, false);",
                "1 4 2"},
           Case{"an end", "m.ended = true; fire(m, 'ended'); pass(m, 6000, false);", "1 4 2"},
           // mpegts.js pauses its element itself.
           Case{"paused by its player", "m.paused = true; fire(m, 'pause'); pass(m, 8000, false);",
                "1 4 2"},
           // An advert's end, and the programme after it.
           Case{"another after an end",
                "m.ended = true; fire(m, 'ended'); pass(m, 500, false);"
                "const n = new Media(true); start(n); pass(n, 8000, true);",
                "1"},
           Case{"paused by the viewer in the page",
                "navigator.userActivation.isActive = true; m.paused = true; fire(m, 'pause');"
                "navigator.userActivation.isActive = false; pass(m, 8000, false);",
                "1 0"},
           Case{"played again after the viewer's pause",
                "navigator.userActivation.isActive = true; m.paused = true; fire(m, 'pause');"
                "navigator.userActivation.isActive = false; pass(m, 2000, false);"
                "start(m); pass(m, 1000, true); pass(m, 6000, false);",
                "1 0 1 4 2"},
       }) {
    EXPECT_EQ(StatesAfter(std::string(video) + c.steps), c.told) << c.what;
  }
  for (const Case& c : {
           // What was never told to play has nothing to start.
           Case{"held paused",
                "const m = new Media(true); m.readyState = 1; fire(m, 'loadstart');"
                "pass(m, 12000, false);",
                ""},
           Case{"refused, never told to play",
                "const m = new Media(true); m.error = { code: 4 }; fire(m, 'error');"
                "pass(m, 12000, false);",
                ""},
           // Told to play, and its stream never comes: the player's own
           // error on the page, or none.
           Case{"its stream down at the start",
                "const m = new Media(true); m.autoplay = true; fire(m, 'loadstart');"
                "pass(m, 12000, false);",
                "5 3"},
           Case{"refused after its first data",
                "const m = new Media(true); start(m); m.error = { code: 3 }; fire(m, 'error');"
                "pass(m, 12000, false);",
                "5 3"},
           Case{"a slow start",
                "const m = new Media(true); start(m); pass(m, 8000, false);"
                "pass(m, 3000, true);",
                "5 1"},
           // Its first data there, told to play, and no picture: stuck at
           // the start, past what a slow start takes.
           Case{"stuck at the start", "const m = new Media(true); start(m); pass(m, 10600, false);",
                "5 3"},
           Case{"one picture, and stuck",
                "const m = new Media(true); start(m); m.pictures = 1; pass(m, 10600, false);",
                "5 3"},
           Case{"stuck, then on",
                "const m = new Media(true); start(m); pass(m, 11000, false);"
                "pass(m, 1000, true);",
                "5 3 1"},
           // Radio: the time goes on, there are no pictures.
           Case{"sound only", "const m = new Media(false); start(m); pass(m, 10000, true);", "1"},
           Case{"sound only, still",
                "const m = new Media(false); start(m); pass(m, 2000, true); pass(m, 6000, false);",
                "1 4 2"},
       }) {
    EXPECT_EQ(StatesAfter(c.steps), c.told) << c.what;
  }
}

TEST(StoppedMedia, TheStreamOfAPlayerAddress) {
  struct Case {
    const char* address;
    const char* stream;
  };
  for (const Case& c : {
           Case{"http://p.example/flashplay/VEDURizura.swf?src=http://10.0.0.5:5021/live/4|c03",
                "http://10.0.0.5:5021/live/4|c03"},
           Case{"http://p/f.swf?src=http://[::1]:5021/live/4%7Cc03",
                "http://[::1]:5021/live/4%7Cc03"},
           // The special page, and what carries no stream of the program's.
           Case{"http://p.example/page1.html", ""},
           Case{"http://p/f.swf?src=https://host:5021/live/4", ""},
           Case{"http://p/src=http://host:5021/live/4", ""},
           Case{"http://p/f.swf?src=http://", ""},
       }) {
    EXPECT_EQ(StreamCheck::StreamOf(c.address), c.stream) << c.address;
  }
}

TEST(StoppedMedia, WhatAPlaylistOrManifestSays) {
  using Kind = StreamText::Kind;
  struct Case {
    const char* what;
    const char* body;
    Kind kind;
    const char* next;
  };
  for (const Case& c : {
           Case{"a live playlist: its newest segment",
                "#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n"
                "#EXTINF:2.0,\r\nseg00007.ts\r\n#EXTINF:2.0,\r\n/hls/1/seg00008.ts\r\n",
                Kind::kMediaPlaylist, "/hls/1/seg00008.ts"},
           Case{"a ladder: its first rendition",
                "\xEF\xBB\xBF#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/a.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2\nhigh/a.m3u8\n",
                Kind::kMasterPlaylist, "low/a.m3u8"},
           Case{"a playlist of no segment yet", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n",
                Kind::kMediaPlaylist, ""},
           Case{"a DASH manifest", "<?xml version=\"1.0\"?>\n<MPD type=\"dynamic\">",
                Kind::kManifest, ""},
           Case{"an MPEG-TS stream", "G@\x11\x10\x00", Kind::kOther, ""},
           Case{"an error page", "<html><body>503</body></html>", Kind::kOther, ""},
       }) {
    const StreamText text = ReadStreamText(c.body);
    EXPECT_EQ(text.kind, c.kind) << c.what;
    EXPECT_EQ(text.next, c.next) << c.what;
  }
  EXPECT_EQ(ReadStreamText("#EXTM3U\n#EXT-X-TARGETDURATION:6\n").target_duration_s, 6);
  // The newest segment's own duration: what reading it may take.
  EXPECT_EQ(ReadStreamText("#EXTM3U\n#EXTINF:2.5,\na.ts\n#EXTINF:1.5,\nb.ts\n").next_duration_s,
            1.5);
  EXPECT_EQ(ReadStreamText("#EXTM3U\n#EXTINF:2.5,\na.ts\nb.ts\n").next_duration_s, 0);
}

}  // namespace
}  // namespace velnara::ui
