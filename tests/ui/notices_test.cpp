// The texts over the picture: in full screen they grow with the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/notices.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

double FontPx(Gtk::Widget& widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget.gobj());
  double size = 0;
  gtk_style_context_get(style, gtk_style_context_get_state(style), "font-size", &size, nullptr);
  return size;
}

TEST(FullScreenTextSizeTest, GrowsWithTheScreenNeverBelowTheWindows) {
  struct Case {
    int height;
    int message_px, banner_px;
  };
  // clang-format off
  for (const Case& c : {Case{300, 15, 22},     // a small window: the skin's sizes
                        Case{540, 23, 32},     // 1080 lines at a scale of 2
                        Case{720, 30, 43},
                        Case{1080, 45, 65},
                        Case{2160, 91, 130}}) {
    // clang-format on
    const FullScreenTextSize size = FullScreenTextSizeFor(c.height);
    EXPECT_EQ(size.message_px, c.message_px) << c.height;
    EXPECT_EQ(size.banner_px, c.banner_px) << c.height;
    // A notice of four lines with a hint under it ends above the picture's
    // middle, wherever a full screen is that high.
    if (c.height >= 540) {
      const double lines = 5 * 1.3 * size.message_px, around = 4 * size.padding_px + 8;
      EXPECT_LT(size.margin_px + lines + around, c.height / 2.0) << c.height;
    }
  }
}

TEST(BrowserNoticesTest, TextsFollowTheFullScreenViewAndGoBackAfter) {
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::DrawingArea picture;
  overlay.add(picture);
  BrowserNotices notices(overlay);
  window.add(overlay);
  window.set_default_size(1280, 1000);
  window.show_all();
  notices.ShowHint("Full screen: press Esc to leave.");
  notices.ShowBanner("1 News");
  ASSERT_TRUE(testing::PumpUntil([&] { return overlay.get_allocated_height() == 1000; }));
  Gtk::Label* hint = nullptr;
  Gtk::Label* banner = nullptr;
  for (Gtk::Widget* child : overlay.get_children()) {
    if (auto* box = dynamic_cast<Gtk::Box*>(child)) {
      for (Gtk::Widget* label : box->get_children()) {
        if (label->get_visible()) hint = dynamic_cast<Gtk::Label*>(label);
      }
    } else if (auto* label = dynamic_cast<Gtk::Label*>(child);
               label != nullptr && label->get_text() == "1 News") {
      banner = label;
    }
  }
  ASSERT_NE(hint, nullptr);
  ASSERT_NE(banner, nullptr);
  const double window_hint = FontPx(*hint), window_banner = FontPx(*banner);
  EXPECT_EQ(window_hint, 15);
  EXPECT_EQ(window_banner, 22);

  notices.SetFullScreen(true);
  EXPECT_EQ(FontPx(*hint), FullScreenTextSizeFor(1000).message_px);
  EXPECT_EQ(FontPx(*banner), FullScreenTextSizeFor(1000).banner_px);
  // The view grows to the screen after the window went full screen.
  window.resize(1280, 1024);
  ASSERT_TRUE(testing::PumpUntil([&] { return overlay.get_allocated_height() == 1024; }));
  EXPECT_EQ(FontPx(*hint), FullScreenTextSizeFor(1024).message_px);

  notices.SetFullScreen(false);
  EXPECT_EQ(FontPx(*hint), window_hint);
  EXPECT_EQ(FontPx(*banner), window_banner);
}

// The label over the overlay's child that shows `text`, or null.
Gtk::Label* OverlayLabel(Gtk::Overlay& overlay, const std::string& text) {
  for (Gtk::Widget* child : overlay.get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child);
        label != nullptr && label->get_text() == text)
      return label;
  }
  return nullptr;
}

TEST(BrowserNoticesTest, SoundOffMarkStaysInACornerUntilTheSoundIsBack) {
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::DrawingArea picture;
  overlay.add(picture);
  BrowserNotices notices(overlay);
  window.add(overlay);
  window.set_default_size(800, 600);
  window.show_all();
  ASSERT_TRUE(testing::PumpUntil([&] { return overlay.get_allocated_height() == 600; }));
  EXPECT_EQ(OverlayLabel(overlay, "Sound off"), nullptr);

  notices.SetSoundOff(true);
  EXPECT_TRUE(notices.sound_off());
  Gtk::Label* mark = OverlayLabel(overlay, "Sound off");
  ASSERT_NE(mark, nullptr);
  ASSERT_TRUE(testing::PumpUntil([&] { return mark->get_mapped() && mark->get_width() > 1; }));
  // Small, in the bottom right corner: not over the picture's middle, nor
  // where the notices, the typed number or the banner stand.
  int x = -1, y = -1;
  ASSERT_TRUE(mark->translate_coordinates(overlay, 0, 0, x, y));
  EXPECT_GT(x, 800 * 3 / 4);
  EXPECT_GT(y, 600 * 3 / 4);
  EXPECT_LE(x + mark->get_allocated_width(), 800);
  EXPECT_LE(y + mark->get_allocated_height(), 600);
  // A screen reader reads it as it reads the other notices.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(mark->gobj()));
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_NOTIFICATION);
  EXPECT_STREQ(atk_object_get_name(accessible), "Sound off");
  // The hints come and go beside it.
  notices.ShowHint("Sound off. Press M to turn it on.");
  notices.HideHintAndBanner();
  EXPECT_TRUE(mark->get_visible());

  // It grows in full screen as the other texts do, and back.
  const double window_px = FontPx(*mark);
  notices.SetFullScreen(true);
  EXPECT_EQ(FontPx(*mark), FullScreenTextSizeFor(600).message_px);
  EXPECT_GT(FontPx(*mark), window_px);
  notices.SetFullScreen(false);
  EXPECT_EQ(FontPx(*mark), window_px);

  // Twice is once; and gone with the sound back.
  notices.SetSoundOff(true);
  EXPECT_EQ(OverlayLabel(overlay, "Sound off"), mark);
  notices.SetSoundOff(false);
  EXPECT_FALSE(notices.sound_off());
  EXPECT_FALSE(mark->get_visible());
  EXPECT_EQ(OverlayLabel(overlay, "Sound off"), nullptr);
  notices.SetSoundOff(true);
  EXPECT_EQ(OverlayLabel(overlay, "Sound off"), mark);
  EXPECT_TRUE(mark->get_visible());
}

TEST(PageEndNoticeTest, NamesTheChannelWhyAndWhenItIsLoadedAgain) {
  struct Case {
    const char* channel;
    PageEnd why;
    unsigned seconds;
    const char* expected;
  };
  for (const Case& c :
       {Case{"1 News", PageEnd::kCrashed, 1,
             "1 News: the player page stopped: its web process crashed. Trying again in 1 "
             "second. Select the channel again to try now."},
        Case{"2 Sport", PageEnd::kUnresponsive, 30,
             "2 Sport: the player page stopped: it did not respond. Trying again in 30 seconds. "
             "Select the channel again to try now."},
        Case{"3 <b>Film</b>", PageEnd::kMemory, 2,
             "3 <b>Film</b>: the player page stopped: it used too much memory. Trying again in "
             "2 seconds. Select the channel again to try now."},
        Case{"", PageEnd::kProcessor, 4,
             "The channel: the player page stopped: it kept the processor busy. Trying again in "
             "4 seconds. Select the channel again to try now."}}) {
    EXPECT_EQ(PageEndNotice(c.channel, c.why, c.seconds), c.expected);
  }
}

TEST(BrowserNoticesTest, TheCoverHidesTheWholeViewUnderTheNotice) {
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::DrawingArea picture;
  overlay.add(picture);
  BrowserNotices notices(overlay);
  window.add(overlay);
  window.set_default_size(800, 600);
  window.show_all();
  ASSERT_TRUE(testing::PumpUntil([&] { return overlay.get_allocated_height() == 600; }));
  EXPECT_FALSE(notices.covered());
  const size_t uncovered = overlay.get_children().size();
  notices.SetCovered(true);
  notices.ShowNotice("1 News: the player page stopped.");
  EXPECT_TRUE(notices.covered());
  // The overlay's first child over the view (drawn first, so under the
  // texts), as large as the view.
  std::vector<Gtk::Widget*> children = overlay.get_children();
  ASSERT_EQ(children.size(), uncovered + 1);
  Gtk::Widget* cover = children[1];
  EXPECT_TRUE(testing::PumpUntil([&] {
    return cover->get_mapped() && cover->get_allocated_width() == 800 &&
           cover->get_allocated_height() == 600;
  }));
  EXPECT_EQ(notices.notice(), "1 News: the player page stopped.");
  // Twice is once; and gone once the view is shown again.
  notices.SetCovered(true);
  EXPECT_EQ(overlay.get_children().size(), uncovered + 1);
  notices.SetCovered(false);
  EXPECT_FALSE(notices.covered());
  EXPECT_EQ(overlay.get_children().size(), uncovered);
}

}  // namespace
}  // namespace velnara::ui
