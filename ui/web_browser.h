// The embedded browser: a WebKitWebView that loads nothing until it is told
// to navigate, set up for a remote page that may be hostile: confined,
// bounded in memory, never able to prompt the user or hold up a navigation,
// and saying so when its web process ends.
#pragma once

#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace velnara::ui {

// Owns one reference to a GObject.
template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

class WebBrowser {
 public:
  // What a screen reader calls the browser area and the page in it.
  static constexpr const char* kAccessibleName = "Player";
  static constexpr const char* kAccessiblePageName = "Player page";
  // The most memory the web process may use before WebKit asks the page to
  // free some, and the share of it past which the process is ended (see
  // the README's figures).
  static constexpr unsigned kMemoryLimitMB = 1024;
  static constexpr double kKillThreshold = 1.5;
  // How long the web process may take to bring in the page the user asked
  // for; past it, the load is made again in a new web process, once.
  static constexpr unsigned kLoadBoundMs = 3000;
  // How long the end of a web process the program ended may go unreported
  // before a channel asked for meanwhile is loaded all the same.
  static constexpr unsigned kEndReportBoundMs = 2000;
  // A page is asked this often whether it still answers; one that leaves two
  // questions unanswered is ended.
  static constexpr unsigned kHeartbeatSeconds = 5;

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
  std::string Uri() const;

  // Starts loading `address` and returns at once, whatever the current page
  // is doing. `channel` is what the viewer selected (the row as shown), for
  // the notice when the page cannot be loaded. An address the browser cannot
  // take throws velnara::Error; the current page stays.
  void Navigate(const std::string& address, const std::string& channel = "");

  // The first pause before a failed load is tried again, and the longest;
  // the pause doubles from one try to the next.
  static constexpr unsigned kFirstRetryMs = 1000;
  static constexpr unsigned kLongestRetryMs = 30000;
  // How much of the channel's row a notice quotes, in characters.
  static constexpr long kNoticeChannelChars = 80;

  // The page asked for full screen (true) or left it (false); the window
  // gives the browser the whole screen, or takes it back.
  sigc::signal<void(bool)>& signal_page_fullscreen() { return page_fullscreen_; }
  bool page_fullscreen() const { return page_fullscreen_on_; }
  // Ends the page's full screen (Escape, a channel change).
  void LeavePageFullscreen();

  // A short notice over the page for a few seconds.
  void ShowHint(const std::string& text);
  // The channel's name over the picture for a few seconds (full screen).
  void ShowBanner(const std::string& text);
  // What is being typed (a channel number), until hidden.
  void ShowTyped(const std::string& text);
  void HideTyped();
  // The banner shown now, or "".
  std::string Banner() const { return banner_.get_visible() ? banner_.get_text() : ""; }
  // The notice shown while no page is there (its web process ended), or "".
  std::string Notice() const { return notice_.get_visible() ? notice_.get_text() : ""; }

  // Told of each notice and hint as it is shown (the end-to-end test build
  // logs them, since a test cannot read them off the screen).
  using NoticeObserver = std::function<void(const std::string& text)>;
  static void SetNoticeObserver(NoticeObserver observer);

 private:
  static void OnResponsiveChanged(WebKitWebView* view, GParamSpec*, WebBrowser* self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     WebBrowser* self);
  static gboolean OnEnterFullscreen(WebKitWebView* view, WebBrowser* self);
  static gboolean OnLeaveFullscreen(WebKitWebView* view, WebBrowser* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebBrowser* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* failing_uri,
                               GError* error, WebBrowser* self);
  static gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, WebBrowser* self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                      WebBrowser* self);
  static void OnMediaReport(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                            WebBrowser* self);
  void MediaRefused(const std::string& report);
  static void OnNetworkChanged(GNetworkMonitor* monitor, gboolean available, WebBrowser* self);
  void LoadFailed(const GError* error);
  // Loads `current_`, whatever the current page is doing.
  void Load();
  void ScheduleRetry();
  void Retry();
  static void OnHeartbeatAnswer(GObject* view, GAsyncResult* result, gpointer self);
  static void OnRulesCompiled(GObject* store, GAsyncResult* result, gpointer self);
  void CompileContentRules();
  void RemoveRulesFolder();
  bool Heartbeat();
  void EndUnresponsive();
  gboolean PageFullscreenChanged(bool on);
  void SetPageFullscreen(bool on);
  void ShowNotice(const std::string& text);

  Gtk::Overlay overlay_;
  Gtk::Label notice_;
  Gtk::Label hint_;
  Gtk::Label banner_;
  Gtk::Label typed_;
  sigc::connection hint_timeout_;
  sigc::connection banner_timeout_;
  sigc::connection watchdog_;
  sigc::connection heartbeat_;
  sigc::connection end_report_bound_;
  bool end_report_overdue_ = false;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<WebKitUserContentFilterStore> rules_store_;
  std::string rules_folder_;
  std::string rules_error_;
  bool rules_ready_ = false;
  std::string deferred_;  // asked for before the content rules were in use
  bool question_out_ = false;
  int unanswered_ = 0;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> view_;
  Gtk::Widget* view_widget_ = nullptr;  // the view's C++ wrapper, owned by the view
  // The address asked for last, until the page starts loading it: a web
  // process ended before that gets it loaded again.
  std::string pending_;
  // Whether WebKit was told to load `pending_`: until then, the load events
  // that arrive are the previous page's and leave it pending.
  bool pending_loading_ = false;
  // Hands `pending_` to WebKit.
  void LoadPending();
  // The channel asked for last, and its row as shown.
  std::string current_;
  std::string current_channel_;
  std::string previous_;  // the channel asked for before it
  // Its load failed: the view is blanked and the load is tried again after
  // `retry_pause_ms_`, or at once when the network comes back.
  bool failed_ = false;
  unsigned retry_pause_ms_ = kFirstRetryMs;
  sigc::connection retry_;
  GNetworkMonitor* network_ = nullptr;
  // What the channel's page was refused of the media framework: looked into
  // a few times at most, and a missing decoder named once.
  static constexpr int kMediaReportsPerChannel = 8;
  int media_reports_ = 0;
  bool media_notice_shown_ = false;  // the default monitor, owned by GIO
  bool ending_unresponsive_ = false;
  bool web_process_running_ = false;  // a web process holds the page
  bool page_fullscreen_on_ = false;
  sigc::signal<void(bool)> page_fullscreen_;
};

}  // namespace velnara::ui
