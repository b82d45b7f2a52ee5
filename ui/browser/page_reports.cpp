#include "browser/page_reports.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/media.h"
#include "browser/script_sources.h"
#include "browser/stream_look.h"
#include "from_c.h"

namespace velnara::ui {
namespace {

// The string a script posted, or nothing.
std::optional<std::string> PostedText(WebKitJavascriptResult* result) {
  // The value belongs to `result` and is not released here; the text made from it below is a copy,
  // which has to be freed.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The conversion below would make text of a number or an object too, so other types are turned
  // away first.
  if (!jsc_value_is_string(value)) return std::nullopt;
  char* text = jsc_value_to_string(value);
  std::string posted(text);
  g_free(text);
  return posted;
}

std::string Lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

// "http://host:port" of the stream address after "src=" in a player page's
// address; "" when there is none.
std::string StreamServer(const std::string& address) {
  const size_t src = address.find("src=");
  if (src == std::string::npos) return "";
  const std::string stream = address.substr(src + 4);
  const size_t scheme = stream.find("://");
  if (scheme == std::string::npos) return "";
  const std::string name = Lower(stream.substr(0, scheme));
  if (name != "http" && name != "https") return "";
  const size_t end = stream.find_first_of("/?#|", scheme + 3);
  const std::string server = Lower(stream.substr(0, end));
  return server.size() > scheme + 3 ? server : "";
}

}  // namespace

PageReports::PageReports(WebKitWebView* view, Hooks hooks)
    : content_(webkit_web_view_get_user_content_manager(view)), hooks_(std::move(hooks)) {
  // The page's own world hears what the page asks of the media framework;
  // only the program's world reaches the program.
  AddScript(PageScriptSource(PageScript::kMediaReport), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            nullptr, nullptr, nullptr);
  AddScript(PageScriptSource(PageScript::kMediaRelay), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            kProgramWorld, kMediaHandler, G_CALLBACK(OnMediaReport));
  AddScript(PageScriptSource(PageScript::kPlaying), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            kProgramWorld, kPlayingHandler, G_CALLBACK(OnPlayingReport));
  AddScript(PageScriptSource(PageScript::kVideoFill), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            kProgramWorld, kVideoFillHandler, G_CALLBACK(OnVideoFill));
}

// The signal handlers hold a bare pointer to this object, so they must not outlive it; one call
// removes them all.
PageReports::~PageReports() { g_signal_handlers_disconnect_by_data(content_, this); }

void PageReports::AddScript(const std::string& source, WebKitUserContentInjectedFrames frames,
                            const char* world, const char* handler, GCallback on_message) {
  constexpr WebKitUserScriptInjectionTime kStart = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world == nullptr ? webkit_user_script_new(source.c_str(), frames, kStart, nullptr, nullptr)
                       : webkit_user_script_new_for_world(source.c_str(), frames, kStart, world,
                                                          nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // A script without a handler is only injected: nothing it does is heard here directly.
  if (handler == nullptr) return;
  // Only in the program's own world: no handler of the program's is
  // reachable from the page's scripts, which could post to it as much as
  // they like.
  g_signal_connect(content_, (std::string("script-message-received::") + handler).c_str(),
                   on_message, this);
  // Registered after the signal is connected, so that no message comes in before something
  // listens.
  webkit_user_content_manager_register_script_message_handler_in_world(content_, handler, world);
}

// WebKit calls the static members from C: FromC keeps exceptions out of it.

void PageReports::OnMediaReport(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                PageReports* self) {
  FromC([&] {
    const std::optional<std::string> report = PostedText(result);
    if (report) self->MediaRefused(report->substr(0, 600));
  });
}

void PageReports::OnPlayingReport(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  PageReports* self) {
  FromC([&] {
    const std::optional<std::string> report = PostedText(result);
    // An empty report means "another page" to FramePlaying and would clear every frame, so a
    // script may not send one.
    if (report && !report->empty()) self->FramePlaying(*report);
  });
}

void PageReports::OnVideoFill(WebKitUserContentManager*, WebKitJavascriptResult*,
                              PageReports* self) {
  FromC([&] { self->hooks_.video_filled(); });
}

void PageReports::LookThrough(const std::string& proxy_uri, const std::string& user_agent) {
  proxy_uri_ = proxy_uri;
  user_agent_ = user_agent;
}

void PageReports::NewChannel(const std::string& address) {
  media_reports_ = 0;
  media_notice_shown_ = false;
  look_.reset();
  stream_server_ = StreamServer(address);
}

void PageReports::MediaRefused(const std::string& report) {
  // Each report taken counts, even one that names nothing: the 17th of a channel is dropped, as is
  // any that follows the notice.
  if (media_notice_shown_ || media_reports_ >= kMediaReportsPerChannel) return;
  ++media_reports_;
  constexpr std::string_view kStream = "stream ", kType = "type ";
  if (report.rfind(kStream, 0) == 0) {
    ProbeStream(report.substr(kStream.size()));
  } else if (report.rfind(kType, 0) == 0) {
    ShowMissing(MissingForPageType(report.substr(kType.size())));
  } else {
    ShowMissing(MissingForStream(report));  // WebKit's own word
  }
}

void PageReports::ShowMissing(const std::vector<MediaPiece>& missing) {
  // The probe's callback comes here without passing MediaRefused, so the flag is checked again.
  if (media_notice_shown_) return;
  const std::string notice = MissingMediaNotice(missing);
  // With nothing to name the flag stays clear, and a later report can still bring the notice.
  if (notice.empty()) return;
  media_notice_shown_ = true;
  hooks_.media_missing(notice);
}

void PageReports::ProbeStream(const std::string& address) {
  // Only the channel's own stream server: the page cannot send the
  // program's process anywhere else.
  const std::string server = StreamServer("src=" + address);
  if (look_ || server.empty() || server != stream_server_) return;
  const auto done = [this](const std::vector<std::string>& parts) {
    g_debug("stream looked into: %zu parts", parts.size());
    std::vector<MediaPiece> missing;
    for (const std::string& caps : parts) {
      for (MediaPiece& piece : MissingForStream(caps)) {
        if (std::find(missing.begin(), missing.end(), piece) == missing.end()) {
          missing.push_back(std::move(piece));
        }
      }
    }
    ShowMissing(missing);
    // Kept until the next channel: a stream is looked into once.
  };
  look_ = std::make_unique<StreamLook>(address, proxy_uri_, user_agent_, done);
}

void PageReports::FramePlaying(const std::string& report) {
  using Media = ChannelLife::Media;
  if (report.empty()) {
    frames_.clear();
  } else if (report.size() > 2 && report.size() <= 32) {
    const std::string frame = report.substr(0, report.size() - 2);
    std::optional<Media> media;
    switch (report.back()) {
      case '0': media = Media::kNone; break;
      case '1': media = Media::kPlaying; break;
      case '2': media = Media::kStopped; break;
      case '3': media = Media::kNotStarted; break;
      case '4': media = Media::kStalling; break;
      case '5': media = Media::kStarting; break;
      default: break;
    }
    // A stream that cannot start for a decoder missing is named, not
    // tried again and again.
    if (media_notice_shown_ && (media == Media::kNotStarted || media == Media::kStarting)) {
      media = Media::kNone;
    }
    if (!media || *media == Media::kNone) {
      frames_.erase(frame);
    } else if (frames_.size() < kFramesKept || frames_.count(frame) != 0) {
      frames_[frame] = *media;
    }
  }
  // The frames together: one that plays is enough; else the one furthest
  // along the way to a stop tells.
  static constexpr Media kOrder[] = {Media::kPlaying, Media::kStalling, Media::kStopped,
                                     Media::kNotStarted, Media::kStarting};
  Media media = Media::kNone;
  for (const Media candidate : kOrder) {
    if (std::any_of(frames_.begin(), frames_.end(),
                    [candidate](const auto& frame) { return frame.second == candidate; })) {
      media = candidate;
      break;
    }
  }
  if (media == media_) return;
  media_ = media;
  hooks_.media(media);
}

}  // namespace velnara::ui
