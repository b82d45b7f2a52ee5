// Which addresses a player page may be shown at, and which count as the
// viewer's own machine or network: for a navigation and in the content rules
// that WebKit applies to every request.
#include "browser/page_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"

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

enum class Mark {
  kNone,
  // A URL parser reads it as another address: WebKit hands over that one.
  kRewritten,
};

struct AddressCase {
  const char* uri;
  bool local;
  Mark mark = Mark::kNone;
};

// clang-format off
const AddressCase kAddresses[] = {
    {"http://127.0.0.1:8021/", true},
    {"http://127.1.2.3/", true},
    {"http://10.0.0.1/", true},
    {"http://172.16.0.1/", true},
    {"http://172.31.255.255/", true},
    {"http://172.32.0.1/", false},
    {"http://172.15.0.1/", false},
    {"http://192.168.1.1/admin", true},
    {"http://169.254.169.254/latest", true},
    {"http://0.0.0.0:80/", true},
    {"http://user:pw@192.168.0.1/", true},
    {"http://localhost:631/", true},
    {"http://LOCALHOST./", true},
    {"http://printer.localhost/", true},
    {"ws://[::1]:9000/", true},
    {"http://[::]/", true},
    {"http://[fd12:3456::1]/", true},
    {"http://[fe80::1]/", true},
    {"http://[::ffff:7f00:1]/", true},
    {"http://[2001:db8::1]/", false},
    {"http://203.0.113.10/", false},
    {"http://8.8.8.8/", false},
    {"http://192.169.0.1/", false},
    {"http://example.com/", false},
    {"http://10.example.com/", false},
    {"about:blank", false},
    // The edges of each range, and the ways of writing an address that a
    // URL parser reads as another.
    {"http://126.255.255.255/", false},
    {"http://128.0.0.1/", false},
    {"http://9.255.255.255/", false},
    {"http://11.0.0.0/", false},
    {"http://192.167.255.255/", false},
    {"http://169.253.0.1/", false},
    {"http://169.255.0.1/", false},
    {"http://1.0.0.0/", false},
    {"http://0.255.255.255/", true},
    {"http://172.20.0.1/", true},
    {"http://100.64.0.1/", false},
    {"https://192.168.0.1:8443/x?y#z", true},
    {"http://2130706433/", true, Mark::kRewritten},
    {"http://0x7f.1/", true, Mark::kRewritten},
    {"http://0/", true, Mark::kRewritten},
    {"http://127.0.0.1./", true},
    {"http://10.0.0.1.example.com/", false},
    {"http://example.com/127.0.0.1/", false},
    {"http://example.com/?u=http://127.0.0.1/", false},
    {"http://127.0.0.1@example.com/", false},
    {"http://[0:0:0:0:0:0:0:1]/", true},
    {"http://[::ffff:127.0.0.1]/", true},
    {"http://[::ffff:8.8.8.8]/", true},
    {"http://[FC00::1]/", true},
    {"http://[fdff:ffff::1]/", true},
    {"http://[fe00::1]/", false},
    {"http://[febf::1]/", true},
    {"http://[fec0::1]/", true},
    {"http://[feff::1]/", true},
    {"http://[ff02::1]/", false},
    {"http://[::2]/", false},
    {"http://[fd1::1]/", false},
    {"http://a.b.localhost:8080/", true},
    {"http://localhost/", true},
    {"http://notlocalhost/", false},
    {"http://localhostx/", false},
    {"http://[::1]:80@example.com/", false},
    // Names that start with "localhost." and user parts that look like a
    // local address are not local.
    {"http://localhost.example.com/", false},
    {"http://localhost.localdomain/", false},
    {"http://a.localhost.example.com/", false},
    {"http://10.0.0.1:pw@example.com/", false},
    {"http://localhost:pw@example.com/", false},
    {"http://192.168.0.1:8080@example.com/", false},
    {"http://127.0.0.1@example.com/", false},
    {"http://localhost.:8080/", true},
};
// clang-format on

// An address as WebKit hands it to the policy and matches it against the
// content rules: read and written back by WebKit's own URL parser.
std::string AsWebKitWritesIt(const char* uri) {
  GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(uri));
  return webkit_uri_request_get_uri(request.get());
}

TEST(PagePolicy, LocalNetworkAddresses) {
  for (const AddressCase& c : kAddresses) {
    if (c.mark == Mark::kRewritten) {
      EXPECT_NE(AsWebKitWritesIt(c.uri), c.uri);
    } else {
      EXPECT_EQ(IsLocalNetworkAddress(c.uri), c.local) << c.uri;
    }
  }
}

// The content rules' patterns of the local ranges: what a request is
// blocked at, and what the page on top is exempt at (every rule's "unless"),
// matched as JavaScript's regular expressions match, which WebKit's
// url-filter syntax is a part of.
struct RangePatterns {
  GObjectPtr<JSCContext> context{jsc_context_new()};
  GObjectPtr<JSCValue> matches{
      jsc_context_evaluate(context.get(), "(p, u) => new RegExp(p, 'i').test(u)", -1)};
  std::vector<std::string> blocked;
  std::vector<std::vector<std::string>> exempt;  // per rule
};

std::string StringProperty(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  char* text = jsc_value_to_string(value.get());
  std::string result = text;
  g_free(text);
  return result;
}

std::unique_ptr<RangePatterns> ContentRulePatterns() {
  auto patterns = std::make_unique<RangePatterns>();
  const std::string json = ContentRulesJson();
  GObjectPtr<JSCValue> rules(jsc_value_new_from_json(patterns->context.get(), json.c_str()));
  EXPECT_TRUE(jsc_value_is_array(rules.get())) << json;
  const int count = std::stoi(StringProperty(rules.get(), "length"));
  for (int i = 0; i < count; ++i) {
    GObjectPtr<JSCValue> rule(jsc_value_object_get_property_at_index(rules.get(), i));
    GObjectPtr<JSCValue> trigger(jsc_value_object_get_property(rule.get(), "trigger"));
    GObjectPtr<JSCValue> unless(jsc_value_object_get_property(trigger.get(), "unless-top-url"));
    // The one rule without it blocks pings, wherever they go.
    if (jsc_value_is_undefined(unless.get())) continue;
    GObjectPtr<JSCValue> action(jsc_value_object_get_property(rule.get(), "action"));
    EXPECT_EQ(StringProperty(action.get(), "type"), "block");
    patterns->blocked.push_back(StringProperty(trigger.get(), "url-filter"));
    std::vector<std::string> exempt;
    const int tops = std::stoi(StringProperty(unless.get(), "length"));
    for (int j = 0; j < tops; ++j) {
      exempt.push_back(StringProperty(unless.get(), std::to_string(j).c_str()));
    }
    patterns->exempt.push_back(std::move(exempt));
  }
  return patterns;
}

// WebKit matches url-filter without regard to case unless told otherwise.
bool AnyMatches(const RangePatterns& patterns, const std::vector<std::string>& among,
                const std::string& uri) {
  for (const std::string& pattern : among) {
    GObjectPtr<JSCValue> found(jsc_value_function_call(patterns.matches.get(), G_TYPE_STRING,
                                                       pattern.c_str(), G_TYPE_STRING, uri.c_str(),
                                                       G_TYPE_NONE));
    if (jsc_value_to_boolean(found.get())) return true;
  }
  return false;
}

// The ranges are written twice, as code for a navigation and as regular
// expressions for the content rules: both give each address the same
// verdict, so that neither can grow or lose a range alone.
TEST(PagePolicy, NavigationAndContentRulesAgree) {
  // Kept for the process: a JavaScriptCore VM torn down in a process built
  // with UBSan trips its vptr check inside JavaScriptCore's own code.
  static const RangePatterns* const patterns = ContentRulePatterns().release();
  ASSERT_FALSE(patterns->blocked.empty());
  for (const AddressCase& c : kAddresses) {
    const std::string uri = AsWebKitWritesIt(c.uri);
    EXPECT_EQ(IsLocalNetworkAddress(uri), c.local) << c.uri << " as " << uri;
    // A request to it from a public page is blocked.
    EXPECT_EQ(AnyMatches(*patterns, patterns->blocked, uri), c.local) << c.uri << " as " << uri;
    // A page shown there is exempt from every rule.
    bool exempt = true;
    for (const auto& unless : patterns->exempt) {
      exempt = exempt && AnyMatches(*patterns, unless, uri);
    }
    EXPECT_EQ(exempt, c.local) << c.uri << " as " << uri;
  }
}

}  // namespace
}  // namespace velnara::ui
