#include "browser/web_browser.h"

#include <string_view>
#include <utility>

#include "accessible_role.h"
#include "browser/media.h"
#include "browser/rendering.h"
#include "error.h"
#include "message_boxes.h"

namespace velnara::ui {
namespace {

// What the view shows while a channel's page cannot be loaded: nothing, on
// the view's dark background.
constexpr const char* kBlank = "about:blank";

}  // namespace

// WebKit calls the static members from C: nothing may be thrown through them.

gboolean WebBrowser::DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, WebBrowser* self) {
  bool own_load = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The program's own load of the selected channel.
    own_load = self->pending_loading_ && uri != nullptr && self->current_ == uri &&
               webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
  }
  return DecidePagePolicy(view, decision, type, own_load);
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

void WebBrowser::OnPlayingReport(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 WebBrowser* self) {
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const std::string report(text);
    g_free(text);
    if (!report.empty()) self->FramePlaying(report);
  } catch (...) {
    ShowCurrentException();
  }
}

void WebBrowser::OnVideoFill(WebKitUserContentManager*, WebKitJavascriptResult*, WebBrowser* self) {
  // Only while the page is in full screen: the window stays so.
  if (self->page_fullscreen_on_) self->video_filled_ = true;
}

void WebBrowser::FramePlaying(const std::string& report) {
  if (report.empty()) {
    playing_frames_.clear();
  } else if (report.size() > 2 && report.size() <= 32) {
    const std::string frame = report.substr(0, report.size() - 2);
    if (report.back() == '1') {
      if (playing_frames_.size() < kPlayingFramesKept) playing_frames_.insert(frame);
    } else {
      playing_frames_.erase(frame);
    }
  }
  const bool playing = !playing_frames_.empty();
  if (playing == page_playing_) return;
  page_playing_ = playing;
  playing_changed_.emit();
}

void WebBrowser::MediaRefused(const std::string& report) {
  // A page may report as often as it likes: a channel is looked into a few
  // times at most, and a notice is shown once.
  if (media_notice_shown_ || media_reports_ >= kMediaReportsPerChannel) return;
  ++media_reports_;
  const std::string notice = MissingMediaNotice(MissingForStream(report));
  if (notice.empty()) return;
  media_notice_shown_ = true;
  notices_.ShowNotice(notice);
}

void WebBrowser::AddPageScript(WebKitUserContentManager* content, const char* source,
                               WebKitUserContentInjectedFrames frames, const char* world,
                               const char* handler, GCallback on_message) {
  constexpr WebKitUserScriptInjectionTime kStart = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source, frames, kStart, nullptr, nullptr)
          : webkit_user_script_new_for_world(source, frames, kStart, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-received::") + handler).c_str(),
                   on_message, this);
  if (world == nullptr) {
    webkit_user_content_manager_register_script_message_handler(content, handler);
  } else {
    webkit_user_content_manager_register_script_message_handler_in_world(content, handler, world);
  }
}

WebBrowser::WebBrowser() {
  // The view starts floating: take it over, so that it lives as long as this
  // object whoever else holds it.
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context_.get()))));
  WebKitWebView* view = view_.get();
  ConfinePage(view);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   ChooseAccelerationPolicy(HasHardwareRenderer()));
  g_signal_connect(view, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), this);
  // What media the page is refused, told from inside the page (see media.h).
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  AddPageScript(content, kMediaReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr,
                kMediaReportHandler, G_CALLBACK(OnMediaReport));
  // Whether the page plays, from the program's own world (see media.h).
  AddPageScript(content, kPlayingScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kProgramWorld,
                kPlayingHandler, G_CALLBACK(OnPlayingReport));
  // A video's own full screen shows its picture (see media.h).
  AddPageScript(content, kVideoFillScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kProgramWorld,
                kVideoFillHandler, G_CALLBACK(OnVideoFill));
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
  overlay_.set_hexpand(true);
  overlay_.set_vexpand(true);
  // For a screen reader: the area that plays the channel and the page in it
  // (its content comes from the web process).
  SetAccessibleRole(overlay_, ATK_ROLE_PANEL, kAccessibleName);
  SetAccessibleRole(*view_widget_, ATK_ROLE_EMBEDDED, kAccessiblePageName);
  overlay_.show_all();
  watch_ = std::make_unique<PageWatch>(
      view,
      PageWatch::Hooks{[this] { EndPageProcess(); }, [this](PageEnd why) { PastBound(why); }});
  rules_ = std::make_unique<ContentRules>(view, [this] { RulesInUse(); });
}

WebBrowser::~WebBrowser() {
  watchdog_.disconnect();
  leave_ask_.disconnect();
  end_report_bound_.disconnect();
  retry_.disconnect();
  g_signal_handlers_disconnect_by_data(network_, this);
  watch_.reset();
  rules_.reset();
  // The view may outlive this object inside its container for a moment.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_.get()), this);
}

void WebBrowser::RulesInUse() {
  if (deferred_.empty()) return;
  const std::string address = std::exchange(deferred_, std::string());
  try {
    Navigate(address, current_channel_);
  } catch (...) {
    ShowCurrentException();
  }
}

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
  // Without the rules a page could send pings and reach the viewer's
  // network: nothing is loaded.
  if (!rules_->error().empty()) {
    throw velnara::Error("Cannot navigate to " + address + ": " + rules_->error());
  }
  // Another selection ends the tries of the one before, and what its page
  // stored goes.
  if (address != current_) previous_ = current_;
  context_.ForgetStorage();
  current_ = address;
  current_channel_ = Bounded(channel, kNoticeChannelChars);
  failed_ = false;
  retry_.disconnect();
  retry_pause_.Reset();
  media_notice_shown_ = false;
  media_reports_ = 0;
  if (!rules_->ready()) {
    // The first moments after start-up: the load follows the rules.
    deferred_ = address;
    return;
  }
  notices_.HideNotice();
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
        if (!pending_.empty()) EndPageProcess();
        return false;
      },
      kLoadBoundMs);
  // (An ended web process counts as unresponsive: a new one comes with the
  // load.)
  if (web_process_running_ && !webkit_web_view_get_is_web_process_responsive(view_.get())) {
    // A page that does not answer would never start the load: its process
    // is ended, and the load follows when WebKit reports the end.
    EndPageProcess();
    if (!end_report_overdue_) return;
  } else if (web_process_running_ && renewal_.RenewBeforeLoad(watch_->PageMemoryMB())) {
    // The web process has grown with the pages it took in: this channel
    // starts a new one.
    EndPageProcess();
    if (!end_report_overdue_) return;
  }
  LoadPending();
  // A page being left that does not answer would hold the load until the
  // bound: it is asked, a moment after the load is on its way (asked at
  // once, its question would hold up a page that answers by a few
  // milliseconds: the question's script world is made anew in each page).
  leave_ask_.disconnect();
  leave_ask_ = Glib::signal_timeout().connect(
      [this] {
        if (!pending_.empty()) {
          watch_->AskBeforeLeaving([this] {
            if (!pending_.empty()) EndPageProcess();
          });
        }
        return false;
      },
      kLeaveAskDelayMs);
}

void WebBrowser::SetMuted(bool muted) {
  muted_ = muted;
  webkit_web_view_set_is_muted(view_.get(), muted);
}

void WebBrowser::LoadPending() {
  // The sound stays as the viewer left it, in a new web process too.
  webkit_web_view_set_is_muted(view_.get(), muted_);
  if (!web_process_running_) watch_->SetRunning(true);
  web_process_running_ = true;
  pending_loading_ = true;
  ending_past_bound_.reset();
  webkit_web_view_load_uri(view_.get(), pending_.c_str());
}

void WebBrowser::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, WebBrowser* self) {
  // A new page (or the blank of a failure) is on show: it tells whether it
  // plays once its media do.
  if (event == WEBKIT_LOAD_COMMITTED) self->FramePlaying("");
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
      self->retry_pause_.Reset();
      self->notices_.HideNotice();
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
  notices_.ShowNotice(LoadFailureNotice(current_channel_, error, (retry_pause_.ms() + 999) / 1000));
  ScheduleRetry();
}

void WebBrowser::ScheduleRetry() {
  retry_.disconnect();
  retry_ = Glib::signal_timeout().connect(
      [this] {
        Retry();
        return false;
      },
      retry_pause_.ms());
  retry_pause_.Grow();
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

void WebBrowser::EndPageProcess() {
  if (ending_page_process_ || !web_process_running_) return;
  ending_page_process_ = true;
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

void WebBrowser::PastBound(PageEnd why) {
  // The watch ends the process; WebKit reports a crash, told as this.
  ending_past_bound_ = why;
}

void WebBrowser::OnResponsiveChanged(WebKitWebView* view, GParamSpec*, WebBrowser* self) {
  // A page stuck in a loop holds up every load and spins a core: ended.
  if (!webkit_web_view_get_is_web_process_responsive(view)) self->EndPageProcess();
}

void WebBrowser::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        WebBrowser* self) {
  try {
    const bool ended_for_load = self->ending_page_process_;
    self->ending_page_process_ = false;
    self->end_report_bound_.disconnect();
    self->end_report_overdue_ = false;
    self->watchdog_.disconnect();
    self->web_process_running_ = false;
    self->watch_->SetRunning(false);
    self->SetPageFullscreen(false);
    self->FramePlaying("");
    const std::optional<PageEnd> past_bound = std::exchange(self->ending_past_bound_, std::nullopt);
    self->renewal_.NewProcess();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ended_for_load &&
        !self->pending_.empty()) {
      // The channel the user asked for, in a new web process.
      self->LoadPending();
      return;
    }
    PageEnd why = PageEnd::kUnresponsive;
    if (past_bound) {
      why = *past_bound;
    } else if (reason == WEBKIT_WEB_PROCESS_CRASHED) {
      why = PageEnd::kCrashed;
    } else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
      why = PageEnd::kMemory;
    }
    self->notices_.ShowNotice(PageEndNotice(why));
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
    // The video filling the page left the element full screen; the window's
    // stays until the viewer leaves it.
    if (!on && video_filled_) return TRUE;
    SetPageFullscreen(on);
  } catch (...) {
    ShowCurrentException();
  }
  // The window is made full screen, and back, here: not by WebKit.
  return TRUE;
}

void WebBrowser::SetPageFullscreen(bool on) {
  if (!on) video_filled_ = false;
  if (on == page_fullscreen_on_) return;
  page_fullscreen_on_ = on;
  page_fullscreen_.emit(on);
}

void WebBrowser::LeavePageFullscreen() {
  if (!page_fullscreen_on_) return;
  // In a world of its own, where the page cannot have replaced the call.
  static constexpr char kExit[] =
      "if (globalThis.velnaraUnfill) velnaraUnfill();"
      "if (document.fullscreenElement) document.exitFullscreen();";
  video_filled_ = false;
  webkit_web_view_evaluate_javascript(view_.get(), kExit, -1, "velnara", nullptr, nullptr, nullptr,
                                      nullptr);
  SetPageFullscreen(false);
}

}  // namespace velnara::ui
