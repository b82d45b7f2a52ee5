// The embedded browser: a WebKitWebView that loads nothing until it is told
// to navigate, and then the channel asked for last, whatever the page before
// it is doing; a page that cannot be loaded, or whose web process ends, is
// tried again by itself. What the page may do is in page_policy.h, what
// watches it in page_watch.h, what the program's scripts in it report in
// page_reports.h, what the viewer is told in notices.h.
#pragma once

#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "browser/channel_life.h"
#include "browser/notices.h"
#include "browser/page_policy.h"
#include "browser/page_proxy.h"
#include "browser/page_reports.h"
#include "browser/page_watch.h"
#include "browser/selection_guard.h"
#include "browser/stream_check.h"
#include "gobject_ptr.h"
#include "translation.h"

namespace velnara::ui {

class WebBrowser {
 public:
  // What a screen reader calls the browser area and the page in it.
  static constexpr const char* kAccessibleName = TrLater("Player");
  static constexpr const char* kAccessiblePageName = TrLater("Player page");
  // How long the web process may take to bring in the page the user asked
  // for; past it, the load is made again in a new web process, once.
  static constexpr unsigned kLoadBoundMs = 3000;
  // How long the end of a web process the program ended may go unreported
  // before a channel asked for meanwhile is loaded all the same.
  static constexpr unsigned kEndReportBoundMs = 2000;
  // How long after a load is made the page being left is asked whether it
  // answers (see PageWatch::kLeaveAnswerMs).
  static constexpr unsigned kLeaveAskDelayMs = 100;
  // How long clearing what the pages stored may hold a channel's load.
  static constexpr unsigned kForgetBoundMs = 1000;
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
  std::string uri() const { return current_; }

  // Starts loading `address` and returns at once, whatever the current page
  // is doing. `channel` names what the viewer selected (as the banner does), for
  // the notice when the page cannot be loaded. An address the browser cannot
  // take throws velnara::Error; the current page stays.
  void Navigate(const std::string& address, const std::string& channel = "");
  // The streaming server's host (server.txt): the pages may reach it
  // wherever it is, the viewer's own network included.
  void SetStreamingServer(const std::string& host);

  // What the viewer is told over the page: why no page is there, hints, the
  // channel's banner, what is being typed.
  BrowserNotices& notices() { return notices_; }
  const BrowserNotices& notices() const { return notices_; }

  // The page asked for full screen (true) or left it (false), or its full
  // screen ended with its web process or with a channel change; the window
  // gives the browser the whole screen, or takes it back. A channel change
  // from a video that fills the page (see scripts/video_fill.js) signals
  // nothing: the window stays full screen for the next channel.
  sigc::signal<void(bool)>& signal_page_full_screen() { return page_full_screen_changed_; }
  bool page_full_screen() const { return page_full_screen_; }
  // Ends the page's full screen as the window leaves its own (Escape, F11):
  // nothing is signalled back.
  void LeavePageFullScreen();

  // Whether the channel plays, new pictures coming out: a stream that
  // stalls or stopped coming does not, and its channel is loaded again by
  // itself; each change is signalled with the new value.
  bool playing() const { return life_.playing(); }
  sigc::signal<void(bool)>& signal_playing() { return playing_changed_; }
  // The page's sound off (true) or on, for every channel from now on; a
  // mark over the page says so while it is off.
  void SetMuted(bool muted);
  bool muted() const { return muted_; }

  // Pauses the page's media from the program's own world (the page cannot
  // stand in for the calls) and holds them paused, silent, until Resume or
  // another channel. False: nothing to pause (no channel yet, or its page
  // could not be loaded).
  bool Pause();
  // Plays on at the live edge: the paused channel is loaded anew, the one
  // way that comes back live with every player (most go on where they were
  // paused, behind by as long as the pause; see the README).
  void Resume();
  bool paused() const { return paused_; }
  // Each change of paused(), with the new value (a channel change ends a
  // pause).
  sigc::signal<void(bool)>& signal_paused() { return paused_changed_; }

 private:
  static gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, WebBrowser* self);
  static void OnResponsiveChanged(WebKitWebView* view, GParamSpec*, WebBrowser* self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     WebBrowser* self);
  static gboolean OnEnterFullScreen(WebKitWebView* view, WebBrowser* self);
  static gboolean OnLeaveFullScreen(WebKitWebView* view, WebBrowser* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebBrowser* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* failing_uri,
                               GError* error, WebBrowser* self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                      WebBrowser* self);
  static void OnNetworkChanged(GNetworkMonitor* monitor, gboolean available, WebBrowser* self);
  void ConnectViewSignals();
  void RulesInUse();
  void LoadChanged(WebKitLoadEvent event);
  void LoadFailed(const GError* error);
  // Loads `current_`, whatever the current page is doing.
  void Load();
  // Hands `pending_` to WebKit; after a new selection, once the page shown
  // is left and what the pages stored is gone.
  void LoadPending();
  void LeaveAndForget();
  void Forgotten();
  // The first document after a clearing has come (or its load failed).
  void StopClearing();
  // What the page's media do, from its scripts.
  void MediaChanged(ChannelLife::Media media);
  // What the channel's life answers to an event is done, and what it shows
  // (the notice, the cover, the look at the stream, the clock, the desktop's
  // word) is brought up to date.
  void Apply(ChannelLife::Actions actions);
  void Sync();
  void ShowLifeNotice();
  static ChannelLife::Ms Now();
  // Ends the page's web process, and the channel asked for meanwhile follows
  // in a new one: the page does not answer, or the process is renewed (see
  // ProcessRenewal).
  void EndPageProcess();
  void WebProcessTerminated(WebKitWebProcessTerminationReason reason);
  // What WebKit says of the page's full screen.
  void PageFullScreenChanged(bool on);
  // The page's full screen as the browser sees it, signalled when it changes.
  void SetPageFullScreen(bool on);
  void SetPaused(bool paused);
  // The view silent while the viewer muted it or paused.
  void ApplySound();

  Gtk::Overlay overlay_;
  BrowserNotices notices_{overlay_};
  PlayerContext context_;
  std::unique_ptr<PageProxy> proxy_;
  GObjectPtr<WebKitWebView> view_;
  Gtk::Widget* view_widget_ = nullptr;  // the view's C++ wrapper, owned by the view
  std::unique_ptr<ContentRules> rules_;
  std::unique_ptr<PageWatch> watch_;
  std::unique_ptr<PageReports> reports_;
  std::unique_ptr<SelectionGuard> selection_guard_;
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
  // The channel asked for last, and its name as the notices give it.
  std::string current_;
  std::string current_channel_;
  std::string previous_;  // the channel asked for before it
  // Whether the channel plays, and what comes next when it does not.
  ChannelLife life_;
  bool told_playing_ = false;
  // While it does not play, its stream is looked at: the next try at once
  // when it flows again.
  std::unique_ptr<StreamCheck> stream_check_;
  ProcessRenewal renewal_;
  sigc::connection tick_;
  std::optional<ChannelLife::Ms> tick_due_;  // when tick_ fires
  sigc::connection countdown_;
  // The notice naming what the channel's stream needs and is not installed.
  std::string missing_notice_;
  GNetworkMonitor* network_ = nullptr;  // the default monitor, owned by GIO
  bool ending_page_process_ = false;
  // The program ended a web process whose end WebKit did not report in time.
  bool end_unreported_ = false;
  // The program ended the page past this bound of the watch's.
  std::optional<PageWatch::Bound> ending_past_bound_;
  bool web_process_running_ = false;  // a web process holds the page
  // A channel's page (not the blank) is in the view.
  bool page_in_view_ = false;
  // The program's blank is on its way and has not come yet.
  bool blank_loading_ = false;
  // A new selection: what the pages stored goes before its page loads,
  // the page shown left first.
  bool forget_before_load_ = false;
  enum class Cleaning { kNone, kLeaving, kForgetting };
  Cleaning cleaning_ = Cleaning::kNone;
  sigc::connection forget_bound_;
  // Empties the web process's copies of local and session storage in the
  // first document after a clearing.
  WebKitUserScript* clear_script_ = nullptr;
  bool page_full_screen_ = false;
  // The page's video fills the page in place of its own full screen (see
  // scripts/video_fill.js): the page's leaving full screen then is not the
  // viewer's.
  bool video_filled_ = false;
  sigc::signal<void(bool)> page_full_screen_changed_;
  bool muted_ = false;
  bool paused_ = false;
  sigc::signal<void(bool)> paused_changed_;
  sigc::signal<void(bool)> playing_changed_;
};

}  // namespace velnara::ui
