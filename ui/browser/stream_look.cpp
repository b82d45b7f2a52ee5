#include "browser/stream_look.h"

#include <glib.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "browser/media.h"
#include "browser/stream_check.h"
#include "from_c.h"

namespace velnara::ui {
namespace {

// A stream has a few parts; a hostile one is not heard out.
constexpr std::size_t kMaxParts = 16;

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// NAME's value in an HLS tag's attribute list (NAME=value,NAME="quoted, value").
std::string ListAttribute(std::string_view list, std::string_view name) {
  size_t at = 0;
  while (at < list.size()) {
    const size_t equals = list.find('=', at);
    if (equals == std::string_view::npos) break;
    const std::string_view key = Trimmed(list.substr(at, equals - at));
    std::string_view value = list.substr(equals + 1);
    size_t next;
    if (StartsWith(value, "\"")) {
      const size_t close = value.find('"', 1);
      next = close == std::string_view::npos ? list.size() : list.find(',', equals + 1 + close);
      value = value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
      const size_t comma = value.find(',');
      next = comma == std::string_view::npos ? list.size() : equals + 1 + comma;
      value = Trimmed(value.substr(0, comma));
    }
    if (key == name) return std::string(value);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return "";
}

// What a media playlist's first entries are to a look.
struct Entries {
  std::string init;     // the init segment (EXT-X-MAP) of the first segment, if any
  std::string segment;  // the first segment
  bool encrypted = false;
};

Entries FirstEntries(std::string_view text) {
  Entries entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line[0] != '#') {
      entries.segment = std::string(line);
      break;
    }
    if (StartsWith(line, "#EXT-X-MAP:")) {
      entries.init = ListAttribute(line.substr(11), "URI");
    } else if (StartsWith(line, "#EXT-X-KEY:")) {
      const std::string method = ListAttribute(line.substr(11), "METHOD");
      entries.encrypted = !method.empty() && method != "NONE";
    }
  }
  return entries;
}

// NAME's value in an XML tag's text (`Representation id="1" codecs="..."`).
std::string XmlAttribute(std::string_view tag, std::string_view name) {
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    const size_t after = at + name.size();
    const bool whole = at > 0 && g_ascii_isspace(tag[at - 1]) && after + 1 < tag.size() &&
                       tag[after] == '=' && (tag[after + 1] == '"' || tag[after + 1] == '\'');
    if (whole) {
      const size_t close = tag.find(tag[after + 1], after + 2);
      if (close == std::string_view::npos) return "";
      return std::string(tag.substr(after + 2, close - after - 2));
    }
    at = after;
  }
  return "";
}

// The media types and codecs a DASH manifest states of its representations
// ("video/mp4; codecs="avc1.4d401f""), an adaptation set's standing for its
// representations that state none, each once.
std::vector<std::string> ManifestTypes(std::string_view text) {
  std::vector<std::string> types;
  std::string set_type, set_codecs;
  size_t at = 0;
  while (types.size() < kMaxParts && (at = text.find('<', at)) != std::string_view::npos) {
    const size_t end = text.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = text.substr(at + 1, end - at - 1);
    at = end + 1;
    std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/", 1));
    const bool closing = StartsWith(name, "/");
    if (closing) name.remove_prefix(1);
    if (const size_t prefix = name.find(':'); prefix != std::string_view::npos) {
      name.remove_prefix(prefix + 1);
    }
    if (closing) {
      if (name == "AdaptationSet") {
        set_type.clear();
        set_codecs.clear();
      }
      continue;
    }
    const bool set = name == "AdaptationSet";
    if (!set && name != "Representation") continue;
    std::string type = XmlAttribute(tag, "mimeType");
    std::string codecs = XmlAttribute(tag, "codecs");
    if (set) {
      set_type = type;
      set_codecs = codecs;
    } else {
      if (type.empty()) type = set_type;
      if (codecs.empty()) codecs = set_codecs;
    }
    if (type.empty() || codecs.empty()) continue;
    std::string part = type + "; codecs=\"" + codecs + "\"";
    if (std::find(types.begin(), types.end(), part) == types.end()) types.push_back(part);
  }
  return types;
}

const char* HostOf(GUri* uri) {
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  return host != nullptr ? host : "?";
}

}  // namespace

// One request through the proxy; it outlives the look when the look stops
// before it is done (cancelled, it then only frees itself).
struct StreamLook::Hop {
  Hop(StreamLook* owner, Step what, UriPtr at, bool playlist, std::size_t bound)
      : look(owner), step(what), uri(std::move(at)), text(playlist), limit(bound) {}

  StreamLook* look;
  Step step;
  UriPtr uri;
  // Of the stream's own address, a playlist or a manifest until its first
  // bytes tell otherwise.
  bool text;
  std::size_t limit;
  bool told = false;   // the first bytes told
  bool whole = false;  // the body came to its end
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  std::string read;
  char buffer[16 * 1024] = {};

  static void OnSent(GObject* session, GAsyncResult* result, gpointer data) {
    auto* hop = static_cast<Hop*>(data);
    GError* error = nullptr;
    hop->body.reset(soup_session_send_finish(SOUP_SESSION(session), result, &error));
    g_clear_error(&error);
    FromC([&] {
      if (hop->look == nullptr || !hop->body) return hop->End(false);
      const guint status = soup_message_get_status(hop->message.get());
      if (status < 200 || status > 299) {
        // A redirect too: the look goes only where a playlist sent it.
        g_debug("stream look: %s answered %u", HostOf(hop->uri.get()), status);
        return hop->End(false);
      }
      hop->ReadMore();
    });
  }

  void ReadMore() {
    const std::size_t wanted = std::min(sizeof buffer, limit - read.size());
    g_input_stream_read_async(body.get(), buffer, wanted, G_PRIORITY_DEFAULT, cancellable.get(),
                              &Hop::OnRead, this);
  }

  static void OnRead(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* hop = static_cast<Hop*>(data);
    GError* error = nullptr;
    const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
    g_clear_error(&error);
    // Cut short (the time is up, or the server went): what came is taken.
    if (hop->look == nullptr || size < 0) return FromC([&] { hop->End(true); });
    FromC([&] { hop->Read(static_cast<std::size_t>(size)); });
  }

  void Read(std::size_t size) {
    read.append(buffer, size);
    whole = size == 0;
    if (text && !told && (read.size() >= 16 || whole)) {
      // Neither a playlist nor a manifest (nor a page) by its first bytes:
      // a continuous stream, its bytes the media's own.
      told = true;
      std::string_view head = read;
      if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
      head = Trimmed(head);
      if (!StartsWith(head, "#EXTM3U") && !StartsWith(head, "<")) {
        text = false;
        limit = kMediaBytes;
      }
    }
    if (whole || read.size() >= limit) return End(true);
    ReadMore();
  }

  // Ends the request and frees it; the look hears of it if it still waits.
  void End(bool answered) {
    std::unique_ptr<Hop> ended(this);
    StreamLook* told_look = look;
    if (told_look == nullptr) return;
    told_look->hop_ = nullptr;
    told_look->Hopped(*this, answered);
  }
};

StreamLook::StreamLook(const std::string& uri, const std::string& proxy_uri,
                       const std::string& user_agent, Done done)
    : uri_(uri), done_(std::move(done)) {
  if (proxy_uri.empty() || !(gst_is_initialized() || gst_init_check(nullptr, nullptr, nullptr))) {
    looks_ = kLooks;  // nothing a second look could look into
    Finish();
    return;
  }
  session_.reset(NewLookSession(proxy_uri, user_agent, 2, kReadMs / 1000 + 1));
  Begin();
}

StreamLook::~StreamLook() {
  Stop();
  if (finish_ != 0) g_source_remove(finish_);
}

void StreamLook::Begin() {
  ++looks_;
  finished_ = false;
  late_ = false;
  base_.reset();
  segment_.clear();
  container_.clear();
  media_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parts_.clear();
  }
  timeout_ = g_timeout_add(kReadMs, &StreamLook::OnLate, this);
  if (!Request(uri_, Step::kStream)) {
    looks_ = kLooks;
    Finish();
  }
}

bool StreamLook::Request(const std::string& address, Step step) {
  if (late_ || address.empty()) return false;
  GError* error = nullptr;
  GUri* resolved =
      base_ ? g_uri_parse_relative(base_.get(), address.c_str(), G_URI_FLAGS_ENCODED, &error)
            : g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, &error);
  g_clear_error(&error);
  UriPtr uri(resolved);
  const char* scheme = uri ? g_uri_get_scheme(uri.get()) : nullptr;
  // Over TLS too: the proxy judges the address all the same.
  if (!uri || scheme == nullptr ||
      (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) ||
      g_uri_get_host(uri.get()) == nullptr) {
    return false;
  }
  SoupMessage* message = soup_message_new_from_uri("GET", uri.get());
  if (message == nullptr) return false;
  // Each address is one the stream names, asked for anew through the proxy:
  // a server's redirect is not followed.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  const bool text = step == Step::kStream || step == Step::kVariant;
  const std::size_t limit = text ? kTextBytes : kMediaBytes - std::min(kMediaBytes, media_.size());
  if (limit == 0) {
    g_object_unref(message);
    return false;
  }
  auto* hop = new Hop(this, step, std::move(uri), text, limit);
  hop->message.reset(message);
  hop_ = hop;
  soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, hop->cancellable.get(),
                          &Hop::OnSent, hop);
  return true;
}

void StreamLook::Hopped(Hop& hop, bool answered) {
  if (!answered) g_debug("stream look: %s not read", HostOf(hop.uri.get()));
  if (answered && hop.text) {
    std::string text = std::move(hop.read);
    // Of a playlist cut short, the lines that came whole.
    if (!hop.whole) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const StreamText read = ReadStreamText(text);
    switch (read.kind) {
      case StreamText::Kind::kMasterPlaylist:
        container_ = "application/x-hls";
        base_ = std::move(hop.uri);
        // Its first variant, a media playlist; no deeper.
        if (hop.step == Step::kStream && Request(read.next, Step::kVariant)) return;
        return Parse();
      case StreamText::Kind::kMediaPlaylist: {
        container_ = "application/x-hls";
        base_ = std::move(hop.uri);
        const Entries entries = FirstEntries(text);
        if (entries.encrypted) {
          // Its segments are the player's to decrypt: their bytes tell
          // this look nothing, nor would another's.
          looks_ = kLooks;
          return Parse();
        }
        // An init segment (fMP4) holds the codecs; its first segment follows
        // it as the player reads them (the two are often one file).
        segment_ = entries.segment != entries.init ? entries.segment : "";
        if (Request(entries.init, Step::kInit)) return;
        if (Request(std::exchange(segment_, ""), Step::kSegment)) return;
        return Parse();
      }
      case StreamText::Kind::kManifest: {
        // Its own words are enough: its segments are not read.
        container_ = "application/dash+xml";
        std::vector<std::string> types = ManifestTypes(text);
        std::lock_guard<std::mutex> lock(mutex_);
        parts_ = std::move(types);
        break;
      }
      case StreamText::Kind::kOther: break;
    }
    return Finish();
  }
  if (!hop.text) media_ += hop.read;
  if (hop.step == Step::kInit && Request(std::exchange(segment_, ""), Step::kSegment)) return;
  Parse();
}

gboolean StreamLook::OnLate(gpointer data) {
  auto* self = static_cast<StreamLook*>(data);
  self->timeout_ = 0;
  FromC([self] {
    if (self->hop_ != nullptr) {
      // Its request ends with what came; no other is made.
      self->late_ = true;
      g_cancellable_cancel(self->hop_->cancellable.get());
    } else {
      self->Finish();
    }
  });
  return G_SOURCE_REMOVE;
}

void StreamLook::Parse() {
  if (media_.empty()) return Finish();
  g_debug("stream look: %zu bytes of media to look into", media_.size());
  GstElement* source = gst_element_factory_make("appsrc", nullptr);
  GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
  if (source == nullptr || decoder == nullptr) {
    if (source != nullptr) gst_object_unref(gst_object_ref_sink(source));
    if (decoder != nullptr) gst_object_unref(gst_object_ref_sink(decoder));
    return Finish();
  }
  pipeline_ = gst_pipeline_new(nullptr);
  gst_object_ref_sink(pipeline_);
  // Stopped at the codecs the program knows, before any decoder: only the
  // containers are read, as the web process reads them.
  GstCaps* stop_at = gst_caps_from_string(CodecCaps().c_str());
  g_object_set(decoder, "caps", stop_at, "expose-all-streams", TRUE, nullptr);
  gst_caps_unref(stop_at);
  g_signal_connect(decoder, "pad-added", G_CALLBACK(OnPadAdded), this);
  g_signal_connect(decoder, "no-more-pads", G_CALLBACK(OnNoMorePads), this);
  gst_bin_add_many(GST_BIN(pipeline_), source, decoder, nullptr);
  gst_element_link(source, decoder);
  GstBus* bus = gst_element_get_bus(pipeline_);
  bus_watch_ = gst_bus_add_watch(bus, reinterpret_cast<GstBusFunc>(OnBusMessage), this);
  gst_object_unref(bus);
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = g_timeout_add(kParseMs, &StreamLook::OnLate, this);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Finish();
  }
  // The bytes are GStreamer's from here, in one buffer, and then the end of
  // the stream: nothing more comes.
  auto* bytes = new std::string(std::move(media_));
  media_.clear();
  GstBuffer* buffer = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes,
      [](gpointer data) { delete static_cast<std::string*>(data); });
  GstFlowReturn flow = GST_FLOW_OK;
  g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
  gst_buffer_unref(buffer);
  g_signal_emit_by_name(source, "end-of-stream", &flow);
}

void StreamLook::Stop() {
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
  if (hop_ != nullptr) {
    hop_->look = nullptr;
    g_cancellable_cancel(hop_->cancellable.get());
    hop_ = nullptr;
  }
  if (bus_watch_ != 0) g_source_remove(bus_watch_);
  bus_watch_ = 0;
  if (pipeline_ != nullptr) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }
}

void StreamLook::Finish() {
  if (finished_) return;
  finished_ = true;
  // Not from within GStreamer's signals: `done_` may destroy this look.
  finish_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<StreamLook*>(data);
        self->finish_ = 0;
        FromC([self] {
          self->Stop();
          std::vector<std::string> parts;
          {
            std::lock_guard<std::mutex> lock(self->mutex_);
            parts = self->parts_;
          }
          if (parts.empty() && self->looks_ < kLooks) return self->Begin();
          if (!self->container_.empty()) parts.insert(parts.begin(), self->container_);
          const Done done = self->done_;
          done(parts);
        });
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean StreamLook::OnBusMessage(GstBus*, GstMessage* message, StreamLook* self) {
  FromC([&] { self->BusMessage(message); });
  return G_SOURCE_CONTINUE;
}

void StreamLook::BusMessage(GstMessage* message) {
  const GstStructure* structure = gst_message_get_structure(message);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT:
      if (structure != nullptr && gst_structure_has_name(structure, "missing-plugin")) {
        const char* type = gst_structure_get_string(structure, "type");
        const GValue* detail = gst_structure_get_value(structure, "detail");
        if (g_strcmp0(type, "decoder") == 0 && detail != nullptr && GST_VALUE_HOLDS_CAPS(detail)) {
          AddPart(gst_value_get_caps(detail));
        }
      }
      break;
    case GST_MESSAGE_APPLICATION:  // no more pads, posted below
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS: Finish(); break;
    default: break;
  }
}

void StreamLook::AddPart(const GstCaps* caps) {
  gchar* text = gst_caps_to_string(caps);
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parts_.size() < kMaxParts) parts_.push_back(text);
  } catch (...) {
    // Out of memory on a streaming thread (no error box there): the part
    // goes unnamed.
  }
  g_free(text);
}

void StreamLook::OnPadAdded(GstElement*, GstPad* pad, StreamLook* self) {
  // From a streaming thread; the pipeline lives while it runs. A part at
  // its codec: noted, and let go into a fake sink undecoded.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  if (caps != nullptr) {
    self->AddPart(caps);
    gst_caps_unref(caps);
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink == nullptr) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(self->pipeline_), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* into = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, into);
  gst_object_unref(into);
}

void StreamLook::OnNoMorePads(GstElement* decoder, StreamLook*) {
  // Each of the stream's parts is out or was posted as missing; told on the
  // bus, so that the main loop hears it after those posts.
  gst_element_post_message(
      decoder, gst_message_new_application(GST_OBJECT(decoder), gst_structure_new_empty("done")));
}

}  // namespace velnara::ui
