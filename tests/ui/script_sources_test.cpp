// The program's page scripts as the resource bundle holds them: each there,
// read once, and each speaking to the handler the program listens on.
#include "browser/script_sources.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/page_reports.h"

namespace velnara::ui {
namespace {

TEST(ScriptSources, EachScriptFromTheBundleSpeaksToItsHandler) {
  struct Case {
    PageScript script;
    std::string says;  // what the script must hold to reach the program
  };
  for (const Case& c : {
           // In the page's own world, which reaches no handler: it tells the
           // program's world.
           Case{PageScript::kMediaReport, "\"velnara-media-refused\""},
           Case{PageScript::kMediaRelay, "\"velnara-media-refused\""},
           Case{PageScript::kMediaRelay,
                std::string("messageHandlers.") + PageReports::kMediaHandler + ";"},
           Case{PageScript::kPlaying,
                std::string("messageHandlers.") + PageReports::kPlayingHandler + ";"},
           Case{PageScript::kVideoFill,
                std::string("messageHandlers.") + PageReports::kVideoFillHandler + ".postMessage"},
           // The video fill's own way back.
           Case{PageScript::kVideoFill, "globalThis.velnaraUnfill = "},
           Case{PageScript::kLeaveFullScreen, "velnaraUnfill();"},
           Case{PageScript::kLeaveFullScreen, "document.exitFullscreen();"},
           // The pause's way in, and its way to the frames inside.
           Case{PageScript::kHoldPaused, "globalThis.velnaraPause = "},
           Case{PageScript::kHoldPaused, ".postMessage(word, \"*\")"},
           Case{PageScript::kPause, "velnaraPause();"},
           // Any answer will do.
           Case{PageScript::kQuestion, "\n0\n"},
       }) {
    const std::string& source = PageScriptSource(c.script);
    EXPECT_NE(source.find(c.says), std::string::npos) << c.says << " in\n" << source;
    // Read once: the same text every time after.
    EXPECT_EQ(&PageScriptSource(c.script), &source);
  }
}

}  // namespace
}  // namespace velnara::ui
