// When the page's media count as playing, as stopped by themselves, or as
// neither: the program's script run in JavaScriptCore against media
// elements of the test's own, on a clock of the test's own; the pauses
// between the tries that follow a stop, and the streaming server asked
// meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "browser/script_sources.h"
#include "browser/stream_probe.h"
#include "browser/web_browser.h"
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
// pictures go on meanwhile.
globalThis.pass = (m, ms, moves) => {
  for (let t = 0; t < ms; t += 100) {
    now += 100;
    if (moves) {
      m.currentTime += 0.1;
      m.pictures += 2.5;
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

TEST(StoppedMedia, PlayingStoppedOrNeither) {
  struct Case {
    const char* what;
    const char* steps;
    const char* told;
  };
  const char* const video = "const m = new Media(true); start(m); pass(m, 3000, true);";
  for (const Case& c : {
           Case{"plays", "", "1"},
           // A player's own quick recovery: a playlist asked for again, a
           // buffer dry for a moment.
           Case{"still for 4.5 s, then on", "pass(m, 4500, false); pass(m, 3000, true);", "1"},
           Case{"waiting for data for 4.5 s",
                "m.readyState = 1; fire(m, 'waiting'); pass(m, 4500, false);"
                "m.readyState = 4; fire(m, 'playing'); pass(m, 3000, true);",
                "1 0 1"},
           // hls.js after a fatal error: not paused, the last picture stays.
           Case{"still for 6 s", "pass(m, 6000, false);", "1 2"},
           Case{"and moving again", "pass(m, 6000, false); pass(m, 1000, true);", "1 2 1"},
           // A plain <video> whose stream broke.
           Case{"an error", "m.error = { code: 4 }; fire(m, 'error'); pass(m, 6000, false);",
                "1 0 2"},
           Case{"an end", "m.ended = true; fire(m, 'ended'); pass(m, 6000, false);", "1 0 2"},
           // mpegts.js pauses its element itself.
           Case{"paused by its player", "m.paused = true; fire(m, 'pause'); pass(m, 8000, false);",
                "1 0 2"},
           // An advert's end, and the programme after it.
           Case{"another after an end",
                "m.ended = true; fire(m, 'ended'); pass(m, 1000, false);"
                "const n = new Media(true); start(n); pass(n, 8000, true);",
                "1 0 1"},
           Case{"paused by the viewer in the page",
                "navigator.userActivation.isActive = true; m.paused = true; fire(m, 'pause');"
                "navigator.userActivation.isActive = false; pass(m, 8000, false);",
                "1 0"},
           Case{"played again after the viewer's pause",
                "navigator.userActivation.isActive = true; m.paused = true; fire(m, 'pause');"
                "navigator.userActivation.isActive = false; pass(m, 2000, false);"
                "start(m); pass(m, 1000, true); pass(m, 6000, false);",
                "1 0 1 2"},
       }) {
    EXPECT_EQ(StatesAfter(std::string(video) + c.steps), c.told) << c.what;
  }
  for (const Case& c : {
           // What never played has not stopped: a stream that cannot start
           // (a decoder missing) is the page's to tell.
           Case{"refused at once",
                "const m = new Media(true); m.error = { code: 4 }; fire(m, 'error');"
                "pass(m, 12000, false);",
                ""},
           Case{"refused after its first data",
                "const m = new Media(true); start(m); m.error = { code: 3 }; fire(m, 'error');"
                "pass(m, 12000, false);",
                ""},
           Case{"no data yet",
                "const m = new Media(true); start(m); m.readyState = 0; pass(m, 30000, false);",
                ""},
           Case{"held paused",
                "const m = new Media(true); m.readyState = 1; pass(m, 12000, false);", ""},
           // Its first data there, told to play, and no picture: stuck at
           // the start, past what a slow start takes.
           Case{"a slow start",
                "const m = new Media(true); start(m); pass(m, 8000, false);"
                "pass(m, 3000, true);",
                "1"},
           Case{"stuck at the start", "const m = new Media(true); start(m); pass(m, 10600, false);",
                "3"},
           Case{"stuck again after its player started anew",
                "const m = new Media(true); start(m); pass(m, 8000, false);"
                "m.readyState = 0; fire(m, 'emptied'); m.readyState = 1; pass(m, 8000, false);"
                "pass(m, 3000, false);",
                "3"},
           Case{"stuck, then on",
                "const m = new Media(true); start(m); pass(m, 11000, false);"
                "pass(m, 1000, true);",
                "3 1"},
           // Radio: the time goes on, there are no pictures.
           Case{"sound only", "const m = new Media(false); start(m); pass(m, 10000, true);", "1"},
           Case{"sound only, still",
                "const m = new Media(false); start(m); pass(m, 2000, true); pass(m, 6000, false);",
                "1 2"},
       }) {
    EXPECT_EQ(StatesAfter(c.steps), c.told) << c.what;
  }
}

TEST(StoppedMedia, TriesDoubleTheirPausesUpToTheLongest) {
  RetryPause pause;
  std::string pauses;
  for (int i = 0; i < 8; ++i, pause.Grow()) pauses += std::to_string(pause.ms()) + " ";
  EXPECT_EQ(pauses, "1000 2000 4000 8000 16000 30000 30000 30000 ");
  pause.Reset();
  EXPECT_EQ(pause.ms(), RetryPause::kFirstMs);
}

TEST(StoppedMedia, TheStreamingServerOfAPlayerAddress) {
  struct Case {
    const char* address;
    const char* server;
  };
  for (const Case& c : {
           Case{"http://p.example/flashplay/VEDURizura.swf?src=http://10.0.0.5:5021/live/4|c03",
                "10.0.0.5:5021"},
           Case{"http://p.example/flashplay/VEDURizura.swf?src=http://tv.example.net:5021/live/4",
                "tv.example.net:5021"},
           Case{"http://p/f.swf?src=http://[::1]:5021/live/4|c03", "[::1]:5021"},
           Case{"http://p/f.swf?src=http://host", "host"},
           // The special page, and what carries no stream of the program's.
           Case{"http://p.example/page1.html", ""},
           Case{"http://p/f.swf?src=https://host:5021/live/4", ""},
           Case{"http://p/src=http://host:5021/live/4", ""},
       }) {
    EXPECT_EQ(StreamServerProbe::StreamServerOf(c.address), c.server) << c.address;
  }
}

}  // namespace
}  // namespace velnara::ui
