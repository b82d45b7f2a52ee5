// What the program's scripts in the player page report: the media a page was
// refused (a missing decoder named to the viewer), whether its media play or
// stopped by themselves, and a video that fills the page in place of its own
// full screen.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/channel_life.h"

namespace velnara::ui {

struct MediaPiece;
class StreamLook;

class PageReports {
 public:
  // The script message handlers the scripts post to, all in kProgramWorld
  // (the media report made in the page's own world, where it stands in the
  // page's way to the media framework, is relayed there).
  static constexpr const char* kMediaHandler = "velnaraMedia";
  static constexpr const char* kPlayingHandler = "velnaraPlaying";
  static constexpr const char* kVideoFillHandler = "velnaraVideoFill";

  struct Hooks {
    // What the media of the page on show do, all its frames together, told
    // at each change.
    std::function<void(ChannelLife::Media media)> media;
    // The notice naming what a channel's stream needs and is not installed.
    std::function<void(const std::string& notice)> media_missing;
    // A video of the page fills it in place of its element full screen.
    std::function<void()> video_filled;
  };

  // Puts the scripts into every page `view` shows from now on.
  PageReports(WebKitWebView* view, Hooks hooks);
  ~PageReports();
  PageReports(const PageReports&) = delete;
  PageReports& operator=(const PageReports&) = delete;

  // The pages' proxy and user agent, which a look into a channel's stream
  // goes through and asks as (until they are given, no stream is looked
  // into: a look never goes around the proxy).
  void LookThrough(const std::string& proxy_uri, const std::string& user_agent);
  // Another channel is selected (its player page at `address`): what its
  // page is refused is looked into afresh.
  void NewChannel(const std::string& address);
  // Another page is on show, or none (its web process ended): nothing of it
  // plays yet.
  void NewPage() { FramePlaying(""); }
  // What the page was refused of the media framework: "type " and a MIME
  // type with its codecs, or WebKit's word of a missing plugin; or
  // "stream <address>" for a media element that failed, or plays without a
  // picture or without sound: the stream is looked into here (only on the
  // channel's own stream server), and named missing only what GStreamer
  // finds no decoder for. A failed element alone names nothing: its server
  // may be down.
  void MediaRefused(const std::string& report);
  ChannelLife::Media media() const { return media_; }

 private:
  static void OnMediaReport(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                            PageReports* self);
  static void OnPlayingReport(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                              PageReports* self);
  static void OnVideoFill(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                          PageReports* self);
  // A script run in each page from its start (in `world`; null: the page's
  // own, where it may have no handler), whose messages to `handler` (in
  // kProgramWorld) reach `on_message` with this object.
  void AddScript(const std::string& source, WebKitUserContentInjectedFrames frames,
                 const char* world, const char* handler, GCallback on_message);
  // Names what is missing, once a channel.
  void ShowMissing(const std::vector<MediaPiece>& missing);
  void ProbeStream(const std::string& address);
  // A frame's report ("<frame> " and a state's digit: see
  // scripts/playing.js); "" when the page on show changed, and nothing of it
  // plays yet.
  void FramePlaying(const std::string& report);

  WebKitUserContentManager* content_;  // the view's
  Hooks hooks_;
  // A page may report as often as it likes: a channel is looked into a few
  // times at most, and a missing decoder named once.
  static constexpr int kMediaReportsPerChannel = 16;
  int media_reports_ = 0;
  bool media_notice_shown_ = false;
  // "http://host:port" of the channel's stream server: the only one looked
  // into, a stream at a time.
  std::string stream_server_;
  std::string proxy_uri_;
  std::string user_agent_;
  std::unique_ptr<StreamLook> look_;
  // What the media of each frame of the page on show do (a page has a
  // few), and of all together.
  static constexpr size_t kFramesKept = 64;
  std::map<std::string, ChannelLife::Media> frames_;
  ChannelLife::Media media_ = ChannelLife::Media::kNone;
};

}  // namespace velnara::ui
