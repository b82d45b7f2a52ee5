#include "browser/channel_life.h"

#include <algorithm>

namespace velnara::ui {

ChannelLife::Actions ChannelLife::Select(bool carries_stream, Ms) {
  // Another selection ends whatever the one before was doing.
  *this = ChannelLife();
  state_ = State::kStarting;
  carries_stream_ = carries_stream;
  return {.load = true};
}

ChannelLife::Actions ChannelLife::PageShown(Ms) {
  if (carries_stream_) {
    // A page that could not be loaded, or ended, is there again: the tries
    // end, and its start is judged as any start is (one that does not
    // come is tried again, the pause going on growing). A picture that
    // stopped is tried until it moves.
    if (state_ == State::kRecovering &&
        (cause_ == Cause::kLoadFailed || cause_ == Cause::kPageEnded)) {
      state_ = State::kStarting;
    }
    return {};
  }
  // A page without a stream is all there is once it is there; the desktop
  // hears of playing only if its media play.
  if (state_ == State::kStarting || state_ == State::kRecovering) Played(false);
  return {};
}

ChannelLife::Actions ChannelLife::LoadFailed(const std::string& reason, Ms now) {
  if (state_ == State::kIdle) return {};
  reason_ = reason;
  Actions actions = Recover(Cause::kLoadFailed, now);
  // What the page was is gone: the blank takes its place.
  actions.blank = true;
  return actions;
}

ChannelLife::Actions ChannelLife::PageEnded(PageEnd why, Ms now) {
  if (state_ == State::kIdle) return {};
  if (why == PageEnd::kMemory || why == PageEnd::kProcessor) past_bound_ = true;
  // A try's page that ends while the stream is away says nothing new: the
  // notice keeps its cause and its countdown.
  if (state_ != State::kRecovering || cause_ == Cause::kPageEnded) end_ = why;
  Actions actions = Recover(Cause::kPageEnded, now);
  actions.blank = true;
  return actions;
}

ChannelLife::Actions ChannelLife::MediaChanged(Media media, Ms now) {
  switch (state_) {
    case State::kIdle:
    case State::kMissing:
    case State::kPaused: return {};
    case State::kStarting:
      if (media == Media::kPlaying) {
        Played(true);
        return {};
      }
      if (media == Media::kStarting) slow_start_ = true;
      if (media == Media::kNotStarted) return Recover(Cause::kNotStarted, now);
      if (media == Media::kStopped) return Recover(Cause::kStopped, now);
      return {};
    case State::kPlaying:
      if (media == Media::kPlaying) {
        media_ok_ = true;
        stalling_ = false;
        seen_down_ = false;
        return {};
      }
      if (media == Media::kStalling) {
        // Quietly, the stream is looked at: a short drop that the player
        // does not get over is tried again as soon as the stream is back.
        if (!stalling_) {
          seen_down_ = false;
          stall_since_ = now;
        }
        stalling_ = true;
        return {};
      }
      if (media == Media::kStopped || media == Media::kNotStarted) {
        return Recover(Cause::kStopped, now);
      }
      // Its media went (the page took them away): nothing plays, nothing stopped.
      media_ok_ = false;
      stalling_ = false;
      return {};
    case State::kRecovering:
      // Only a picture that moves ends the tries: the rest is what a try's
      // page says while the stream is still away.
      if (media == Media::kPlaying) Played(true);
      return {};
  }
  return {};
}

ChannelLife::Actions ChannelLife::MediaMissing() {
  if (state_ == State::kIdle) return {};
  state_ = State::kMissing;
  stalling_ = false;
  slow_start_ = false;
  return {};
}

ChannelLife::Actions ChannelLife::StreamSeen(bool flowing, Ms now) {
  if (!checking_stream()) return {};
  if (!flowing) {
    seen_down_ = true;
    return {};
  }
  // A picture that stands still while its stream flows: the player did not
  // get over a drop too short for a look to see (or something of its own).
  // Past a player's own quick recovery it is loaded again now.
  if (!seen_down_ && state_ == State::kPlaying && now - stall_since_ >= kStillWhileFlowingMs) {
    Recover(Cause::kStopped, now);
    return TryNow(now);
  }
  if (!seen_down_) return {};
  seen_down_ = false;
  // Back: the channel is loaded again now, at the live edge, rather than at
  // the end of the pause.
  if (state_ == State::kPlaying) {
    Recover(Cause::kStopped, now);
    return TryNow(now);
  }
  if (now - last_try_ < kLeastBetweenTriesMs) {
    // A try on its way, made since: the next look decides.
    seen_down_ = true;
    return {};
  }
  if (state_ == State::kStarting) {
    Recover(Cause::kNotStarted, now);
    return TryNow(now);
  }
  return TryNow(now);
}

ChannelLife::Actions ChannelLife::NetworkBack(Ms now) {
  if (state_ != State::kRecovering || now - last_try_ < kLeastBetweenTriesMs) return {};
  return TryNow(now);
}

ChannelLife::Actions ChannelLife::Tick(Ms now) {
  if (state_ != State::kRecovering || now < next_try_) return {};
  return TryNow(now);
}

bool ChannelLife::Pause() {
  if (state_ == State::kPaused) return true;
  if (state_ != State::kStarting && state_ != State::kPlaying) return false;
  state_ = State::kPaused;
  stalling_ = false;
  slow_start_ = false;
  return true;
}

bool ChannelLife::covered() const {
  return state_ == State::kRecovering || (state_ == State::kStarting && slow_start_);
}

bool ChannelLife::checking_stream() const {
  if (!carries_stream_) return false;
  return state_ == State::kRecovering || (state_ == State::kPlaying && stalling_) ||
         (state_ == State::kStarting && slow_start_);
}

std::optional<ChannelLife::Ms> ChannelLife::due() const {
  if (state_ != State::kRecovering || awaiting_) return std::nullopt;
  return next_try_;
}

std::optional<ChannelLife::Notice> ChannelLife::notice(Ms now) const {
  if (state_ == State::kStarting && slow_start_) {
    Notice starting;
    starting.starting = true;
    return starting;
  }
  if (state_ != State::kRecovering) return std::nullopt;
  // While a try's load is on its way, the countdown stands at its end.
  const Ms left = awaiting_ ? 0 : std::max<Ms>(0, next_try_ - now);
  Notice notice;
  notice.cause = cause_;
  notice.end = end_;
  notice.reason = reason_;
  notice.seconds = static_cast<unsigned>(std::max<Ms>(1, (left + 999) / 1000));
  return notice;
}

ChannelLife::Actions ChannelLife::Recover(Cause cause, Ms now) {
  stalling_ = false;
  slow_start_ = false;
  media_ok_ = false;
  if (state_ == State::kRecovering) {
    // The tries go on at their pace; only a page that cannot be loaded at
    // all changes what the notice says.
    if (cause == Cause::kLoadFailed) cause_ = cause;
    if (awaiting_ && (cause == Cause::kLoadFailed || cause == Cause::kPageEnded)) {
      awaiting_ = false;
      next_try_ = now + pause_.ms();
      pause_.Grow();
    }
    return {};
  }
  state_ = State::kRecovering;
  awaiting_ = false;
  cause_ = cause;
  seen_down_ = false;
  next_try_ = now + pause_.ms();
  pause_.Grow();
  // The still picture, and whatever sound is left, go.
  return {.blank = true};
}

ChannelLife::Actions ChannelLife::TryNow(Ms now) {
  last_try_ = now;
  if (cause_ == Cause::kLoadFailed || cause_ == Cause::kPageEnded) {
    // The page's load tells how the try went: there (the tries end), or
    // failed again (the next one follows the longer pause).
    awaiting_ = true;
  } else {
    // A page that loads is not yet a picture that moves: the next try
    // follows unless it does.
    next_try_ = now + pause_.ms();
    pause_.Grow();
  }
  return {.load = true};
}

void ChannelLife::Played(bool media_play) {
  state_ = State::kPlaying;
  media_ok_ = media_play;
  stalling_ = false;
  slow_start_ = false;
  seen_down_ = false;
  // The next outage is tried again from the first pause; a page that ended
  // past a bound keeps its longer pauses: playing is what took too much.
  if (!past_bound_) pause_.Reset();
}

}  // namespace velnara::ui
