// The program's own scripts for the player page (scripts/*.js, compiled into
// the resource bundle), each read once, and the script world they run in.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velnara::ui {

// A script world of the program's own in each page: the page's scripts
// cannot reach into it, replace what is called there or answer for it.
constexpr const char* kProgramWorld = "velnara";

enum class PageScript {
  kMediaReport,      // what media the page asks for and is refused, in its world
  kMediaRelay,       // those reports relayed to the program (see PageReports)
  kPlaying,          // whether a frame's media play (see PageReports)
  kVideoFill,        // a video filling the page for its full screen (see PageReports)
  kLeaveFullScreen,  // the page's full screen ended, a filled video put back
  kHoldPaused,       // each frame's media held paused once told (see WebBrowser::Pause)
  kPause,            // the viewer paused: the page's media held paused
  kQuestion,         // whether the web process still answers (see PageWatch); the last
};

// The script's text as the bundle holds it. The bundle is read the first
// time any script is asked for; a script missing from it throws
// Gio::ResourceError.
const std::string& PageScriptSource(PageScript script);

// Runs `script` in kProgramWorld of `view`'s page; `done` (may be null) is
// given the result, as webkit_web_view_evaluate_javascript gives it.
void RunInProgramWorld(WebKitWebView* view, PageScript script, GCancellable* cancellable = nullptr,
                       GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

}  // namespace velnara::ui
