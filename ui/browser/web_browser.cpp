#include "browser/web_browser.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "accessible_role.h"
#include "browser/rendering.h"
#include "browser/script_sources.h"
#include "error.h"
#include "from_c.h"
#include "player_address.h"
#include "settings.h"

namespace velnara::ui {
namespace {

// What the view shows while a channel's page cannot be loaded: nothing, on
// the view's dark background.
constexpr const char* kBlank = "about:blank";

// Player pages get no cookies at all. A page that sets thousands keeps the
// network process busy with them long after (10,000 of 4 KB: a core for
// over 9 s, the next channel's request waiting behind), and WebKit bounds
// neither their number nor their size. The player page is loaded anew for
// each channel with nothing of the one before; the players load their
// streams from the streaming server by address, without credentials (the
// rare CDN that hands out its token as a cookie instead of in the address
// does not play here).
void RefuseCookies(WebKitWebContext* context) {
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(
                                              webkit_web_context_get_website_data_manager(context)),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
}

}  // namespace

// WebKit calls the static members from C: what each does goes through
// FromC, so that no exception crosses WebKit's code.

gboolean WebBrowser::DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, WebBrowser* self) {
  bool decided = false;
  const gboolean handled = FromC(gboolean{TRUE}, [&] {
    bool own_load = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The program's own load of the selected channel.
      own_load =
          self->pending_loading_ && uri != nullptr && self->current_ == uri &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
    }
    const gboolean result = DecidePagePolicy(view, decision, type, own_load);
    decided = true;
    return result;
  });
  // A decision left open would be taken as allowed: an error refuses.
  if (!decided) webkit_policy_decision_ignore(decision);
  return handled;
}

gboolean WebBrowser::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                         WebBrowser* self) {
  // Nothing is granted and nothing is asked of the viewer. A stream that
  // needs a decoder that is not installed is named in a notice instead of
  // an offer to install it. WebKit 2.40 and later never ask: what is
  // missing is learnt from the page's media (PageReports).
  FromC([&] {
    if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      const char* description =
          webkit_install_missing_media_plugins_permission_request_get_description(
              WEBKIT_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request));
      G_GNUC_END_IGNORE_DEPRECATIONS
      if (description != nullptr) self->reports_->MediaRefused(description);
    }
  });
  webkit_permission_request_deny(request);
  return TRUE;
}

void WebBrowser::ConnectViewSignals() {
  // Bound to this object: disconnected in the destructor.
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(OnResponsiveChanged),
                   this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(OnEnterFullScreen), this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(OnLeaveFullScreen), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // WebKit's own error page is never shown: the program says what happened.
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
}

WebBrowser::WebBrowser() {
  // Every connection of the pages goes through the program's own proxy,
  // which keeps a page off the viewer's own machine and network by the
  // address it reaches. The pages' own destinations, reachable wherever they
  // are: the hosts the program itself points the view at (the player host,
  // the special page's host) and the streaming server (SetStreamingServer).
  proxy_ = std::make_unique<PageProxy>(
      std::vector<std::string>{std::string(PlayerHost), std::string(SpecialPageHost)});
  if (proxy_->error().empty()) context_.SendThrough(proxy_->uri());
  // The view starts floating: take it over, so that it lives as long as this
  // object whoever else holds it.
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context_.get()))));
  WebKitWebView* view = view_.get();
  ConfinePage(view);
  RefuseCookies(context_.get());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   ChooseAccelerationPolicy(HasHardwareRenderer()));
  ConnectViewSignals();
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
  SetAccessibleRole(overlay_, ATK_ROLE_PANEL, Tr(kAccessibleName));
  SetAccessibleRole(*view_widget_, ATK_ROLE_EMBEDDED, Tr(kAccessiblePageName));
  overlay_.show_all();
  selection_guard_ = std::make_unique<SelectionGuard>(*view_widget_);
  watch_ = std::make_unique<PageWatch>(
      view, PageWatch::Hooks{[this] { EndPageProcess(); },
                             // The watch ends the process; WebKit reports a
                             // crash, told as this.
                             [this](PageWatch::Bound bound) { ending_past_bound_ = bound; }});
  reports_ = std::make_unique<PageReports>(
      view, PageReports::Hooks{
                [this](ChannelLife::Media media) { MediaChanged(media); },
                [this](const std::string& notice) {
                  missing_notice_ = notice;
                  Apply(life_.MediaMissing());
                },
                // Only while the page is in full screen: the window stays so.
                [this] {
                  if (page_full_screen_) video_filled_ = true;
                },
            });
  // The program's own look into a page's stream goes through the proxy too,
  // within the share of the program's own looks.
  reports_->LookThrough(proxy_->error().empty() ? proxy_->own_uri() : std::string(),
                        webkit_settings_get_user_agent(webkit_web_view_get_settings(view)));
  stream_check_ = std::make_unique<StreamCheck>(
      proxy_->error().empty() ? proxy_->own_uri() : std::string(),
      webkit_settings_get_user_agent(webkit_web_view_get_settings(view)));
  rules_ = std::make_unique<ContentRules>(view, [this] { RulesInUse(); });
  // Every frame can hold its media paused, frames of other origins too.
  WebKitUserScript* hold = webkit_user_script_new_for_world(
      PageScriptSource(PageScript::kHoldPaused).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProgramWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), hold);
  webkit_user_script_unref(hold);
}

WebBrowser::~WebBrowser() {
  watchdog_.disconnect();
  leave_ask_.disconnect();
  end_report_bound_.disconnect();
  tick_.disconnect();
  countdown_.disconnect();
  forget_bound_.disconnect();
  StopClearing();
  stream_check_.reset();
  g_signal_handlers_disconnect_by_data(network_, this);
  watch_.reset();
  reports_.reset();
  rules_.reset();
  // The view may outlive this object inside its container for a moment.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void WebBrowser::RulesInUse() {
  if (deferred_.empty()) return;
  const std::string address = std::exchange(deferred_, std::string());
  Navigate(address, current_channel_);
}

void WebBrowser::Navigate(const std::string& address, const std::string& channel) {
  if (address.find('\0') != std::string::npos) {
    throw velnara::Error(Tr("Cannot navigate to an address with a NUL character"));
  }
  GError* error = nullptr;
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error)) {
    const std::string reason = error != nullptr ? error->message : Tr("invalid address");
    g_clear_error(&error);
    throw velnara::Error(Fill(Tr("Cannot navigate to {}: {}"), {address, reason}));
  }
  // Without the rules a page could send pings and reach the viewer's
  // network: nothing is loaded.
  if (!rules_->error().empty()) {
    throw velnara::Error(Fill(Tr("Cannot navigate to {}: {}"), {address, rules_->error()}));
  }
  if (!proxy_->error().empty()) {
    throw velnara::Error(Fill(Tr("Cannot navigate to {}: {}"), {address, proxy_->error()}));
  }
  // Another selection ends the tries of the one before, and what its page
  // stored goes.
  if (address != current_) previous_ = current_;
  forget_before_load_ = true;
  current_ = address;
  current_channel_ = Bounded(channel, kNoticeChannelChars);
  missing_notice_.clear();
  // The page loaded anew plays: a paused one is over.
  SetPaused(false);
  reports_->NewChannel(address);
  const ChannelLife::Actions actions = life_.Select(!StreamCheck::StreamOf(address).empty(), Now());
  if (!rules_->ready()) {
    // The first moments after start-up: the load follows the rules.
    deferred_ = address;
    Sync();
    return;
  }
  // Another channel ends the page's full screen, and the window's with it;
  // but a video that filled the page had left its element's full screen
  // already, and the window's stays, as F11's does: the next channel plays
  // full screen.
  if (page_full_screen_) {
    const bool window_stays = video_filled_;
    LeavePageFullScreen();
    if (!window_stays) page_full_screen_changed_.emit(false);
  }
  Apply(actions);
}

void WebBrowser::SetStreamingServer(const std::string& host) {
  // On the stream's port alone: the host's other services are judged as
  // any address's.
  proxy_->AddOwnHost(HostWithoutPort(host), kStreamPort);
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
  } else if (web_process_running_ && renewal_.RenewBeforeLoad(watch_->page_memory_mb())) {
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
  ApplySound();
  notices_.SetSoundOff(muted);
}

void WebBrowser::ApplySound() {
  // Paused, the page stays silent whatever it plays beside its media
  // elements (Web Audio, media out of the document's reach).
  webkit_web_view_set_is_muted(view_.get(), muted_ || paused_);
}

bool WebBrowser::Pause() {
  if (paused_) return true;
  if (current_.empty() || !deferred_.empty() || !life_.Pause()) return false;
  Sync();
  SetPaused(true);
  RunInProgramWorld(view_.get(), PageScript::kPause);
  return true;
}

void WebBrowser::Resume() {
  if (!paused_) return;
  Navigate(current_, current_channel_);
}

void WebBrowser::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  ApplySound();
  paused_changed_.emit(paused);
}

void WebBrowser::LoadPending() {
  if (forget_before_load_) {
    LeaveAndForget();
    return;
  }
  // The sound stays as the viewer left it, in a new web process too.
  ApplySound();
  if (!web_process_running_) watch_->SetRunning(true);
  web_process_running_ = true;
  pending_loading_ = true;
  ending_past_bound_.reset();
  // What the page before left connecting or looking up ends here, and the
  // program's own size from now on is the new page's.
  proxy_->NewPage();
  watch_->NewPage();
  blank_loading_ = false;
  webkit_web_view_load_uri(view_.get(), pending_.c_str());
}

void WebBrowser::LeaveAndForget() {
  // The page shown is left for the blank first: what its scripts store as
  // it goes (pagehide, unload, its workers) is stored before the blank is
  // in, and goes with the rest.
  if (cleaning_ == Cleaning::kForgetting) return;
  // A blank on its way (a failure's) commits whatever is loaded meanwhile:
  // it is waited for too.
  if (web_process_running_ && (page_in_view_ || blank_loading_)) {
    if (cleaning_ == Cleaning::kLeaving) return;
    cleaning_ = Cleaning::kLeaving;
    pending_loading_ = false;
    if (!blank_loading_) {
      proxy_->NewPage();
      blank_loading_ = true;
      webkit_web_view_load_uri(view_.get(), kBlank);
    }
    return;
  }
  cleaning_ = Cleaning::kForgetting;
  // A network process that does not answer does not hold the channel.
  forget_bound_.disconnect();
  forget_bound_ = Glib::signal_timeout().connect(
      [this] {
        g_debug("the pages' storage was not cleared in time: the channel loads all the same");
        Forgotten();
        return false;
      },
      kForgetBoundMs);
  context_.ForgetStorage([this] { Forgotten(); });
}

void WebBrowser::Forgotten() {
  if (cleaning_ != Cleaning::kForgetting) return;
  forget_bound_.disconnect();
  cleaning_ = Cleaning::kNone;
  forget_before_load_ = false;
  // The web process keeps its own copy of each origin's local and session
  // storage, told of the clearing on a way of its own that may come after
  // the next page's first script: that page's first document empties them
  // once more, before any script of its own runs.
  if (clear_script_ == nullptr) {
    clear_script_ = webkit_user_script_new_for_world(
        "try { localStorage.clear(); } catch (e) {} try { sessionStorage.clear(); } catch (e) {}",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kProgramWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_.get()),
                                           clear_script_);
  }
  if (!pending_.empty()) LoadPending();
}

void WebBrowser::StopClearing() {
  if (clear_script_ == nullptr) return;
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_.get()),
                                            clear_script_);
  webkit_user_script_unref(clear_script_);
  clear_script_ = nullptr;
}

void WebBrowser::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, WebBrowser* self) {
  FromC([&] { self->LoadChanged(event); });
}

void WebBrowser::LoadChanged(WebKitLoadEvent event) {
  // The first document after the clearing is there: what it and the pages
  // after it store is theirs.
  if (event == WEBKIT_LOAD_COMMITTED && pending_loading_) StopClearing();
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The view's address is already the next load's where one was made
    // while the blank came.
    const char* shown = webkit_web_view_get_uri(view_.get());
    page_in_view_ = !blank_loading_ && shown != nullptr && std::string_view(shown) != kBlank;
    blank_loading_ = false;
    // The page left for the blank is gone: its storage goes next.
    if (!page_in_view_ && cleaning_ == Cleaning::kLeaving) {
      reports_->NewPage();
      cleaning_ = Cleaning::kNone;
      LeaveAndForget();
      return;
    }
  }
  // A new page (or the blank of a failure) is on show: it tells whether it
  // plays once its media do.
  if (event == WEBKIT_LOAD_COMMITTED) reports_->NewPage();
  // A page that went to another while paused (the program's own loads end
  // the pause) is held paused too.
  if (event == WEBKIT_LOAD_COMMITTED && paused_) RunInProgramWorld(view_.get(), PageScript::kPause);
  // The new page is there (or its load failed): nothing holds it any more.
  // A load that has only started can still be held by the old page's
  // scripts, which run until the new page commits. Before the new address
  // was handed to WebKit (while an unresponsive web process is ended), the
  // events are the old page's: the new address stays pending.
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && pending_loading_) {
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (uri != nullptr && std::string_view(uri) == kBlank && current_ != kBlank) {
      // The blank of a failure before: it took the place of the load asked
      // for since, which is made again.
      if (!life_.recovering()) LoadPending();
      return;
    }
    watchdog_.disconnect();
    pending_.clear();
    if (event == WEBKIT_LOAD_COMMITTED) Apply(life_.PageShown(Now()));
  }
}

gboolean WebBrowser::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri,
                                  GError* error, WebBrowser* self) {
  FromC([&] {
    // A load that a newer one replaced, and the program's own blank, say
    // nothing; nor does a report of the channel before, should it come late.
    const bool cancelled = error != nullptr && error->domain == WEBKIT_NETWORK_ERROR &&
                           error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    const std::string uri = failing_uri != nullptr ? failing_uri : "";
    if (uri == kBlank && self->blank_loading_) {
      self->blank_loading_ = false;
      // Left all the same: the page before is gone.
      if (self->cleaning_ == Cleaning::kLeaving) {
        self->cleaning_ = Cleaning::kNone;
        self->page_in_view_ = false;
        self->LeaveAndForget();
      }
    }
    if (!cancelled && uri != kBlank && self->pending_loading_ &&
        (uri == self->current_ || uri != self->previous_)) {
      self->LoadFailed(error);
    }
  });
  // TRUE: WebKit shows no error page of its own.
  return TRUE;
}

void WebBrowser::LoadFailed(const GError* error) {
  StopClearing();
  watchdog_.disconnect();
  pending_.clear();
  pending_loading_ = false;
  // A page refused for its own share of connections is told as its own
  // doing, whatever WebKit makes of the refusal.
  Apply(life_.LoadFailed(proxy_->page_over_budget() ? OverBudgetReason() : LoadFailureReason(error),
                         Now()));
}

ChannelLife::Ms WebBrowser::Now() { return g_get_monotonic_time() / 1000; }

void WebBrowser::MediaChanged(ChannelLife::Media media) {
  // The viewer's own pause is no stop, and what an older page reports while
  // the channel asked for is on its way is not this channel's.
  if (paused_ || current_.empty() || !pending_.empty() || !deferred_.empty()) return;
  // Nor is what the page being left for the blank says.
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (media != ChannelLife::Media::kNone && uri != nullptr && std::string_view(uri) == kBlank) {
    return;
  }
  g_debug("channel %s: media %d", current_channel_.c_str(), static_cast<int>(media));
  Apply(life_.MediaChanged(media, Now()));
}

void WebBrowser::Apply(ChannelLife::Actions actions) {
  if (actions.load) {
    g_debug("channel %s: loading %s", current_channel_.c_str(),
            life_.recovering() ? "again" : "its page");
    Load();
  } else if (actions.blank) {
    pending_loading_ = false;
    // The still picture, and whatever sound is left, go: the view is dark
    // under the notice until the picture moves again.
    proxy_->NewPage();
    blank_loading_ = true;
    webkit_web_view_load_uri(view_.get(), kBlank);
  }
  Sync();
}

void WebBrowser::Sync() {
  if (paused_ && life_.state() != ChannelLife::State::kPaused) SetPaused(false);
  notices_.SetCovered(life_.covered());
  ShowLifeNotice();
  // The notice counts down to the try, a second at a time.
  const std::optional<ChannelLife::Notice> notice = life_.notice(Now());
  if (notice && !notice->starting) {
    if (!countdown_.connected()) {
      countdown_ = Glib::signal_timeout().connect(
          [this] {
            ShowLifeNotice();
            return true;
          },
          1000);
    }
  } else {
    countdown_.disconnect();
  }
  // The clock for the next try, set anew only when that changes (most
  // events, a look at the stream among them, leave it as it is).
  const std::optional<ChannelLife::Ms> due = life_.due();
  if (due != tick_due_) {
    tick_.disconnect();
    tick_due_ = due;
  }
  if (due && !tick_.connected()) {
    const ChannelLife::Ms wait = std::max<ChannelLife::Ms>(0, *due - Now());
    tick_ = Glib::signal_timeout().connect(
        [this] {
          // Spent: what the tick brings sets the next one.
          tick_.disconnect();
          tick_due_.reset();
          Apply(life_.Tick(Now()));
          return false;
        },
        static_cast<unsigned>(wait));
  }
  const std::string stream = StreamCheck::StreamOf(current_);
  if (life_.checking_stream() && !stream.empty()) {
    if (!stream_check_->running()) {
      stream_check_->Start(stream, [this](bool flowing) {
        g_debug("channel %s: stream %s", current_channel_.c_str(),
                flowing ? "flows" : "does not flow");
        Apply(life_.StreamSeen(flowing, Now()));
      });
    }
  } else if (stream_check_->running()) {
    stream_check_->Stop();
  }
  if (life_.playing() != told_playing_) {
    told_playing_ = life_.playing();
    playing_changed_.emit(told_playing_);
  }
}

void WebBrowser::ShowLifeNotice() {
  // Before the first selection the view says how to start: left as it is.
  if (life_.state() == ChannelLife::State::kIdle) return;
  if (life_.state() == ChannelLife::State::kMissing) {
    if (notices_.notice() != missing_notice_) notices_.ShowNotice(missing_notice_);
    return;
  }
  const std::optional<ChannelLife::Notice> notice = life_.notice(Now());
  std::string text;
  if (notice && notice->starting) {
    text = StartingNotice(current_channel_);
  } else if (notice) {
    switch (notice->cause) {
      case ChannelLife::Cause::kStopped:
      case ChannelLife::Cause::kNotStarted:
        text = StoppedNotice(current_channel_, notice->cause == ChannelLife::Cause::kNotStarted,
                             notice->seconds);
        break;
      case ChannelLife::Cause::kLoadFailed:
        text = LoadFailureNotice(current_channel_, notice->reason, notice->seconds);
        break;
      case ChannelLife::Cause::kPageEnded:
        text = PageEndNotice(current_channel_, notice->end, notice->seconds);
        break;
    }
  }
  if (text.empty()) {
    if (!notices_.notice().empty()) notices_.HideNotice();
  } else if (text != notices_.notice()) {
    g_debug("notice: %s", text.c_str());
    notices_.ShowNotice(text);
  }
}

void WebBrowser::OnNetworkChanged(GNetworkMonitor*, gboolean available, WebBrowser* self) {
  // The network is back: the channel that could not be loaded is tried now.
  FromC([&] {
    if (available) self->Apply(self->life_.NetworkBack(Now()));
  });
}

void WebBrowser::EndPageProcess() {
  if (ending_page_process_ || !web_process_running_) return;
  ending_page_process_ = true;
  end_report_overdue_ = false;
  // WebKit reports the end, and the channel asked for meanwhile is loaded
  // then. Where no report comes (WebKit had no process of the page's to
  // end), the channel is loaded after a moment all the same, and so is every
  // one asked for until a report comes. The bound is set first: WebKit may
  // report the end before it returns.
  end_report_bound_.disconnect();
  end_report_bound_ = Glib::signal_timeout().connect(
      [this] {
        end_report_overdue_ = true;
        // The report is not waited for any more: a page that does not answer
        // later is ended again. The channel asked for is handed over again
        // even if it was on its way: it may have gone to the process that
        // was ended, and nothing else would bring it (the load's bound
        // would end a process that is already being ended).
        ending_page_process_ = false;
        end_unreported_ = true;
        if (!pending_.empty()) {
          g_debug("no report of the ended page: its channel is loaded all the same");
          LoadPending();
        }
        return false;
      },
      kEndReportBoundMs);
  webkit_web_view_terminate_web_process(view_.get());
}

void WebBrowser::OnResponsiveChanged(WebKitWebView* view, GParamSpec*, WebBrowser* self) {
  // A page stuck in a loop holds up every load and spins a core: ended.
  FromC([&] {
    // One that only waits for a processor others hold is left to the watch,
    // which judges it by the time it could run.
    if (!webkit_web_view_get_is_web_process_responsive(view) && !self->watch_->Starved()) {
      self->EndPageProcess();
    }
  });
}

void WebBrowser::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        WebBrowser* self) {
  FromC([&] { self->WebProcessTerminated(reason); });
}

void WebBrowser::WebProcessTerminated(WebKitWebProcessTerminationReason reason) {
  // The program's own end, reported in time or late.
  const bool ended_for_load =
      ending_page_process_ ||
      (std::exchange(end_unreported_, false) && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
  ending_page_process_ = false;
  end_report_bound_.disconnect();
  end_report_overdue_ = false;
  watchdog_.disconnect();
  web_process_running_ = false;
  page_in_view_ = false;
  blank_loading_ = false;
  watch_->SetRunning(false);
  SetPageFullScreen(false);
  reports_->NewPage();
  const std::optional<PageWatch::Bound> past_bound =
      std::exchange(ending_past_bound_, std::nullopt);
  renewal_.NewProcess();
  // The page being left for the blank ended on the way (ended for not
  // answering, or crashed as it went): nothing of it runs any more.
  if (cleaning_ == Cleaning::kLeaving) {
    cleaning_ = Cleaning::kNone;
    if (!pending_.empty()) LoadPending();
    return;
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ended_for_load && !pending_.empty()) {
    // The channel the user asked for, in a new web process.
    LoadPending();
    return;
  }
  // The blank of a failure (or its process) ended while the next try waits:
  // the try stays as it was.
  if ((life_.recovering() && !pending_loading_) || current_.empty()) return;
  if (past_bound == PageWatch::Bound::kProgramMemory) {
    // What the page made the program hold stays with WebKit for a while: a
    // page that did it once would do it again at each try.
    g_debug("channel %s: its page made the program too big", current_channel_.c_str());
    pending_.clear();
    pending_loading_ = false;
    missing_notice_ = ProgramMemoryNotice(current_channel_);
    ChannelLife::Actions actions = life_.MediaMissing();
    actions.blank = true;
    Apply(actions);
    return;
  }
  PageEnd why = PageEnd::kUnresponsive;
  if (past_bound) {
    why = *past_bound == PageWatch::Bound::kMemory ? PageEnd::kMemory : PageEnd::kProcessor;
  } else if (reason == WEBKIT_WEB_PROCESS_CRASHED) {
    why = PageEnd::kCrashed;
  } else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    why = PageEnd::kMemory;
  }
  g_debug("channel %s: its page ended (%d)", current_channel_.c_str(), static_cast<int>(why));
  // The channel is loaded again as a failed load is, in a new web process.
  // A page past its memory or processor bound is loaded again too: a
  // channel that grew over hours of playing comes back, and a page that
  // takes too much again at once costs one try in each pause of up to 30 s.
  // The dead page's last picture would stay in the view until another page
  // is drawn: covered at once, and the blank's new web process holds no
  // sound or memory of the page meanwhile.
  pending_.clear();
  pending_loading_ = false;
  Apply(life_.PageEnded(why, Now()));
}

gboolean WebBrowser::OnEnterFullScreen(WebKitWebView*, WebBrowser* self) {
  FromC([&] { self->PageFullScreenChanged(true); });
  // The window is made full screen, and back, here: not by WebKit.
  return TRUE;
}

gboolean WebBrowser::OnLeaveFullScreen(WebKitWebView*, WebBrowser* self) {
  FromC([&] { self->PageFullScreenChanged(false); });
  return TRUE;
}

void WebBrowser::PageFullScreenChanged(bool on) {
  // The video filling the page left the element full screen; the window's
  // stays until the viewer leaves it.
  if (!on && video_filled_) return;
  SetPageFullScreen(on);
}

void WebBrowser::SetPageFullScreen(bool on) {
  if (!on) video_filled_ = false;
  if (on == page_full_screen_) return;
  page_full_screen_ = on;
  page_full_screen_changed_.emit(on);
}

void WebBrowser::LeavePageFullScreen() {
  if (!page_full_screen_) return;
  page_full_screen_ = false;
  video_filled_ = false;
  // WebKit tells of the element's leaving afterwards: the page's full
  // screen is already over then, and nothing more is signalled.
  RunInProgramWorld(view_.get(), PageScript::kLeaveFullScreen);
}

}  // namespace velnara::ui
