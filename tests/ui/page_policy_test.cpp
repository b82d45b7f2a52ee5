// Which addresses a player page may be shown at, and which count as the
// viewer's own machine or network.
#include "browser/page_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace velnara::ui {
namespace {

TEST(PagePolicy, TopLevelOnlyTheWebAndTheBlank) {
  struct Case {
    const char* uri;
    bool shown;
  };
  for (const Case& c : {Case{"http://example.com/", true}, Case{"HTTPS://example.com/x", true},
                        Case{"about:blank", true}, Case{"about:config", false},
                        Case{"resource:///org/gtk/libgtk/theme/Adwaita/gtk.css", false},
                        Case{"file:///etc/passwd", false}, Case{"data:text/html,x", false},
                        Case{"javascript:alert(1)", false}, Case{"webkit://gpu", false},
                        Case{"blob:http://example.com/1", false}, Case{"", false}}) {
    EXPECT_EQ(MayShowTopLevel(c.uri), c.shown) << c.uri;
  }
}

TEST(PagePolicy, LocalNetworkAddresses) {
  struct Case {
    const char* uri;
    bool local;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:8021/", true},
           Case{"http://127.1.2.3/", true},
           Case{"http://10.0.0.1/", true},
           Case{"http://172.16.0.1/", true},
           Case{"http://172.31.255.255/", true},
           Case{"http://172.32.0.1/", false},
           Case{"http://172.15.0.1/", false},
           Case{"http://192.168.1.1/admin", true},
           Case{"http://169.254.169.254/latest", true},
           Case{"http://0.0.0.0:80/", true},
           Case{"http://user:pw@192.168.0.1/", true},
           Case{"http://localhost:631/", true},
           Case{"http://LOCALHOST./", true},
           Case{"http://printer.localhost/", true},
           Case{"ws://[::1]:9000/", true},
           Case{"http://[::]/", true},
           Case{"http://[fd12:3456::1]/", true},
           Case{"http://[fe80::1]/", true},
           Case{"http://[::ffff:7f00:1]/", true},
           Case{"http://[2001:db8::1]/", false},
           Case{"http://203.0.113.10/", false},
           Case{"http://8.8.8.8/", false},
           Case{"http://192.169.0.1/", false},
           Case{"http://example.com/", false},
           Case{"http://localhost.example.com/", false},
           Case{"http://10.example.com/", false},
           Case{"about:blank", false},
       }) {
    EXPECT_EQ(IsLocalNetworkAddress(c.uri), c.local) << c.uri;
  }
}

}  // namespace
}  // namespace velnara::ui
