// What a player page may do. The page is remote, over plain http: it may
// play its channel, with sound, and nothing else that reaches the viewer,
// the viewer's files or the viewer's network. Everything here is set once
// on the browsing context and the view, or decided as WebKit asks.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browser/run_folder.h"
#include "gobject_ptr.h"

namespace velnara::ui {

// The most memory the web process may use before WebKit asks the page to
// free some, and the share of it past which the process is ended (see the
// README's figures).
constexpr unsigned kPageMemoryLimitMB = 1024;
constexpr double kPageMemoryKillThreshold = 1.5;

// The run's folders in the temporary folder: what pages store, and the
// content rules while they compile.
constexpr const char* kDataFolderPrefix = "velnara-data-";
constexpr const char* kRulesFolderPrefix = "velnara-rules-";

// What a page may store, in MB (the origin's quota; all of them together
// twice that).
constexpr unsigned kPageStorageMB = 100;

// The browsing context of the player pages: what pages store bounded and
// kept only while the program runs, the web process sandboxed and bounded in
// memory, no cache, downloads refused.
class PlayerContext {
 public:
  PlayerContext();
  ~PlayerContext();
  PlayerContext(const PlayerContext&) = delete;
  PlayerContext& operator=(const PlayerContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }
  // Removes what the pages stored so far (a new channel is selected) and
  // tells `done` once it is gone; a newer call replaces the `done` of one
  // not yet told.
  void ForgetStorage(std::function<void()> done);
  // Sends every connection of the pages through the SOCKS5 proxy at
  // `proxy_uri` (see page_proxy.h).
  void SendThrough(const std::string& proxy_uri);

 private:
  GObjectPtr<WebKitWebContext> context_;
  WebKitWebsiteDataManager* data_ = nullptr;  // the context's
  std::unique_ptr<RunFolder> data_folder_;
  GObjectPtr<GCancellable> forgetting_;
  std::function<void()> forgotten_;
};

// The view's settings and the refusals that need no state: no window, no
// dialog, no sign-in box, no file chooser, no print, a context menu of what
// acts on the channel shown only.
void ConfinePage(WebKitWebView* view);

// Whether a page may be shown at `uri` as the view's own page: http(s) and
// the program's blank.
bool MayShowTopLevel(std::string_view uri);

// Whether `uri`'s host is on the viewer's own machine or network: loopback,
// link-local, private ranges (IPv4 and IPv6, written as addresses), and the
// names of this machine ("localhost" and below it).
bool IsLocalNetworkAddress(std::string_view uri);

// The longest address a page may go to, in bytes: far past any player's.
constexpr std::size_t kLongestAddress = 64 * 1024;

// WebKit's decide-policy: `own_load` is whether the navigation is the
// program's own load of the selected channel (which alone may autoplay with
// sound). Gives what decide-policy returns.
gboolean DecidePagePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, bool own_load);

// The content rules every page is loaded under, in WebKit's JSON: no pings,
// and from a page of a public address no request to the viewer's own
// machine or network.
std::string ContentRulesJson();

// Compiles the content rules and puts them in use on `view`; tells `done`
// once they are (or could not be: error() says why). Nothing may be loaded
// before: a page would go without them.
class ContentRules {
 public:
  ContentRules(WebKitWebView* view, std::function<void()> done);
  ~ContentRules();
  ContentRules(const ContentRules&) = delete;
  ContentRules& operator=(const ContentRules&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

 private:
  static void OnCompiled(GObject* store, GAsyncResult* result, gpointer self);
  void RemoveFolder();

  WebKitWebView* view_;
  std::function<void()> done_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<WebKitUserContentFilterStore> store_;
  std::unique_ptr<RunFolder> folder_;
  std::string error_;
  bool ready_ = false;
};

}  // namespace velnara::ui
