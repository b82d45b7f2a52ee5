// A channel's life as sequences of events on a clock of the test's own: what
// the browser is told to do after each, and what the viewer and the desktop
// see (the notice, the cover, whether it plays, whether its stream is looked
// at).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "browser/channel_life.h"

namespace velnara::ui {
namespace {

using Media = ChannelLife::Media;

// These words are matched literally against the tables below, so a renamed word must change there
// too. The switch has no default, which lets a compiler warn when a new enumerator is left out.
const char* StateName(ChannelLife::State state) {
  switch (state) {
    case ChannelLife::State::kIdle: return "idle";
    case ChannelLife::State::kStarting: return "starting";
    case ChannelLife::State::kPlaying: return "playing";
    case ChannelLife::State::kRecovering: return "recovering";
    case ChannelLife::State::kMissing: return "missing";
    case ChannelLife::State::kPaused: return "paused";
  }
  // Reached only by a value outside the enumerators listed above; it shows up as "?" in the
  // compared text.
  return "?";
}

// Gives the middle part of "notice:stopped:1". Seen() asks for it only when the notice is not a
// starting one.
const char* CauseName(ChannelLife::Cause cause) {
  switch (cause) {
    case ChannelLife::Cause::kStopped: return "stopped";
    case ChannelLife::Cause::kNotStarted: return "not-started";
    case ChannelLife::Cause::kLoadFailed: return "load-failed";
    case ChannelLife::Cause::kPageEnded: return "ended";
  }
  return "?";
}

// One event at a time on the clock, e.g. "5000 media stalling".
ChannelLife::Actions Run(ChannelLife& life, const std::string& step, ChannelLife::Ms& now) {
  // The third word is optional: when it is absent, `arg` stays empty. `now` is the caller's own
  // variable, so reading the step also moves the caller's clock.
  std::istringstream in(step);
  std::string what, arg;
  in >> now >> what >> arg;
  // A bare "select" leaves `arg` empty and so selects a channel with a stream.
  if (what == "select") return life.Select(arg != "nostream", now);
  if (what == "shown") return life.PageShown(now);
  if (what == "failed") return life.LoadFailed("refused", now);
  // Only "ended memory" means the memory bound; a bare "ended" is a crash.
  if (what == "ended")
    return life.PageEnded(arg == "memory" ? PageEnd::kMemory : PageEnd::kCrashed, now);
  if (what == "missing") return life.MediaMissing();
  if (what == "flows") return life.StreamSeen(true, now);
  if (what == "down") return life.StreamSeen(false, now);
  if (what == "network") return life.NetworkBack(now);
  if (what == "tick") return life.Tick(now);
  // Pause() returns nothing, so empty actions stand in: the step shows neither "load" nor "blank".
  if (what == "pause") {
    life.Pause();
    return {};
  }
  if (what == "media") {
    // Any word not listed here, "none" among them, becomes Media::kNone.
    const Media media = arg == "play"        ? Media::kPlaying
                        : arg == "stalling"  ? Media::kStalling
                        : arg == "stopped"   ? Media::kStopped
                        : arg == "unstarted" ? Media::kNotStarted
                        : arg == "starting"  ? Media::kStarting
                                             : Media::kNone;
    return life.MediaChanged(media, now);
  }
  // The failure is recorded without ending the test, so empty actions are returned and the steps
  // after this one still run.
  ADD_FAILURE() << "no such step: " << step;
  return {};
}

// What follows a step: the actions, the state, and what shows.
std::string Seen(const ChannelLife& life, ChannelLife::Actions actions, ChannelLife::Ms now) {
  // The order here is the order every expected text must follow. The actions carry a trailing
  // space and everything after the state a leading one, so words are always parted by a single
  // space.
  std::string seen;
  if (actions.load) seen += "load ";
  if (actions.blank) seen += "blank ";
  seen += StateName(life.state());
  if (life.playing()) seen += " plays";
  if (life.covered()) seen += " covered";
  if (life.checking_stream()) seen += " looks";
  // The notice depends on the time asked for. Its seconds are the wait left, rounded up: at 9600
  // with a try due at 13000, 3400 ms remain and it shows 4. A starting notice is shown without
  // cause or seconds.
  if (const auto notice = life.notice(now)) {
    seen += notice->starting ? std::string(" notice:starting")
                             : std::string(" notice:") + CauseName(notice->cause) + ":" +
                                   std::to_string(notice->seconds);
  }
  // This is a point on the test's clock, not a time left, and is absent when no try is scheduled.
  if (const auto due = life.due()) seen += " due:" + std::to_string(*due);
  return seen;
}

// `event` is a line for Run(), and `seen` is the complete text expected from Seen() after it, so
// an unexpected extra word fails as surely as a missing one.
struct Step {
  const char* event;
  const char* seen;
};

// One ChannelLife goes through the whole table, so each step builds on those before. Nothing
// happens between steps: a due time passes unnoticed until a step such as "tick" tells the object
// the time. A mismatch does not stop the table, so the first one reported is the one to look at.
void Expect(const char* what, const std::vector<Step>& steps) {
  ChannelLife life;
  ChannelLife::Ms now = 0;
  for (const Step& step : steps) {
    // Run() must finish before Seen() is called, because it sets `now`. Nested in one call, the
    // arguments could be evaluated in either order and Seen() might get the previous step's time.
    const ChannelLife::Actions actions = Run(life, step.event, now);
    EXPECT_EQ(Seen(life, actions, now), step.seen) << what << ", after \"" << step.event << "\"";
  }
}

TEST(ChannelLife, AStreamThatStopsIsTriedAgainUntilItsPictureMoves) {
  // The stop only blanks the page; the load waits for the tick. Each try schedules the next as it
  // loads: 12000 + 1000, 13000 + 2000, 15000 + 4000.
  Expect("a stop, tries at doubling pauses, the picture back",
         {
             {"0 select", "load starting"},
             {"300 shown", "starting"},
             {"1000 media play", "playing plays"},
             {"9000 media stalling", "playing plays looks"},
             {"12000 media stopped", "blank recovering covered looks notice:stopped:1 due:13000"},
             {"12500 media none", "recovering covered looks notice:stopped:1 due:13000"},
             {"13000 tick", "load recovering covered looks notice:stopped:2 due:15000"},
             // A try's page that does not play says nothing new.
             {"14000 media unstarted", "recovering covered looks notice:stopped:1 due:15000"},
             {"15000 tick", "load recovering covered looks notice:stopped:4 due:19000"},
             {"16000 media play", "playing plays"},
             // The next outage starts from the first pause again.
             {"30000 media stopped", "blank recovering covered looks notice:stopped:1 due:31000"},
         });
  // A stall alone starts the looks but neither covers the page nor schedules a try. If playing did
  // not clear them, "down" at 5500 and "flows" at 8000 would count as away and back, and reload a
  // picture that moves.
  Expect("a stall the player gets over by itself",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"5000 media stalling", "playing plays looks"},
             {"5500 down", "playing plays looks"},
             {"7000 media play", "playing plays"},
             // What the look said during the stall is forgotten.
             {"8000 flows", "playing plays"},
         });
  // The load comes straight from playing, with no blank before it. It counts as the first try, so
  // the next pause is already two seconds: 7000 + 2000.
  Expect("a short drop the player does not get over: tried as soon as the stream flows",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"5000 media stalling", "playing plays looks"},
             {"5500 flows", "playing plays looks"},
             {"6000 down", "playing plays looks"},
             {"7000 flows", "load recovering covered looks notice:stopped:2 due:9000"},
             {"8000 media play", "playing plays"},
         });
  // No look finds the stream away, so only time can decide: 2500 ms after the stall nothing
  // happens yet, at 3000 ms the page is loaded again.
  Expect("a drop too short to be seen, the player not over it",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"5000 media stalling", "playing plays looks"},
             {"5500 flows", "playing plays looks"},
             {"7500 flows", "playing plays looks"},
             {"8000 flows", "load recovering covered looks notice:stopped:2 due:10000"},
         });
  // A try brought forward by the stream still doubles the pause: 11000 + 8000, then 12600 + 16000.
  // The look at 11800 comes 800 ms after a try and loads nothing; the one at 12600, 1600 ms after
  // it, does.
  Expect("the stream back in the middle of a long pause",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"6000 media stopped", "blank recovering covered looks notice:stopped:1 due:7000"},
             {"7000 tick", "load recovering covered looks notice:stopped:2 due:9000"},
             {"9000 tick", "load recovering covered looks notice:stopped:4 due:13000"},
             {"9600 down", "recovering covered looks notice:stopped:4 due:13000"},
             // Flowing at first, the stream says nothing: it must be seen
             // away and back.
             {"11000 flows", "load recovering covered looks notice:stopped:8 due:19000"},
             {"11200 flows", "recovering covered looks notice:stopped:8 due:19000"},
             {"11500 down", "recovering covered looks notice:stopped:8 due:19000"},
             // Back again just after a try: the next look decides.
             {"11800 flows", "recovering covered looks notice:stopped:8 due:19000"},
             {"12600 flows", "load recovering covered looks notice:stopped:16 due:28600"},
             {"13000 media play", "playing plays"},
         });
}

TEST(ChannelLife, EveryWayIntoNotPlayingEndsInTheSameRecovery) {
  // A start that drags on is covered with its own notice, and a stream seen away and back then
  // leads to a try. The tick at 7000 comes before the due time, so only the countdown moves.
  Expect("tuned in while the stream is down",
         {
             {"0 select", "load starting"},
             {"300 shown", "starting"},
             {"3300 media starting", "starting covered looks notice:starting"},
             {"4000 down", "starting covered looks notice:starting"},
             {"6000 flows", "load recovering covered looks notice:not-started:2 due:8000"},
             {"7000 tick", "recovering covered looks notice:not-started:1 due:8000"},
             {"8000 tick", "load recovering covered looks notice:not-started:4 due:12000"},
             {"8500 media play", "playing plays"},
         });
  Expect("a page that never starts its stream",
         {
             {"0 select", "load starting"},
             {"10300 media unstarted",
              "blank recovering covered looks notice:not-started:1 due:11300"},
         });
  // After a page's end, the try at 6000 schedules no other, since "shown" or "failed" will report
  // on it. Being shown does not reset the pauses: the next failure waits two seconds, 16300 +
  // 2000.
  Expect("a page that ended, then loads while the stream is still away",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"5000 ended", "blank recovering covered looks notice:ended:1 due:6000"},
             // Its load tells how the try went.
             {"6000 tick", "load recovering covered looks notice:ended:1"},
             // There again: its start is judged as any start is.
             {"6300 shown", "starting"},
             {"8000 tick", "starting"},
             {"9300 media starting", "starting covered looks notice:starting"},
             // Not left dead: tried again, the pause going on growing.
             {"16300 media unstarted",
              "blank recovering covered looks notice:not-started:2 due:18300"},
             {"18300 tick", "load recovering covered looks notice:not-started:4 due:22300"},
             {"21000 media play", "playing plays"},
         });
  // The try at 7000 has already set 9000 as the next, and the page's end neither moves that time
  // nor replaces "stopped" with "ended".
  Expect("a try's page that ends keeps the notice's cause and countdown",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"6000 media stopped", "blank recovering covered looks notice:stopped:1 due:7000"},
             {"7000 tick", "load recovering covered looks notice:stopped:2 due:9000"},
             {"7500 ended", "blank recovering covered looks notice:stopped:2 due:9000"},
         });
  // The second pause counts from the failure, not from the load: 1200 + 2000. The network's return
  // is ignored 1000 ms after a try and acted on at 1600 ms, ahead of the due time, which is then
  // dropped.
  Expect("a player host that refuses, then comes",
         {
             {"0 select", "load starting"},
             {"0 failed", "blank recovering covered looks notice:load-failed:1 due:1000"},
             {"1000 tick", "load recovering covered looks notice:load-failed:1"},
             {"1200 failed", "blank recovering covered looks notice:load-failed:2 due:3200"},
             // Just after a try, the network's return waits for the next.
             {"2000 network", "recovering covered looks notice:load-failed:2 due:3200"},
             {"2600 network", "load recovering covered looks notice:load-failed:1"},
             // The page is there: the tries end.
             {"2900 shown", "starting"},
             {"3500 media play", "playing plays"},
         });
  // Two seconds of play between the ends do not bring back the first pause: the second wait is
  // 9000 + 2000. In the first table above, a stop after fourteen seconds of play starts from one
  // second again.
  Expect("a page past its memory bound keeps its longer pauses",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"5000 ended memory", "blank recovering covered looks notice:ended:1 due:6000"},
             {"6000 tick", "load recovering covered looks notice:ended:1"},
             {"7000 media play", "playing plays"},
             {"9000 ended memory", "blank recovering covered looks notice:ended:2 due:11000"},
         });
}

TEST(ChannelLife, PagesWithoutAStreamAndTheViewersOwnStates) {
  // With no stream to wait for, being shown is enough to reach the playing state, though "plays"
  // appears only once the media reports it. Recovery runs as usual but never looks at a stream.
  Expect("the special page: there is all it needs to be",
         {
             {"0 select nostream", "load starting"},
             {"300 shown", "playing"},
             {"2000 media play", "playing plays"},
             {"9000 failed", "blank recovering covered notice:load-failed:1 due:10000"},
             {"10000 tick", "load recovering covered notice:load-failed:1"},
             {"10300 shown", "playing"},
         });
  // No cover, notice or due time goes with this state, and a later media report does not lead out
  // of it.
  Expect("a missing decoder is named, not tried again", {
                                                            {"0 select", "load starting"},
                                                            {"1000 missing", "missing"},
                                                            {"11000 media unstarted", "missing"},
                                                        });
  // A stop reported during a pause is ignored, but the page's end is not: there is no longer a
  // page to resume, so recovery starts with its first pause.
  Expect("paused by the viewer: still is no stop",
         {
             {"0 select", "load starting"},
             {"1000 media play", "playing plays"},
             {"2000 pause", "paused"},
             {"9000 media stopped", "paused"},
             {"9500 ended", "blank recovering covered looks notice:ended:1 due:10500"},
         });
  // The pause is dropped, not remembered: the state and the try due at 1100 stay as they were.
  Expect("nothing to pause while the channel recovers",
         {
             {"0 select", "load starting"},
             {"100 failed", "blank recovering covered looks notice:load-failed:1 due:1100"},
             {"500 pause", "recovering covered looks notice:load-failed:1 due:1100"},
         });
  // The new selection drops the cover, the notice and the looks at once, so neither the later tick
  // nor a flowing stream causes a load.
  Expect("another selection ends the tries of the one before",
         {
             {"0 select", "load starting"},
             {"100 failed", "blank recovering covered looks notice:load-failed:1 due:1100"},
             {"1100 tick", "load recovering covered looks notice:load-failed:1"},
             {"1500 select", "load starting"},
             {"3100 tick", "starting"},
             {"4000 flows", "starting"},
         });
}

}  // namespace
}  // namespace velnara::ui
