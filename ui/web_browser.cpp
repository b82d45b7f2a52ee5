#include "web_browser.h"

#include "error.h"
#include "message_boxes.h"

namespace velnara::ui {
namespace {

// WebKit calls these from C: nothing may be thrown through them.

gboolean DenyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* RefusePopup(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void CancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  switch (type) {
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

}  // namespace

WebBrowser::WebBrowser() {
  {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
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
  g_signal_connect(view, "permission-request", G_CALLBACK(DenyPermission), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(RefusePopup), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);

  widget_ = Glib::wrap(GTK_WIDGET(view));
  widget_->set_hexpand(true);
  widget_->set_vexpand(true);
  widget_->set_can_focus(true);
}

std::string WebBrowser::Uri() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri != nullptr ? uri : "";
}

void WebBrowser::Navigate(const std::string& address) {
  if (address.find('\0') != std::string::npos) {
    throw velnara::Error("Cannot navigate to an address with a NUL character");
  }
  GError* error = nullptr;
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error)) {
    const std::string reason = error != nullptr ? error->message : "invalid address";
    g_clear_error(&error);
    throw velnara::Error("Cannot navigate to " + address + ": " + reason);
  }
  webkit_web_view_load_uri(view_.get(), address.c_str());
}

}  // namespace velnara::ui
