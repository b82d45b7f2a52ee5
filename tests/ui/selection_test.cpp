// The main window's list handlers with real input: what the browser is told
// to load, the error box for a bad entry, and the right-button lock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "settings.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

using testing::ClickAt;
using testing::PumpUntil;

constexpr int kListX = 206 + 648 + 60;
int RowY(int row) { return 166 + row * ChannelList::kRowHeight + ChannelList::kRowHeight / 2; }

std::string Player(const std::string& number) {
  return "http://" + std::string(PlayerHost) +
         "/flashplay/VEDURizura.swf?src=http://10.9.8.7:5021/live/" + number + "|c03";
}

class SelectionTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Write("server.txt", "10.9.8.7\n");
    Write("list.txt", "One|1,\nBad|12 ,x\nSpecial|$29A,\n" + std::string("N\0ul|7,", 7) + "\n");
    form_ = TForm1::Create();
    ASSERT_TRUE(testing::ShowOnScreen(*form_, form_->NextGrid1));
  }
  void TearDown() override {
    form_.reset();
    WindowTest::TearDown();
  }
  std::string Uri() { return form_->WebBrowser1.uri(); }
  // What a failed wait for an address shows: the address, the selection and
  // any notice over the page.
  std::string State() {
    return "address " + Uri() + ", selected row " + std::to_string(form_->NextGrid1.SelectedRow()) +
           ", notice \"" + form_->WebBrowser1.notices().notice() + "\"";
  }
  std::unique_ptr<TForm1> form_;
};

TEST_F(SelectionTest, EachSelectionTellsTheBrowserItsAddress) {
  ClickAt(kListX, RowY(0));
  EXPECT_TRUE(PumpUntil([&] { return Uri() == Player("1"); })) << State();
  // Nothing listens on the player host here: WebKit tried the address, and
  // the program says so in its own words, naming the row.
  EXPECT_TRUE(PumpUntil([&] {
    return form_->WebBrowser1.notices().notice().rfind(
               "1 One: the player page could not be loaded: the player's server refused the "
               "connection. Trying again in 1 second.",
               0) == 0;
  })) << State();
  ClickAt(kListX, RowY(2));
  EXPECT_TRUE(PumpUntil([&] {
    return Uri() == "http://" + std::string(SpecialPageHost) + "/page1.html";
  })) << State();
  // A NUL byte in the name does not cut the entry short.
  ClickAt(kListX, RowY(3));
  EXPECT_TRUE(PumpUntil([&] { return Uri() == Player("7"); })) << State();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SelectionTest, BadEntryShowsTheConversionErrorAndKeepsThePage) {
  ClickAt(kListX, RowY(0));
  ASSERT_TRUE(PumpUntil([&] { return Uri() == Player("1"); }));
  ClickAt(kListX, RowY(1));
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(boxes[0].caption, ApplicationTitle());
  EXPECT_EQ(boxes[0].text, "'12 ' is not a valid integer value.");
  EXPECT_EQ(Uri(), Player("1"));
  EXPECT_EQ(form_->NextGrid1.SelectedRow(), 1);
  testing::Key("Down");
  EXPECT_TRUE(PumpUntil([&] {
    return Uri() == "http://" + std::string(SpecialPageHost) + "/page1.html";
  })) << State();
}

// Loads that fail milliseconds apart, each selection coming as the failure
// before it is reported: whatever order WebKit reports them in, the notice
// and the view are the last channel's, and WebKit's own error page never
// commits (with no host, nothing but the program's blank may).
TEST_F(SelectionTest, FailuresInQuickSuccessionLeaveTheLastChannel) {
  auto* view = WEBKIT_WEB_VIEW(form_->WebBrowser1.view_widget().gobj());
  std::vector<std::string> committed;
  auto on_load = +[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(v);
    static_cast<std::vector<std::string>*>(data)->push_back(uri != nullptr ? uri : "");
  };
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &committed);

  // The notices name each channel as the banner does.
  const std::string shown[] = {"1 One", "7 N\u2400ul"};
  const int rows[] = {0, 3};
  for (int i = 0; i < 24; ++i) {
    form_->NextGrid1.SelectRow(rows[i % 2]);
    // The next selection as soon as this one's failure is reported (or at
    // once, every third time, before it is).
    if (i % 3 != 2) {
      ASSERT_TRUE(PumpUntil([&] {
        return form_->WebBrowser1.notices().notice().rfind(shown[i % 2] + ":", 0) == 0;
      })) << i
          << ": " << State();
    }
  }

  ASSERT_TRUE(PumpUntil([&] {
    return form_->WebBrowser1.notices().notice().rfind(shown[1] + ":", 0) == 0;
  })) << State();
  // However late the reports of the ones before come.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  PumpUntil([&] { return std::chrono::steady_clock::now() > settle; });
  EXPECT_EQ(form_->WebBrowser1.notices().notice().rfind(shown[1] + ":", 0), 0u) << State();
  EXPECT_EQ(Uri(), Player("7"));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "about:blank");
  for (const std::string& uri : committed) EXPECT_EQ(uri, "about:blank");
  g_signal_handler_disconnect(view, handler);
}

TEST_F(SelectionTest, RightPressLocksAndTheLockingPressIsAlreadyIgnored) {
  ClickAt(kListX, RowY(0));
  ASSERT_TRUE(PumpUntil([&] { return Uri() == Player("1"); }));
  EXPECT_FALSE(form_->ListLocked);
  ClickAt(kListX, RowY(3), 2);
  EXPECT_FALSE(form_->ListLocked);
  ClickAt(kListX, RowY(3), 3);
  EXPECT_TRUE(form_->ListLocked);
  ClickAt(kListX, RowY(1));  // the bad entry: not even read
  testing::Key("Down");
  EXPECT_EQ(form_->NextGrid1.SelectedRow(), 2);
  EXPECT_EQ(Uri(), Player("1"));
  EXPECT_TRUE(boxes.empty());
}

// Full screen, by the user or the page: the browser fills the window, the
// list is hidden, a banner names each channel selected; leaving restores the
// layout and the focus.
TEST_F(SelectionTest, FullScreenLayoutAndBanner) {
  ClickAt(kListX, RowY(0));
  ASSERT_TRUE(PumpUntil([&] { return Uri() == Player("1"); }));
  ASSERT_TRUE(form_->get_focus()->is_ancestor(form_->NextGrid1));
  form_->SetFullScreen(true);
  EXPECT_TRUE(PumpUntil([&] { return !form_->NextGrid1.get_mapped(); }));
  EXPECT_TRUE(form_->full_screen());
  // The browser has the window's whole width (on a bare X server the window
  // keeps its size: no window manager makes it full screen).
  EXPECT_TRUE(PumpUntil([&] {
    return form_->WebBrowser1.widget().get_allocated_width() == form_->get_allocated_width();
  }));
  EXPECT_TRUE(form_->NextGrid1.MoveBy(2));
  EXPECT_TRUE(
      PumpUntil([&] { return Uri() == "http://" + std::string(SpecialPageHost) + "/page1.html"; }));
  // The channel's number, as the address reads it, and its name.
  EXPECT_EQ(form_->WebBrowser1.notices().banner(), "666 Special");
  form_->SetFullScreen(false);
  // The banner spoke of full screen: it goes with it.
  EXPECT_EQ(form_->WebBrowser1.notices().banner(), "");
  EXPECT_TRUE(PumpUntil([&] { return form_->NextGrid1.get_allocated_width() == 140; }));
  EXPECT_TRUE(form_->get_focus()->is_ancestor(form_->NextGrid1));
  EXPECT_FALSE(form_->full_screen());
  // Out of full screen a selection shows no banner.
  form_->NextGrid1.SelectRow(3);
  EXPECT_TRUE(PumpUntil([&] { return Uri() == Player("7"); }));
  EXPECT_EQ(form_->WebBrowser1.notices().banner().find("ul|7"), std::string::npos);
}

// A locked list shows no banner: the page did not change.
TEST_F(SelectionTest, NoBannerWhileLocked) {
  ClickAt(kListX, RowY(0), 3);
  ASSERT_TRUE(form_->ListLocked);
  form_->SetFullScreen(true);
  EXPECT_TRUE(form_->NextGrid1.MoveBy(1));
  testing::Drain();
  EXPECT_EQ(form_->WebBrowser1.notices().banner(), "");
  EXPECT_EQ(Uri(), "");
  form_->SetFullScreen(false);
}

}  // namespace
}  // namespace velnara::ui
