#include "browser/stream_check.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "from_c.h"
#include "gobject_ptr.h"

namespace velnara::ui {
namespace {

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

}  // namespace

StreamText ReadStreamText(std::string_view body) {
  StreamText text;
  std::string_view rest = body;
  if (StartsWith(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
  const size_t first = rest.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return text;
  rest.remove_prefix(first);
  if (!StartsWith(rest, "#EXTM3U")) {
    // A DASH manifest names its root early, after a declaration or a comment.
    if (rest.substr(0, 4096).find("<MPD") != std::string_view::npos) {
      text.kind = StreamText::Kind::kManifest;
    }
    return text;
  }
  text.kind = StreamText::Kind::kMediaPlaylist;
  bool variant_next = false;
  double duration_s = 0;  // of the segment that follows
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = Trimmed(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (StartsWith(line, "#EXT-X-STREAM-INF")) {
        text.kind = StreamText::Kind::kMasterPlaylist;
        variant_next = true;
      } else if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
        text.target_duration_s = std::strtod(std::string(line.substr(22)).c_str(), nullptr);
      } else if (StartsWith(line, "#EXTINF:")) {
        duration_s = std::strtod(std::string(line.substr(8)).c_str(), nullptr);
      }
      continue;
    }
    if (text.kind == StreamText::Kind::kMasterPlaylist) {
      // The first variant is the one looked at.
      if (variant_next) {
        text.next = std::string(line);
        return text;
      }
      continue;
    }
    text.next = std::string(line);  // the newest so far
    text.next_duration_s = duration_s > 0 && duration_s < 3600 ? duration_s : 0;
    duration_s = 0;
  }
  return text;
}

std::string StreamCheck::StreamOf(const std::string& address) {
  const size_t query = address.find('?');
  if (query == std::string::npos) return "";
  const size_t src = address.find("src=", query);
  if (src == std::string::npos) return "";
  const std::string stream = address.substr(src + 4);
  return StartsWith(stream, "http://") && stream.size() > 7 ? stream : "";
}

struct StreamCheck::Session {
  GObjectPtr<SoupSession> soup;
};

// One look, a request or two after each other; it outlives the check when
// the check stops before it is done (cancelled, it then only frees itself).
struct StreamCheck::Look {
  explicit Look(StreamCheck* owner) : check(owner) {}
  StreamCheck* check;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint timeout = 0;
  enum class Step { kStream, kVariant, kSegment } step = Step::kStream;
  UriPtr uri;  // of the request on its way
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  std::string read;
  std::size_t limit = kTextBytes;
  unsigned segment_ms = 0;  // the segment's bound, if it states a duration
  bool continuous = false;  // the stream is no playlist or manifest
  char buffer[16 * 1024] = {};

  void Request(const std::string& address, Step next_step) {
    step = next_step;
    GError* error = nullptr;
    GUri* resolved =
        uri ? g_uri_parse_relative(uri.get(), address.c_str(), G_URI_FLAGS_ENCODED, &error)
            : g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, &error);
    g_clear_error(&error);
    const char* scheme = resolved != nullptr ? g_uri_get_scheme(resolved) : nullptr;
    if (resolved == nullptr || scheme == nullptr || g_ascii_strcasecmp(scheme, "http") != 0) {
      if (resolved != nullptr) g_uri_unref(resolved);
      return Done(false);
    }
    uri.reset(resolved);
    message.reset(soup_message_new_from_uri("GET", uri.get()));
    if (!message) return Done(false);
    read.clear();
    limit = step != Step::kSegment ? kTextBytes
            : segment_ms > 0       ? kSegmentBytes
                                   : kUntimedSegmentBytes;
    if (step == Step::kSegment && segment_ms > 0) {
      // The segment's own bound: in time, or too slow.
      if (timeout != 0) g_source_remove(timeout);
      timeout = g_timeout_add(segment_ms, &Look::OnLate, this);
    }
    soup_session_send_async(check->session_->soup.get(), message.get(), G_PRIORITY_DEFAULT,
                            cancellable.get(), &Look::OnSent, this);
  }

  static void OnSent(GObject* session, GAsyncResult* result, gpointer data) {
    auto* look = static_cast<Look*>(data);
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(session), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (look->check == nullptr || cancelled) {
      if (stream != nullptr) g_object_unref(stream);
      // What the check is told (a look that took too long) goes through the
      // guard as any call from C.
      return FromC([&] { look->Done(false); });
    }
    FromC([&] { look->Sent(stream); });
  }

  void Sent(GInputStream* stream) {
    body.reset(stream);
    const guint status = soup_message_get_status(message.get());
    if (stream == nullptr || status < 200 || status > 299) return Done(false);
    ReadMore();
  }

  void ReadMore() {
    g_input_stream_read_async(body.get(), buffer, sizeof buffer, G_PRIORITY_DEFAULT,
                              cancellable.get(), &Look::OnRead, this);
  }

  static void OnRead(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* look = static_cast<Look*>(data);
    GError* error = nullptr;
    const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
    g_clear_error(&error);
    if (look->check == nullptr || size < 0) return FromC([&] { look->Done(false); });
    FromC([&] { look->Read(static_cast<std::size_t>(size)); });
  }

  void Read(std::size_t size) {
    read.append(buffer, std::min(size, limit - std::min(limit, read.size())));
    const bool ended = size == 0;
    if (step == Step::kSegment) {
      // A segment of a stated duration flows when it came whole in time;
      // one of none when it answers and sends.
      if (segment_ms > 0) {
        if (ended) return Done(!read.empty());
        if (read.size() >= limit) return Done(false);
        return ReadMore();
      }
      if (!read.empty() && (ended || read.size() >= limit)) return Done(true);
      if (ended) return Done(false);
      return ReadMore();
    }
    if (step == Step::kStream && !continuous && read.size() >= 16) {
      // Neither a playlist nor a manifest (nor an error page) by its first
      // bytes: a continuous stream, whose bytes are anything.
      std::string_view head = read;
      if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
      const size_t first = head.find_first_not_of(" \t\r\n");
      head.remove_prefix(first == std::string_view::npos ? head.size() : first);
      if (!StartsWith(head, "#EXTM3U") && !StartsWith(head, "<")) {
        continuous = true;
        limit = kFlowBytes;
      }
    }
    if (continuous) {
      // It flows when its bytes come.
      if (read.size() >= kFlowBytes) return Done(true);
      if (ended) return Done(false);
      return ReadMore();
    }
    if (!ended && read.size() < limit) return ReadMore();
    // A playlist or a manifest, whole or as much as is read of one.
    check->Text(*this, ReadStreamText(read));
  }

  // Nothing came in time: the stream does not flow (a server that takes the
  // connection and sends nothing, or a link too slow).
  static gboolean OnLate(gpointer data) {
    auto* late = static_cast<Look*>(data);
    late->timeout = 0;
    g_cancellable_cancel(late->cancellable.get());
    return G_SOURCE_REMOVE;
  }

  // Ends the look and frees it; the check hears of it if it still waits.
  void Done(bool flowing) {
    // A segment that came is not read again; one that did not is tried
    // again at the next look.
    if (step == Step::kSegment && check != nullptr && flowing) check->newest_flows_ = true;
    if (timeout != 0) g_source_remove(timeout);
    timeout = 0;
    StreamCheck* told = check;
    if (told != nullptr) told->look_ = nullptr;
    delete this;
    if (told != nullptr) told->Looked(flowing);
  }
};

SoupSession* NewLookSession(const std::string& proxy_uri, const std::string& user_agent,
                            unsigned connections, unsigned timeout_s) {
  GProxyResolver* resolver = g_simple_proxy_resolver_new(
      proxy_uri.empty() ? "socks5://127.0.0.1:1" : proxy_uri.c_str(), nullptr);
  // No cookies, no cache, no other proxy than the pages' own: the look asks
  // as a page's player would, from nowhere else.
  SoupSession* session = soup_session_new_with_options(
      "proxy-resolver", resolver, "user-agent", user_agent.c_str(), "max-conns", connections,
      "max-conns-per-host", 2, "timeout", timeout_s, "idle-timeout", 10, nullptr);
  g_object_unref(resolver);
  return session;
}

StreamCheck::StreamCheck(const std::string& proxy_uri, const std::string& user_agent)
    : session_(std::make_unique<Session>()) {
  session_->soup.reset(NewLookSession(proxy_uri, user_agent, 4, kLookMs / 1000 + 1));
}

StreamCheck::~StreamCheck() { Stop(); }

void StreamCheck::Start(const std::string& stream, std::function<void(bool)> seen) {
  if (stream != stream_) {
    newest_.clear();
    newest_flows_ = false;
    manifest_hash_ = 0;
  }
  Stop();
  if (stream.empty()) return;
  stream_ = stream;
  seen_ = std::move(seen);
  every_ = Glib::signal_timeout().connect(
      [this] {
        if (look_ == nullptr) LookNow();
        return true;
      },
      kEveryMs);
  LookNow();
}

void StreamCheck::Stop() {
  every_.disconnect();
  seen_ = nullptr;
  if (look_ != nullptr) {
    look_->check = nullptr;
    g_cancellable_cancel(look_->cancellable.get());
    look_ = nullptr;
  }
}

void StreamCheck::LookNow() {
  auto* look = new Look(this);
  look_ = look;
  look->timeout = g_timeout_add(kLookMs, &Look::OnLate, look);
  look->Request(stream_, Look::Step::kStream);
}

void StreamCheck::Text(Look& look, const StreamText& text) {
  switch (text.kind) {
    case StreamText::Kind::kOther: return look.Done(false);
    case StreamText::Kind::kManifest: {
      // A live manifest is written anew as the stream goes on: one that
      // stays the same has stopped.
      const std::size_t hash = std::hash<std::string>()(look.read);
      const bool changed = hash != manifest_hash_;
      manifest_hash_ = hash;
      return look.Done(changed);
    }
    case StreamText::Kind::kMasterPlaylist:
      if (look.step != Look::Step::kStream || text.next.empty()) return look.Done(false);
      return look.Request(text.next, Look::Step::kVariant);
    case StreamText::Kind::kMediaPlaylist: {
      if (text.next.empty()) return look.Done(false);
      const gint64 now = g_get_monotonic_time();
      if (text.next != newest_) {
        newest_ = text.next;
        newest_since_us_ = now;
        newest_flows_ = false;
        target_duration_s_ = text.target_duration_s;
      }
      const double stale_s = std::max(kStaleMs / 1000.0, 1.5 * target_duration_s_);
      if (static_cast<double>(now - newest_since_us_) / 1e6 > stale_s) return look.Done(false);
      // Each segment is read once: the looks take no more of the link than
      // the player would.
      if (newest_flows_) return look.Done(true);
      look.segment_ms = static_cast<unsigned>(text.next_duration_s * kSegmentPace * 1000);
      return look.Request(text.next, Look::Step::kSegment);
    }
  }
}

void StreamCheck::Looked(bool flowing) {
  // Told from the main loop: the viewer may stop the check meanwhile.
  if (seen_) {
    std::function<void(bool)> seen = seen_;
    seen(flowing);
  }
}

}  // namespace velnara::ui
