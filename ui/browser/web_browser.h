// The embedded browser: a WebKitWebView that loads nothing until it is told
// to navigate, and then the channel asked for last, whatever the page before
// it is doing; a page that cannot be loaded is tried again by itself. What
// the page may do is in page_policy.h, what watches it in page_watch.h, what
// the viewer is told in browser_notices.h.
#pragma once

#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "browser/notices.h"
#include "browser/page_policy.h"
#include "browser/page_watch.h"
#include "gobject_ptr.h"

namespace velnara::ui {

class WebBrowser {
 public:
  // What a screen reader calls the browser area and the page in it.
  static constexpr const char* kAccessibleName = "Player";
  static constexpr const char* kAccessiblePageName = "Player page";
  // How long the web process may take to bring in the page the user asked
  // for; past it, the load is made again in a new web process, once.
  static constexpr unsigned kLoadBoundMs = 3000;
  // How long the end of a web process the program ended may go unreported
  // before a channel asked for meanwhile is loaded all the same.
  static constexpr unsigned kEndReportBoundMs = 2000;
  // How long after a load is made the page being left is asked whether it
  // answers (see PageWatch::kLeaveAnswerMs).
  static constexpr unsigned kLeaveAskDelayMs = 100;
  // How much of the channel's row a notice quotes, in characters.
  static constexpr long kNoticeChannelChars = 80;

  WebBrowser();
  ~WebBrowser();
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  // What the window packs: the view with its notices over it.
  Gtk::Widget& widget() { return overlay_; }
  // The view itself, which takes the keyboard focus.
  Gtk::Widget& view_widget() { return *view_widget_; }
  // The address of the channel asked for last: shown, being loaded, or being
  // tried again after its load failed; empty before the first.
  std::string Uri() const { return current_; }

  // Starts loading `address` and returns at once, whatever the current page
  // is doing. `channel` is what the viewer selected (the row as shown), for
  // the notice when the page cannot be loaded. An address the browser cannot
  // take throws velnara::Error; the current page stays.
  void Navigate(const std::string& address, const std::string& channel = "");

  // The page asked for full screen (true) or left it (false); the window
  // gives the browser the whole screen, or takes it back.
  sigc::signal<void(bool)>& signal_page_fullscreen() { return page_fullscreen_; }
  bool page_fullscreen() const { return page_fullscreen_on_; }
  // Ends the page's full screen (Escape, a channel change).
  void LeavePageFullscreen();

  // Why no page is there (or what to do before there is one), until a
  // channel is loaded.
  void ShowNotice(const std::string& text) { notices_.ShowNotice(text); }
  // A short notice over the page for a few seconds.
  void ShowHint(const std::string& text) { notices_.ShowHint(text); }
  // The hint and the banner go at once.
  void HideHintAndBanner() { notices_.HideHintAndBanner(); }
  // The channel's name over the picture for a few seconds (full screen).
  void ShowBanner(const std::string& text) { notices_.ShowBanner(text); }
  // What is being typed (a channel number), until hidden.
  void ShowTyped(const std::string& text) { notices_.ShowTyped(text); }
  void HideTyped() { notices_.HideTyped(); }
  // Whether the page's media plays; told of each change.
  bool playing() const { return page_playing_; }
  sigc::signal<void()>& signal_playing_changed() { return playing_changed_; }
  // The page's sound off (true) or on, for every channel from now on.
  void SetMuted(bool muted);
  bool muted() const { return muted_; }
  // The banner shown now, or "".
  std::string Banner() const { return notices_.Banner(); }
  // The notice shown while no page is there, or "".
  std::string Notice() const { return notices_.Notice(); }

  // Told of each notice and hint as it is shown (the end-to-end test build
  // logs them, since a test cannot read them off the screen).
  using NoticeObserver = BrowserNotices::Observer;
  static void SetNoticeObserver(NoticeObserver observer) {
    BrowserNotices::SetObserver(std::move(observer));
  }

 private:
  static gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, WebBrowser* self);
  static void OnResponsiveChanged(WebKitWebView* view, GParamSpec*, WebBrowser* self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     WebBrowser* self);
  static gboolean OnEnterFullscreen(WebKitWebView* view, WebBrowser* self);
  static gboolean OnLeaveFullscreen(WebKitWebView* view, WebBrowser* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebBrowser* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* failing_uri,
                               GError* error, WebBrowser* self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                      WebBrowser* self);
  static void OnMediaReport(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                            WebBrowser* self);
  static void OnNetworkChanged(GNetworkMonitor* monitor, gboolean available, WebBrowser* self);
  static void OnPlayingReport(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              WebBrowser* self);
  static void OnVideoFill(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                          WebBrowser* self);
  // A frame's report ("<frame> 1" or "<frame> 0"); "" when the page on
  // show changed, and nothing of it plays yet.
  void FramePlaying(const std::string& report);
  // A script run in each page from its start (in `world`; null: the page's
  // own), whose messages to `handler` reach `on_message` with this object.
  void AddPageScript(WebKitUserContentManager* content, const char* source,
                     WebKitUserContentInjectedFrames frames, const char* world, const char* handler,
                     GCallback on_message);
  void RulesInUse();
  void MediaRefused(const std::string& report);
  void LoadFailed(const GError* error);
  // Loads `current_`, whatever the current page is doing.
  void Load();
  // Hands `pending_` to WebKit.
  void LoadPending();
  void ScheduleRetry();
  void Retry();
  // Ends the page's web process, and the channel asked for meanwhile follows
  // in a new one: the page does not answer, or the process is renewed (see
  // ProcessRenewal).
  void EndPageProcess();
  void PastBound(PageEnd why);
  gboolean PageFullscreenChanged(bool on);
  void SetPageFullscreen(bool on);

  Gtk::Overlay overlay_;
  BrowserNotices notices_{overlay_};
  PlayerContext context_;
  GObjectPtr<WebKitWebView> view_;
  Gtk::Widget* view_widget_ = nullptr;  // the view's C++ wrapper, owned by the view
  std::unique_ptr<ContentRules> rules_;
  std::unique_ptr<PageWatch> watch_;
  std::string deferred_;  // asked for before the content rules were in use
  sigc::connection watchdog_;
  sigc::connection leave_ask_;
  sigc::connection end_report_bound_;
  bool end_report_overdue_ = false;
  // The address asked for last, until the page starts loading it: a web
  // process ended before that gets it loaded again.
  std::string pending_;
  // Whether WebKit was told to load `pending_`: until then, the load events
  // that arrive are the previous page's and leave it pending.
  bool pending_loading_ = false;
  // The channel asked for last, and its row as shown.
  std::string current_;
  std::string current_channel_;
  std::string previous_;  // the channel asked for before it
  // Its load failed: the view is blanked and the load is tried again after
  // the pause, or at once when the network comes back.
  bool failed_ = false;
  RetryPause retry_pause_;
  ProcessRenewal renewal_;
  sigc::connection retry_;
  GNetworkMonitor* network_ = nullptr;  // the default monitor, owned by GIO
  // What the channel's page was refused of the media framework: looked into
  // a few times at most, and a missing decoder named once.
  static constexpr int kMediaReportsPerChannel = 8;
  int media_reports_ = 0;
  bool media_notice_shown_ = false;
  bool ending_page_process_ = false;
  std::optional<PageEnd> ending_past_bound_;  // the program ended the page for this
  bool web_process_running_ = false;          // a web process holds the page
  bool page_fullscreen_on_ = false;
  // The page's video fills the page in place of its own full screen (see
  // kVideoFillScript): the page's leaving full screen then is not the
  // viewer's.
  bool video_filled_ = false;
  sigc::signal<void(bool)> page_fullscreen_;
  bool muted_ = false;
  // The frames of the page on show whose media play (a page has a few).
  static constexpr size_t kPlayingFramesKept = 64;
  std::set<std::string> playing_frames_;
  bool page_playing_ = false;  // some do
  sigc::signal<void()> playing_changed_;
};

}  // namespace velnara::ui
