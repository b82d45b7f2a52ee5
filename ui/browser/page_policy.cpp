#include "browser/page_policy.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "from_c.h"
#include "translation.h"

namespace velnara::ui {
namespace {

// WebKit calls these from C: what they do goes through FromC, so that
// nothing is thrown through WebKit (the two that only answer do nothing
// else).

GtkWidget* RefusePopup(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void CancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  FromC([&] { webkit_download_cancel(download); });
}

// A player page needs no dialog: alert, confirm and prompt are answered at
// once without showing anything, and a page is always let go (beforeunload),
// so that no dialog holds up the channel the user asked for.
gboolean AnswerScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  FromC([&] {
    if (webkit_script_dialog_get_dialog_type(dialog) ==
        WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    }
  });
  return TRUE;
}

// A sign-in box quoting the server's realm would send what the user types
// over plain http: refused, nothing shown.
gboolean RefuseAuthentication(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  FromC([&] { webkit_authentication_request_cancel(request); });
  return TRUE;
}

// A file chooser would hand the page any file the user picks: refused,
// nothing shown.
gboolean RefuseFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  FromC([&] { webkit_file_chooser_request_cancel(request); });
  return TRUE;
}

// window.print() would put a modal dialog over the list and could write a
// file next to the channel list: handled here by doing nothing.
gboolean RefusePrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// What the context menu may offer: what acts on the text and the media
// shown. Going Back or Forward (away from the selected channel), Reload and
// Stop (a selection loads the channel again), new windows, downloads and the
// like are taken out.
bool KeptInContextMenu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return true;
    default: return false;
  }
}

gboolean TrimContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  // Nothing left, or an error halfway: no menu at all (TRUE: not shown).
  return FromC(gboolean{TRUE}, [&]() -> gboolean {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool separator_due = false;  // a separator only between kept items
    bool any = false;
    for (GList* item = items; item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      if (webkit_context_menu_item_is_separator(entry)) {
        webkit_context_menu_remove(menu, entry);
        separator_due = any;
        continue;
      }
      if (!KeptInContextMenu(webkit_context_menu_item_get_stock_action(entry))) {
        webkit_context_menu_remove(menu, entry);
        continue;
      }
      if (separator_due) {
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(),
                                   g_list_index(webkit_context_menu_get_items(menu), entry));
        separator_due = false;
      }
      any = true;
    }
    g_list_free(items);
    return any ? FALSE : TRUE;
  });
}

// The host of `uri`, lower case, without the brackets of an IPv6 address;
// "" when there is none.
std::string HostOf(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
  if (parsed == nullptr) return "";
  const char* host = g_uri_get_host(parsed);
  std::string result = host != nullptr ? host : "";
  g_uri_unref(parsed);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  if (result.size() >= 2 && result.front() == '[' && result.back() == ']') {
    result = result.substr(1, result.size() - 2);
  }
  while (!result.empty() && result.back() == '.') result.pop_back();  // "localhost."
  return result;
}

// Whether `uri` has user info ("user:password@" before the host): what
// stands before the "@" can be made to read as a host of its own.
bool HasUserInfo(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
  if (parsed == nullptr) return false;
  const bool user = g_uri_get_userinfo(parsed) != nullptr;
  g_uri_unref(parsed);
  return user;
}

bool IsLocalIpv4(const guint8* b) {
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

// The address ranges, as content rules (which know no alternatives): one
// pattern for the host part of a URL each.
// Each ends where the host does (WebKit writes a "/" after the host and its
// port): "localhost.example.com" and a user part such as "10.0.0.1:pw@" are
// not local.
constexpr std::array<const char*, 16> kLocalHostPatterns = {
    "127\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "10\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "192\\.168\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "169\\.254\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "172\\.1[6-9]\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "172\\.2[0-9]\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "172\\.3[0-1]\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "0\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]*)?/",
    "localhost\\.?(:[0-9]*)?/",
    "[^/:@]*\\.localhost\\.?(:[0-9]*)?/",
    "\\[::1\\](:[0-9]*)?/",
    "\\[::\\](:[0-9]*)?/",
    "\\[::ffff:",                  // IPv4 written as IPv6
    "\\[f[c-d][0-9a-f][0-9a-f]:",  // unique local, fc00::/7
    "\\[fe[8-9a-b][0-9a-f]:",      // link-local, fe80::/10
    "\\[fe[c-f][0-9a-f]:",         // site-local, fec0::/10
};

// <a ping> and the Beacon-like pings of hyperlink auditing: WebKitGTK 2.50
// ignores its own setting for them, so a content rule blocks them.
constexpr char kNoPings[] =
    R"({"trigger": {"url-filter": ".*", "resource-type": ["ping"]}, "action": {"type": "block"}})";

// Turns off one of WebKit's features, by its name.
void TurnOff(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

PlayerContext::PlayerContext() {
  // What pages store (IndexedDB, the Cache API, local storage) is kept in a
  // private folder of this run's, on disk and not in the network process's
  // memory, within a quota of its own; the folder goes with the context,
  // and the folders of runs that were killed go at the next start.
  // WebKit knows quotas only as shares of the folder's volume.
  RemoveLeftRunFolders(g_get_tmp_dir(), {kDataFolderPrefix, kRulesFolderPrefix});
  data_folder_ = std::make_unique<RunFolder>(kDataFolderPrefix);
  GObjectPtr<WebKitWebsiteDataManager> data;
  const std::string& folder = data_folder_->path();
  struct statvfs volume {};
  if (!folder.empty() && statvfs(folder.c_str(), &volume) == 0 && volume.f_blocks > 0) {
    const double capacity = static_cast<double>(volume.f_blocks) * volume.f_frsize;
    data.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", folder.c_str(),
                     "base-cache-directory", folder.c_str(), "origin-storage-ratio",
                     std::min(1.0, kPageStorageMB * 1048576.0 / capacity), "total-storage-ratio",
                     std::min(1.0, 2 * kPageStorageMB * 1048576.0 / capacity), nullptr)));
  } else {
    // No such folder: nothing is stored at all (a page's storage fails).
    data_folder_->Remove();
    data.reset(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "is-ephemeral",
                                                 TRUE, "origin-storage-ratio", 0.0, nullptr)));
  }
  data_ = data.get();
  // The web process's memory bound: the limit leaves room for a few times
  // what a player page with its video takes before WebKit asks the page to
  // free memory, and a page that goes on growing is ended past the kill
  // threshold, far below any desktop's memory (see the README's figures).
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kPageMemoryLimitMB);
  webkit_memory_pressure_settings_set_kill_threshold(settings, kPageMemoryKillThreshold);
  webkit_memory_pressure_settings_set_poll_interval(settings, 0.5);
  context_.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", settings, nullptr)));
  webkit_memory_pressure_settings_free(settings);
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  // No cache: every load of a channel goes to the player host.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(CancelDownload), nullptr);
}

PlayerContext::~PlayerContext() {
  g_cancellable_cancel(forgetting_.get());
  context_.reset();
  data_folder_.reset();
}

void PlayerContext::ForgetStorage(std::function<void()> done) {
  // What a page stored is its own: the next channel's page starts without
  // it, and the space is given back. A clearing asked for before is of no
  // more interest: only the last one tells.
  g_cancellable_cancel(forgetting_.get());
  forgetting_.reset(g_cancellable_new());
  forgotten_ = std::move(done);
  webkit_website_data_manager_clear(
      data_,
      static_cast<WebKitWebsiteDataTypes>(
          WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
          WEBKIT_WEBSITE_DATA_SESSION_STORAGE | WEBKIT_WEBSITE_DATA_DOM_CACHE |
          WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS |
          WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE),
      0, forgetting_.get(),
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                 &error);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // Cancelled: the context is gone, or a newer clearing took over.
        if (cancelled) return;
        FromC([data] {
          auto* self = static_cast<PlayerContext*>(data);
          if (const std::function<void()> done = std::exchange(self->forgotten_, nullptr)) done();
        });
      },
      this);
}

void PlayerContext::SendThrough(const std::string& proxy_uri) {
  // No host is left out: the proxy itself tells what the page may reach.
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy);
  webkit_network_proxy_settings_free(proxy);
}

void ConfinePage(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Camera and microphone: nothing a player page needs (<a ping>: kNoPings).
  webkit_settings_set_enable_media_stream(settings, FALSE);
  // A service worker of an earlier page would answer a channel's load
  // itself, so that the player host never sees it.
  TurnOff(settings, "ServiceWorkers");
  // There is no Back: a page left is not kept (with its video and memory).
  TurnOff(settings, "UsesBackForwardCache");
  g_signal_connect(view, "create", G_CALLBACK(RefusePopup), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(AnswerScriptDialog), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(RefuseAuthentication), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(RefuseFileChooser), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(RefusePrint), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(TrimContextMenu), nullptr);
}

bool MayShowTopLevel(std::string_view uri) {
  if (uri == "about:blank") return true;
  char* scheme = g_uri_parse_scheme(std::string(uri).c_str());
  if (scheme == nullptr) return false;
  const bool web =
      g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0;
  g_free(scheme);
  return web;
}

bool IsLocalNetworkAddress(std::string_view uri) {
  const std::string host = HostOf(uri);
  if (host.empty()) return false;
  if (host == "localhost" ||
      (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) {
    return true;
  }
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (address == nullptr) return false;
  bool local = false;
  const guint8* bytes = g_inet_address_to_bytes(address);
  if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
    local = IsLocalIpv4(bytes);
  } else {
    static constexpr guint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    local = g_inet_address_get_is_loopback(address) || g_inet_address_get_is_any(address) ||
            (bytes[0] & 0xfe) == 0xfc ||                        // unique local
            (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) ||  // link-local
            (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0xc0) ||  // site-local
            std::equal(kMapped, kMapped + 12, bytes);           // IPv4 written as IPv6
  }
  g_object_unref(address);
  return local;
}

gboolean DecidePagePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, bool own_load) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      if (own_load) {
        // The channel the viewer selected is the wish to watch it, with
        // sound: its page may start playing by itself. Whatever the page
        // loads itself keeps WebKit's default (media with sound waits for a
        // click).
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        webkit_policy_decision_use_with_policies(decision, policies);
        g_object_unref(policies);
        return TRUE;
      }
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const char* shown = webkit_web_view_get_uri(view);
      // A page leaves for the web only: not for the program's own resources
      // or anything else a scheme could open, nor for an address with user
      // info; and a page of a public address does not take the view to the
      // viewer's own machine or network.
      // Nor does it click links by script (how a page starts downloads
      // without the viewer: each one leaves WebKit holding some of this
      // process's memory, cancelled or not), nor go to an address longer
      // than any page's (kept in the history here, several times over).
      const bool script_click = webkit_navigation_action_get_navigation_type(action) ==
                                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                                !webkit_navigation_action_is_user_gesture(action);
      if (uri == nullptr || script_click || std::strlen(uri) > kLongestAddress ||
          !MayShowTopLevel(uri) || HasUserInfo(uri) ||
          (shown != nullptr && MayShowTopLevel(shown) && std::string_view(shown) != "about:blank" &&
           !IsLocalNetworkAddress(shown) && IsLocalNetworkAddress(uri))) {
        webkit_policy_decision_ignore(decision);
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

std::string ContentRulesJson() {
  // A request to the viewer's machine or network is blocked unless the page
  // on top is itself there (the demo, a home server).
  const std::string prefix = "^[a-z][a-z0-9+.-]*://([^/@]*@)?";
  std::string top;
  for (const char* pattern : kLocalHostPatterns) {
    if (!top.empty()) top += ", ";
    top += "\"" + prefix + pattern + "\"";
  }
  std::string rules = std::string("[") + kNoPings;
  for (const char* pattern : kLocalHostPatterns) {
    rules += ", {\"trigger\": {\"url-filter\": \"" + prefix + pattern +
             "\", \"unless-top-url\": [" + top + "]}, \"action\": {\"type\": \"block\"}}";
  }
  rules += "]";
  // JSON wants the regular expressions' backslashes doubled.
  std::string json;
  json.reserve(rules.size() + 64);
  for (char c : rules) {
    if (c == '\\') json += '\\';
    json += c;
  }
  return json;
}

ContentRules::ContentRules(WebKitWebView* view, std::function<void()> done)
    : view_(view), done_(std::move(done)), cancellable_(g_cancellable_new()) {
  // WebKit compiles rules into files of a store: a folder of its own for the
  // moment it takes, removed once the rules are in use (they stay mapped).
  folder_ = std::make_unique<RunFolder>(kRulesFolderPrefix);
  if (folder_->path().empty()) {
    error_ = Tr("no folder for the content rules");
    return;
  }
  store_.reset(webkit_user_content_filter_store_new(folder_->path().c_str()));
  const std::string json = ContentRulesJson();
  GBytes* rules = g_bytes_new(json.data(), json.size());
  webkit_user_content_filter_store_save(store_.get(), "player-page", rules, cancellable_.get(),
                                        &ContentRules::OnCompiled, this);
  g_bytes_unref(rules);
}

ContentRules::~ContentRules() {
  g_cancellable_cancel(cancellable_.get());
  RemoveFolder();
}

void ContentRules::OnCompiled(GObject* store, GAsyncResult* result, gpointer data) {
  // WebKit calls this from C: FromC keeps exceptions out of it.
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  // Cancelled: the rules' owner is gone.
  if (!(error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    FromC([&] {
      auto* self = static_cast<ContentRules*>(data);
      if (filter != nullptr) {
        webkit_user_content_manager_add_filter(
            webkit_web_view_get_user_content_manager(self->view_), filter);
        self->ready_ = true;
      } else {
        self->error_ = error != nullptr ? error->message : Tr("the content rules did not compile");
      }
      self->RemoveFolder();
      self->done_();
    });
  }
  if (filter != nullptr) webkit_user_content_filter_unref(filter);
  g_clear_error(&error);
}

void ContentRules::RemoveFolder() { folder_->Remove(); }

}  // namespace velnara::ui
