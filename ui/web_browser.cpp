#include "web_browser.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "accessible_role.h"
#include "error.h"
#include "media.h"
#include "message_boxes.h"
#include "rendering.h"

namespace velnara::ui {
namespace {

// WebKit calls these from C: nothing may be thrown through them.

GtkWidget* RefusePopup(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void CancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// A player page needs no dialog: alert, confirm and prompt are answered at
// once without showing anything, and a page is always let go (beforeunload),
// so that no dialog holds up the channel the user asked for.
gboolean AnswerScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  return TRUE;
}

// A sign-in box quoting the server's realm would send what the user types
// over plain http: refused, nothing shown.
gboolean RefuseAuthentication(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  webkit_authentication_request_cancel(request);
  return TRUE;
}

// A file chooser would hand the page any file the user picks: refused,
// nothing shown.
gboolean RefuseFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

// The web process's memory bound. One player page with its video takes
// about 250 MB; the limit leaves room for four times that before WebKit asks
// the page to free memory, and a page that goes on growing is ended at 1.5
// times the limit, far below any desktop's memory.
GObjectPtr<WebKitWebContext> NewBoundedContext(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, WebBrowser::kMemoryLimitMB);
  webkit_memory_pressure_settings_set_kill_threshold(settings, WebBrowser::kKillThreshold);
  webkit_memory_pressure_settings_set_poll_interval(settings, 0.5);
  GObjectPtr<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", settings, nullptr)));
  webkit_memory_pressure_settings_free(settings);
  return context;
}

// <a ping> and the Beacon-like pings of hyperlink auditing: WebKitGTK 2.50
// ignores its own setting for them, so a content rule blocks them.
constexpr char kNoPings[] =
    R"([{"trigger": {"url-filter": ".*", "resource-type": ["ping"]}, "action": {"type": "block"}}])";

WebBrowser::NoticeObserver& Observer() {
  static WebBrowser::NoticeObserver observer;
  return observer;
}

constexpr const char* kSelectAgain = " Select a channel to load it again.";
// What the view shows while a channel's page cannot be loaded: nothing, on
// the view's dark background.
constexpr const char* kBlank = "about:blank";

// `text` cut to `chars` characters, with an ellipsis when something was cut.
std::string Bounded(const std::string& text, long chars) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) <= chars) {
    return text;
  }
  const char* end = g_utf8_offset_to_pointer(text.data(), chars);
  return std::string(text.data(), end) + "\u2026";
}

// What went wrong with a load, in the viewer's words.
std::string FailureReason(const GError* error) {
  if (error == nullptr) return "it could not be loaded";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return "the player's server refused the connection";
      case G_IO_ERROR_HOST_NOT_FOUND: return "the player's server was not found";
      case G_IO_ERROR_TIMED_OUT: return "the player's server did not answer in time";
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return "the network cannot reach the player's server";
      case G_IO_ERROR_CONNECTION_CLOSED: return "the player's server closed the connection";
      default: break;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return "the player's server was not found";
  if (error->domain == WEBKIT_POLICY_ERROR)
    return "the player's server sent something that is not a page";
  if (error->domain == WEBKIT_NETWORK_ERROR &&
      error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) {
    return "its address is not one the browser can load";
  }
  // WebKit's own sentence, as plain text.
  return error->message != nullptr && *error->message != '\0' ? error->message
                                                              : "it could not be loaded";
}

}  // namespace

gboolean WebBrowser::DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, WebBrowser* self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The channel the viewer selected is the wish to watch it, with
      // sound: its page may start playing by itself. Only the program's own
      // load gets this; whatever the page loads itself keeps WebKit's
      // default (media with sound waits for a click).
      if (self->pending_loading_ && uri != nullptr && self->current_ == uri &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        webkit_policy_decision_use_with_policies(decision, policies);
        g_object_unref(policies);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What the browser cannot show would become a download: refuse it.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

gboolean WebBrowser::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                         WebBrowser* self) {
  // Nothing is granted and nothing is asked of the viewer. A stream that
  // needs a decoder that is not installed is named in a notice instead of
  // an offer to install it.
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* description =
        webkit_install_missing_media_plugins_permission_request_get_description(
            WEBKIT_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request));
    G_GNUC_END_IGNORE_DEPRECATIONS
    try {
      self->MediaRefused(description != nullptr ? description : "error");
    } catch (...) {
      ShowCurrentException();
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

void WebBrowser::OnMediaReport(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               WebBrowser* self) {
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string report = "error";
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      report = std::string(text).substr(0, 200);
      g_free(text);
    }
    self->MediaRefused(report);
  } catch (...) {
    ShowCurrentException();
  }
}

void WebBrowser::MediaRefused(const std::string& report) {
  // A page may report as often as it likes: a channel is looked into a few
  // times at most, and a notice is shown once.
  if (media_notice_shown_ || media_reports_ >= kMediaReportsPerChannel) return;
  ++media_reports_;
  const std::string notice = MissingMediaNotice(MissingForStream(report));
  if (notice.empty()) return;
  media_notice_shown_ = true;
  ShowNotice(notice);
}

WebBrowser::WebBrowser() {
  {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    context_ = NewBoundedContext(data.get());
  }
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "download-started", G_CALLBACK(CancelDownload), nullptr);

  // The view starts floating: take it over, so that it lives as long as this
  // object whoever else holds it.
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context))));
  WebKitWebView* view = view_.get();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   ChooseAccelerationPolicy(HasHardwareRenderer()));
  // Camera and microphone: nothing a player page needs (<a ping>: kNoPings).
  webkit_settings_set_enable_media_stream(settings, FALSE);
  g_signal_connect(view, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(view, "create", G_CALLBACK(RefusePopup), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), this);
  // What media the page is refused, told from inside the page (see media.h).
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* report =
      webkit_user_script_new(kMediaReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, report);
  webkit_user_script_unref(report);
  g_signal_connect(content,
                   (std::string("script-message-received::") + kMediaReportHandler).c_str(),
                   G_CALLBACK(OnMediaReport), this);
  webkit_user_content_manager_register_script_message_handler(content, kMediaReportHandler);
  g_signal_connect(view, "script-dialog", G_CALLBACK(AnswerScriptDialog), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(RefuseAuthentication), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(RefuseFileChooser), nullptr);
  // Bound to this object: disconnected in the destructor.
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(OnResponsiveChanged),
                   this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // WebKit's own error page is never shown: the program says what happened.
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
  // Pages without a background of their own, and the view between pages,
  // are dark like the rest of the program.
  const GdkRGBA dark{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &dark);
  network_ = g_network_monitor_get_default();
  g_signal_connect(network_, "network-changed", G_CALLBACK(OnNetworkChanged), this);

  view_widget_ = Glib::wrap(GTK_WIDGET(view));
  view_widget_->set_hexpand(true);
  view_widget_->set_vexpand(true);
  view_widget_->set_can_focus(true);
  overlay_.add(*view_widget_);
  // The notices are plain text, never markup, and let the pointer through.
  for (Gtk::Label* label : {&notice_, &hint_, &banner_, &typed_}) {
    label->set_line_wrap(true);
    label->set_max_width_chars(60);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_no_show_all(true);
    overlay_.add_overlay(*label);
    overlay_.set_overlay_pass_through(*label, true);
  }
  notice_.get_style_context()->add_class("browser-notice");
  notice_.set_valign(Gtk::ALIGN_CENTER);
  hint_.get_style_context()->add_class("browser-hint");
  hint_.set_valign(Gtk::ALIGN_START);
  banner_.get_style_context()->add_class("browser-banner");
  banner_.set_halign(Gtk::ALIGN_START);
  banner_.set_valign(Gtk::ALIGN_END);
  banner_.set_ellipsize(Pango::ELLIPSIZE_END);
  banner_.set_line_wrap(false);
  typed_.get_style_context()->add_class("browser-typed");
  typed_.set_halign(Gtk::ALIGN_END);
  typed_.set_valign(Gtk::ALIGN_START);
  overlay_.set_hexpand(true);
  overlay_.set_vexpand(true);
  // For a screen reader: the area that plays the channel, the page in it
  // (its content comes from the web process), and the notices over it,
  // which are said when they appear.
  SetAccessibleRole(overlay_, ATK_ROLE_PANEL, kAccessibleName);
  SetAccessibleRole(*view_widget_, ATK_ROLE_EMBEDDED, kAccessiblePageName);
  for (Gtk::Label* label : {&notice_, &hint_, &banner_, &typed_}) {
    SetAccessibleRole(*label, ATK_ROLE_NOTIFICATION);
  }
  overlay_.show_all();
  cancellable_.reset(g_cancellable_new());
  CompileContentRules();
  heartbeat_ = Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &WebBrowser::Heartbeat),
                                                      kHeartbeatSeconds);
}

void WebBrowser::CompileContentRules() {
  // WebKit compiles rules into files of a store: a folder of its own for the
  // moment it takes, removed once the rules are in use (they stay mapped).
  GError* error = nullptr;
  char* folder = g_dir_make_tmp("velnara-rules-XXXXXX", &error);
  if (folder == nullptr) {
    // Without the rules a page can send pings: refuse to load anything.
    rules_error_ = error != nullptr ? error->message : "no folder for the content rules";
    g_clear_error(&error);
    return;
  }
  rules_folder_ = folder;
  g_free(folder);
  rules_store_.reset(webkit_user_content_filter_store_new(rules_folder_.c_str()));
  GBytes* rules = g_bytes_new_static(kNoPings, sizeof kNoPings - 1);
  webkit_user_content_filter_store_save(rules_store_.get(), "no-pings", rules, cancellable_.get(),
                                        &WebBrowser::OnRulesCompiled, this);
  g_bytes_unref(rules);
}

void WebBrowser::OnRulesCompiled(GObject* store, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  auto* self = static_cast<WebBrowser*>(data);
  if (!cancelled) {
    if (filter != nullptr) {
      webkit_user_content_manager_add_filter(
          webkit_web_view_get_user_content_manager(self->view_.get()), filter);
      self->rules_ready_ = true;
    } else {
      self->rules_error_ = error != nullptr ? error->message : "the content rules did not compile";
    }
    self->RemoveRulesFolder();
    if (!self->deferred_.empty()) {
      const std::string address = std::exchange(self->deferred_, std::string());
      try {
        self->Navigate(address, self->current_channel_);
      } catch (...) {
        ShowCurrentException();
      }
    }
  }
  if (filter != nullptr) webkit_user_content_filter_unref(filter);
  g_clear_error(&error);
}

void WebBrowser::RemoveRulesFolder() {
  if (rules_folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(rules_folder_, ignored);
  rules_folder_.clear();
}

bool WebBrowser::Heartbeat() {
  if (!web_process_running_ || ending_unresponsive_) {
    question_out_ = false;
    unanswered_ = 0;
    return true;
  }
  if (question_out_) {
    // WebKit reports a stuck page only when it has something for it; a page
    // that spins on its own is found here.
    if (++unanswered_ >= 2) EndUnresponsive();
    return true;
  }
  question_out_ = true;
  unanswered_ = 0;
  // In a world of the program's own: the page's scripts cannot answer it.
  webkit_web_view_evaluate_javascript(view_.get(), "0", -1, "velnara", nullptr, cancellable_.get(),
                                      &WebBrowser::OnHeartbeatAnswer, this);
  return true;
}

void WebBrowser::OnHeartbeatAnswer(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  // Cancelled: this object is gone.
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (!cancelled) static_cast<WebBrowser*>(self)->question_out_ = false;
}

void WebBrowser::EndUnresponsive() {
  if (ending_unresponsive_ || !web_process_running_) return;
  ending_unresponsive_ = true;
  end_report_overdue_ = false;
  webkit_web_view_terminate_web_process(view_.get());
  // WebKit reports the end, and the channel asked for meanwhile is loaded
  // then. Where no report comes (WebKit had no process of the page's to
  // end), the channel is loaded after a moment all the same, and so is every
  // one asked for until a report comes.
  end_report_bound_.disconnect();
  end_report_bound_ = Glib::signal_timeout().connect(
      [this] {
        end_report_overdue_ = true;
        if (!pending_.empty() && !pending_loading_) LoadPending();
        return false;
      },
      kEndReportBoundMs);
}

WebBrowser::~WebBrowser() {
  hint_timeout_.disconnect();
  banner_timeout_.disconnect();
  watchdog_.disconnect();
  heartbeat_.disconnect();
  end_report_bound_.disconnect();
  retry_.disconnect();
  g_signal_handlers_disconnect_by_data(network_, this);
  g_cancellable_cancel(cancellable_.get());
  RemoveRulesFolder();
  // The view may outlive this object inside its container for a moment.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_.get()), this);
}

std::string WebBrowser::Uri() const { return current_; }

void WebBrowser::Navigate(const std::string& address, const std::string& channel) {
  if (address.find('\0') != std::string::npos) {
    throw velnara::Error("Cannot navigate to an address with a NUL character");
  }
  GError* error = nullptr;
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error)) {
    const std::string reason = error != nullptr ? error->message : "invalid address";
    g_clear_error(&error);
    throw velnara::Error("Cannot navigate to " + address + ": " + reason);
  }
  if (!rules_error_.empty()) {
    throw velnara::Error("Cannot navigate to " + address + ": " + rules_error_);
  }
  // Another selection ends the tries of the one before.
  if (address != current_) previous_ = current_;
  current_ = address;
  current_channel_ = Bounded(channel, kNoticeChannelChars);
  failed_ = false;
  retry_.disconnect();
  retry_pause_ms_ = kFirstRetryMs;
  media_notice_shown_ = false;
  media_reports_ = 0;
  if (!rules_ready_) {
    // The first moments after start-up: the load follows the rules.
    deferred_ = address;
    return;
  }
  notice_.hide();
  LeavePageFullscreen();
  Load();
}

void WebBrowser::Load() {
  pending_ = current_;
  pending_loading_ = false;
  // A web process that has not brought the page in within the bound is
  // ended and the load made in a new one: a page can be stuck in a loop, or
  // in one dialog after another, while WebKit still counts it responsive.
  watchdog_.disconnect();
  watchdog_ = Glib::signal_timeout().connect(
      [this] {
        if (!pending_.empty()) EndUnresponsive();
        return false;
      },
      kLoadBoundMs);
  // (An ended web process counts as unresponsive: a new one comes with the
  // load.)
  if (web_process_running_ && !webkit_web_view_get_is_web_process_responsive(view_.get())) {
    // A page that does not answer would never start the load: its process
    // is ended, and the load follows when WebKit reports the end.
    EndUnresponsive();
    if (!end_report_overdue_) return;
  }
  LoadPending();
}

void WebBrowser::LoadPending() {
  web_process_running_ = true;
  pending_loading_ = true;
  webkit_web_view_load_uri(view_.get(), pending_.c_str());
}

void WebBrowser::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, WebBrowser* self) {
  // The new page is there (or its load failed): nothing holds it any more.
  // A load that has only started can still be held by the old page's
  // scripts, which run until the new page commits. Before the new address
  // was handed to WebKit (while an unresponsive web process is ended), the
  // events are the old page's: the new address stays pending.
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && self->pending_loading_) {
    const char* uri = webkit_web_view_get_uri(self->view_.get());
    if (uri != nullptr && std::string_view(uri) == kBlank && self->current_ != kBlank) {
      // The blank of a failure before: it took the place of the load asked
      // for since, which is made again.
      if (!self->failed_) self->LoadPending();
      return;
    }
    self->watchdog_.disconnect();
    self->pending_.clear();
    if (event == WEBKIT_LOAD_COMMITTED && self->failed_) {
      // The channel's page came after all: the tries end.
      self->failed_ = false;
      self->retry_.disconnect();
      self->retry_pause_ms_ = kFirstRetryMs;
      self->notice_.hide();
    }
  }
}

gboolean WebBrowser::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri,
                                  GError* error, WebBrowser* self) {
  // A load that a newer one replaced, and the program's own blank, say
  // nothing; nor does a report of the channel before, should it come late.
  const bool cancelled = error != nullptr && error->domain == WEBKIT_NETWORK_ERROR &&
                         error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
  const std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (!cancelled && uri != kBlank && self->pending_loading_ &&
      (uri == self->current_ || uri != self->previous_)) {
    try {
      self->LoadFailed(error);
    } catch (...) {
      ShowCurrentException();
    }
  }
  // TRUE: WebKit shows no error page of its own.
  return TRUE;
}

void WebBrowser::LoadFailed(const GError* error) {
  failed_ = true;
  watchdog_.disconnect();
  pending_.clear();
  pending_loading_ = false;
  // The channel before, and its sound, go: the view stays dark.
  webkit_web_view_load_uri(view_.get(), kBlank);
  const std::string channel = current_channel_.empty() ? "The channel" : current_channel_;
  const unsigned seconds = (retry_pause_ms_ + 999) / 1000;
  ShowNotice(channel + ": the player page could not be loaded: " + FailureReason(error) +
             ". Trying again in " + std::to_string(seconds) +
             (seconds == 1 ? " second." : " seconds."));
  ScheduleRetry();
}

void WebBrowser::ScheduleRetry() {
  retry_.disconnect();
  retry_ = Glib::signal_timeout().connect(
      [this] {
        Retry();
        return false;
      },
      retry_pause_ms_);
  retry_pause_ms_ = std::min(retry_pause_ms_ * 2, kLongestRetryMs);
}

void WebBrowser::Retry() {
  if (!failed_ || current_.empty()) return;
  retry_.disconnect();
  Load();
}

void WebBrowser::OnNetworkChanged(GNetworkMonitor*, gboolean available, WebBrowser* self) {
  // The network is back: the channel that could not be loaded is tried now.
  if (available && self->failed_) self->Retry();
}

void WebBrowser::OnResponsiveChanged(WebKitWebView* view, GParamSpec*, WebBrowser* self) {
  // A page stuck in a loop holds up every load and spins a core: ended.
  if (!webkit_web_view_get_is_web_process_responsive(view)) self->EndUnresponsive();
}

void WebBrowser::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        WebBrowser* self) {
  try {
    const bool unresponsive = self->ending_unresponsive_;
    self->ending_unresponsive_ = false;
    self->end_report_bound_.disconnect();
    self->end_report_overdue_ = false;
    self->watchdog_.disconnect();
    self->web_process_running_ = false;
    self->question_out_ = false;
    self->unanswered_ = 0;
    self->SetPageFullscreen(false);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && unresponsive && !self->pending_.empty()) {
      // The channel the user asked for, in a new web process.
      self->LoadPending();
      return;
    }
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        self->ShowNotice(std::string("The player page stopped: its web process crashed.") +
                         kSelectAgain);
        break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        self->ShowNotice(std::string("The player page stopped: it used too much memory.") +
                         kSelectAgain);
        break;
      default:
        self->ShowNotice(std::string("The player page stopped: it did not respond.") +
                         kSelectAgain);
        break;
    }
  } catch (...) {
    // Nothing may be thrown through WebKit's C code.
    ShowCurrentException();
  }
}

gboolean WebBrowser::OnEnterFullscreen(WebKitWebView*, WebBrowser* self) {
  return self->PageFullscreenChanged(true);
}

gboolean WebBrowser::OnLeaveFullscreen(WebKitWebView*, WebBrowser* self) {
  return self->PageFullscreenChanged(false);
}

gboolean WebBrowser::PageFullscreenChanged(bool on) {
  try {
    SetPageFullscreen(on);
  } catch (...) {
    ShowCurrentException();
  }
  // The window is made full screen, and back, here: not by WebKit.
  return TRUE;
}

void WebBrowser::SetPageFullscreen(bool on) {
  if (on == page_fullscreen_on_) return;
  page_fullscreen_on_ = on;
  page_fullscreen_.emit(on);
}

void WebBrowser::LeavePageFullscreen() {
  if (!page_fullscreen_on_) return;
  // In a world of its own, where the page cannot have replaced the call.
  static constexpr char kExit[] = "if (document.fullscreenElement) document.exitFullscreen();";
  webkit_web_view_evaluate_javascript(view_.get(), kExit, -1, "velnara", nullptr, nullptr, nullptr,
                                      nullptr);
  SetPageFullscreen(false);
}

void WebBrowser::SetNoticeObserver(NoticeObserver observer) { Observer() = std::move(observer); }

void WebBrowser::ShowNotice(const std::string& text) {
  if (Observer()) Observer()(text);
  notice_.set_text(text);
  notice_.show();
}

namespace {

// Shows `label` with `text` for a few seconds.
void ShowFor(Gtk::Label& label, const std::string& text, sigc::connection& timeout) {
  if (Observer()) Observer()(text);
  label.set_text(text);  // plain text, never markup
  label.show();
  timeout.disconnect();
  timeout = Glib::signal_timeout().connect(
      [&label] {
        label.hide();
        return false;
      },
      3000);
}

}  // namespace

void WebBrowser::ShowHint(const std::string& text) { ShowFor(hint_, text, hint_timeout_); }

void WebBrowser::ShowBanner(const std::string& text) { ShowFor(banner_, text, banner_timeout_); }

void WebBrowser::ShowTyped(const std::string& text) {
  if (Observer()) Observer()(text);
  typed_.set_text(text);  // plain text, never markup
  typed_.show();
}

void WebBrowser::HideTyped() { typed_.hide(); }

}  // namespace velnara::ui
