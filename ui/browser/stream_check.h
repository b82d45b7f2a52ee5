// Looks at a channel's stream where its page fetches it, while the channel
// does not play: whether it flows again. An HLS playlist flows when it
// advances and its newest segment answers; a DASH manifest when it answers
// with something new; any other stream (MPEG-TS over HTTP) when its bytes
// come. Every look goes through the pages' own proxy, which judges what it
// reaches as it judges the page's connections, and is bounded in size and
// time.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtkmm.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velnara::ui {

// What a playlist or manifest says, as far as a look needs it.
struct StreamText {
  enum class Kind { kOther, kMasterPlaylist, kMediaPlaylist, kManifest };
  Kind kind = Kind::kOther;
  // A master playlist's first variant, or a media playlist's newest segment,
  // as written (relative to the playlist's address or not).
  std::string next;
  // A media playlist's target duration, and its newest segment's, in
  // seconds (0: not given).
  double target_duration_s = 0;
  double next_duration_s = 0;
};

// Reads the first bytes (or all) of a response body.
StreamText ReadStreamText(std::string_view body);

// A session for the program's looks at a page's stream: its one way out the
// pages' proxy at `proxy_uri` (none: every request fails), no cookies, no
// cache, the pages' user agent, `connections` at once, `timeout_s` for each
// answer.
SoupSession* NewLookSession(const std::string& proxy_uri, const std::string& user_agent,
                            unsigned connections, unsigned timeout_s);

class StreamCheck {
 public:
  // Looks come this far apart, one at a time.
  static constexpr unsigned kEveryMs = 500;
  // What one look may take, and read of a playlist or manifest.
  static constexpr unsigned kLookMs = 2000;
  static constexpr std::size_t kTextBytes = 1 << 20;
  // Bytes of a continuous stream that show it flows.
  static constexpr std::size_t kFlowBytes = 32 * 1024;
  // A segment is read whole, once, and in time: faster than it plays
  // (kSegmentPace of its duration), or the link is too slow for the stream.
  // A segment of no stated duration needs only to answer with bytes.
  static constexpr std::size_t kSegmentBytes = 16 << 20;
  static constexpr std::size_t kUntimedSegmentBytes = 4 * 1024;
  static constexpr double kSegmentPace = 0.8;
  // A playlist whose newest segment stays the same this long (or one and a
  // half target durations, if longer) has stopped: a stale playlist.
  static constexpr unsigned kStaleMs = 3000;

  // The stream address a player address carries after "src=" (http only),
  // or "".
  static std::string StreamOf(const std::string& address);

  // `proxy_uri`: the pages' proxy, which every look goes through (empty: the
  // looks fail); `user_agent`: the pages' own.
  StreamCheck(const std::string& proxy_uri, const std::string& user_agent);
  ~StreamCheck();
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  // Looks at `stream` every kEveryMs until stopped, and tells `seen`
  // whether it flows after each look. Looking at the same stream again goes
  // on from what was seen before (a stale playlist stays stale).
  void Start(const std::string& stream, std::function<void(bool flowing)> seen);
  void Stop();
  bool running() const { return static_cast<bool>(seen_); }
  const std::string& stream() const { return stream_; }

  struct Look;

 private:
  void LookNow();
  // What a look read of a playlist or manifest: it goes on or ends there.
  void Text(Look& look, const StreamText& text);
  void Looked(bool flowing);

  struct Session;
  std::unique_ptr<Session> session_;
  std::string stream_;
  std::function<void(bool)> seen_;
  Look* look_ = nullptr;  // the look on its way, if any
  sigc::connection every_;
  // The newest segment of the playlist, when it was first seen, and whether
  // it came (it is read once).
  std::string newest_;
  gint64 newest_since_us_ = 0;
  bool newest_flows_ = false;
  double target_duration_s_ = 0;
  // A manifest's last text, by its hash.
  std::size_t manifest_hash_ = 0;
};

}  // namespace velnara::ui
