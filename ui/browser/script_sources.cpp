/*
 * Maps each script to its path in the resource bundle, loads all the texts together on first use
 * into one array indexed by the enum value, and evaluates a chosen one in a view.
 */
#include "browser/script_sources.h"

#include <array>

#include "resources.h"

namespace velnara::ui {
namespace {

const char* FileOf(PageScript script) {
  switch (script) {
    case PageScript::kMediaReport: return "scripts/media_report.js";
    case PageScript::kMediaRelay: return "scripts/media_relay.js";
    case PageScript::kPlaying: return "scripts/playing.js";
    case PageScript::kVideoFill: return "scripts/video_fill.js";
    case PageScript::kLeaveFullScreen: return "scripts/leave_full_screen.js";
    case PageScript::kHoldPaused: return "scripts/hold_paused.js";
    case PageScript::kPause: return "scripts/pause.js";
    case PageScript::kQuestion: return "scripts/question.js";
  }
  return "";
}

// Taken from the last enumerator: kQuestion is 7, so there are 8 slots. An enumerator added after
// it would get no slot, and at() below would throw std::out_of_range.
constexpr size_t kScripts = static_cast<size_t>(PageScript::kQuestion) + 1;

}  // namespace

const std::string& PageScriptSource(PageScript script) {
  // Read once: the user scripts go into every page, and the question is asked
  // every few seconds.
  static const std::array<std::string, kScripts> sources = [] {
    // If a read throws, the static stays uninitialised, and the next call starts again from the
    // first script.
    std::array<std::string, kScripts> read;
    for (size_t i = 0; i < kScripts; ++i)
      read[i] = ResourceText(FileOf(static_cast<PageScript>(i)));
    return read;
  }();
  return sources.at(static_cast<size_t>(script));
}

void RunInProgramWorld(WebKitWebView* view, PageScript script, GCancellable* cancellable,
                       GAsyncReadyCallback done, gpointer data) {
  const std::string& source = PageScriptSource(script);
  webkit_web_view_evaluate_javascript(view, source.data(), static_cast<gssize>(source.size()),
                                      kProgramWorld, nullptr, cancellable, done, data);
}

}  // namespace velnara::ui
