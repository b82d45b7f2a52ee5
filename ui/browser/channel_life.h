// Whether the channel asked for plays, and what comes next when it does not:
// one state machine with no WebKit in it, fed by what happens to the page
// (its load, its media, its web process's end), by the viewer and by the
// clock, and answering with what the browser is to do. Every way into "not
// playing" ends in the same recovery: the program's notice over a dark
// cover, tries at doubling pauses, and a try at once when the stream is seen
// to flow again, until the picture moves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "browser/page_end.h"

namespace velnara::ui {

// The pause before a channel is tried again: doubling from the first to the
// longest.
class RetryPause {
 public:
  static constexpr unsigned kFirstMs = 1000;
  static constexpr unsigned kLongestMs = 30000;
  unsigned ms() const { return ms_; }
  // The pause after this one.
  void Grow() { ms_ = ms_ >= kLongestMs / 2 ? kLongestMs : ms_ * 2; }
  void Reset() { ms_ = kFirstMs; }

 private:
  unsigned ms_ = kFirstMs;
};

class ChannelLife {
 public:
  // Milliseconds of a monotonic clock.
  using Ms = std::int64_t;
  // Two loads of the page for one outage come at least this far apart: a
  // stream seen back just after a try is not tried again at once.
  static constexpr Ms kLeastBetweenTriesMs = 1500;
  // A stall (reported a second after the last new picture) this long while
  // the stream flows is loaded again without waiting for the stop: past
  // the 3.8 s a player's own recovery was seen to take.
  static constexpr Ms kStillWhileFlowingMs = 3000;

  enum class State {
    kIdle,        // no channel asked for yet
    kStarting,    // its page is on its way, or its picture has not moved yet
    kPlaying,     // its picture moves (or, for a page without a stream, it is there)
    kRecovering,  // not playing: the notice is up and the tries go on
    kMissing,     // it cannot play here (its stream needs what is not installed,
                  // or its page made the program itself too big): said, not
                  // tried again
    kPaused,      // paused by the viewer
  };

  // What the page's media do, as the page's scripts tell it (all frames
  // together).
  enum class Media {
    kNone,        // no media that want to play
    kStarting,    // told to play and no picture yet, for longer than a start takes
    kPlaying,     // new pictures (or sound) come out at about the stream's pace
    kStalling,    // they played, and no new picture came for a moment
    kStopped,     // they played, and stood still past a player's own recovery
    kNotStarted,  // told to play, and no picture long past a slow start
  };

  // Why the channel is not playing, as its notice says.
  enum class Cause { kStopped, kNotStarted, kLoadFailed, kPageEnded };

  struct Notice {
    bool starting = false;  // the channel is starting (no countdown)
    Cause cause = Cause::kStopped;
    PageEnd end = PageEnd::kCrashed;  // for kPageEnded
    std::string reason;               // for kLoadFailed
    unsigned seconds = 0;             // before the next try, at least 1
  };

  // What the browser is to do after an event.
  struct Actions {
    bool load = false;   // load the channel's page (again)
    bool blank = false;  // drop the page on show: its still picture and its sound
  };

  // The viewer asked for a channel; `carries_stream`: its page gets a stream
  // address of the program's (the special page does not).
  Actions Select(bool carries_stream, Ms now);
  // The channel's own page is on show (committed).
  Actions PageShown(Ms now);
  // The channel's page could not be loaded, for `reason` (the viewer's words).
  Actions LoadFailed(const std::string& reason, Ms now);
  // The page's web process ended by itself, or the program ended it.
  Actions PageEnded(PageEnd why, Ms now);
  // What the page's media do now.
  Actions MediaChanged(Media media, Ms now);
  // The page's stream needs a part that is not installed: a notice of its
  // own names it, and the channel is not tried again.
  Actions MediaMissing();
  // What a look at the channel's stream found: it flows (a playlist that
  // advances and a segment that answers, or bytes coming) or not.
  Actions StreamSeen(bool flowing, Ms now);
  // The network came back.
  Actions NetworkBack(Ms now);
  // The clock: a try that is due is made.
  Actions Tick(Ms now);
  // The viewer pauses the channel: false where nothing plays to pause.
  bool Pause();

  State state() const { return state_; }
  bool recovering() const { return state_ == State::kRecovering; }
  // Whether the channel's media play, as the desktop is told: a stall is
  // still playing until it is a stop, so that a stuttering link does not
  // flip the media controls.
  bool playing() const { return state_ == State::kPlaying && media_ok_; }
  // Whether the view is under the dark cover, the program's words over it:
  // while the channel recovers, and while a start takes long.
  bool covered() const;
  // Whether the channel's stream is to be looked at (StreamSeen).
  bool checking_stream() const;
  // When Tick is next wanted, if at all.
  std::optional<Ms> due() const;
  // The notice for now, if any.
  std::optional<Notice> notice(Ms now) const;

 private:
  Actions Recover(Cause cause, Ms now);
  Actions TryNow(Ms now);
  // The channel plays (its media too, or it is a page without a stream
  // that is there): the tries end.
  void Played(bool media_play);

  State state_ = State::kIdle;
  bool carries_stream_ = false;
  Cause cause_ = Cause::kStopped;
  PageEnd end_ = PageEnd::kCrashed;
  std::string reason_;
  // The page's media stand still for a moment while playing.
  bool stalling_ = false;
  Ms stall_since_ = 0;
  // The page's media play (or there are none, for a page without a stream).
  bool media_ok_ = false;
  // A start that takes long: the channel is told as starting.
  bool slow_start_ = false;
  // The stream was seen not flowing since the look began: its flowing again
  // is its return.
  bool seen_down_ = false;
  // The page ended past a bound of memory or processor: its pauses keep
  // growing until the viewer's next selection, playing is what took too much.
  bool past_bound_ = false;
  // A try's load is on its way, and the next try waits for its outcome.
  bool awaiting_ = false;
  RetryPause pause_;
  Ms next_try_ = 0;
  Ms last_try_ = 0;
};

}  // namespace velnara::ui
