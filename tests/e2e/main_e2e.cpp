// The program as the end-to-end tests run it: the same start-up, and each
// dialog's caption and text, and each notice over the browser, also written
// to $VELNARA_E2E_BOX_LOG (one line each: kind, caption and text, separated
// by tabs), since a test cannot read them off the screen. The page's memory
// bounds may be lowered: $VELNARA_E2E_MEMORY_BOUNDS_MB, "web,network".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/notices.h"
#include "browser/page_watch.h"
#include "message_boxes.h"
#include "program.h"

int main() {
  using namespace velnara::ui;
  if (const char* log = std::getenv("VELNARA_E2E_BOX_LOG")) {
    const std::string path = log;
    SetBoxObserver([path](BoxKind kind, const std::string& caption, const std::string& text) {
      if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\t%s\t%s\n", kind == BoxKind::kError ? "error" : "message",
                     caption.c_str(), text.c_str());
        std::fclose(f);
      }
    });
    BrowserNotices::SetObserver([path](const std::string& text) {
      if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "notice\t\t%s\n", text.c_str());
        std::fclose(f);
      }
    });
  }
  if (const char* bounds = std::getenv("VELNARA_E2E_MEMORY_BOUNDS_MB")) {
    unsigned long long web = 0;
    unsigned long long network = 0;
    if (std::sscanf(bounds, "%llu,%llu", &web, &network) == 2 && web > 0 && network > 0) {
      PageWatch::SetBounds({.web_memory_mb = web, .network_memory_mb = network});
    }
  }
  return RunProgram();
}
