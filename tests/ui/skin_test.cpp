// The skin over the whole application, and what it leaves to the desktop:
// the title-bar buttons of client-side decorations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_test_support.h"

namespace velnara::ui {
namespace {

std::string BorderColor(Gtk::Widget& widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget.gobj());
  GdkRGBA* c = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), "border-top-color", &c, nullptr);
  const std::string text = c ? gdk_rgba_to_string(c) : "none";
  if (c) gdk_rgba_free(c);
  return text;
}

// Every widget under `widget`, the toolkit's own internal ones included.
void CollectTitleButtons(GtkWidget* widget, std::vector<GtkWidget*>* found) {
  if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "titlebutton")) {
    found->push_back(widget);
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        CollectTitleButtons(child, static_cast<std::vector<GtkWidget*>*>(data));
      },
      found);
}

TEST(SkinTest, TitleBarButtonsKeepTheDesktopsLook) {
  // The title bar that client-side decorations draw (GNOME's Wayland
  // session, mutter with GTK_CSD=1) is a header bar with title buttons.
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::HeaderBar title_bar;
  title_bar.set_show_close_button(true);
  title_bar.set_decoration_layout("menu:minimize,maximize,close");
  Gtk::Button own("OK");
  box.pack_start(title_bar);
  box.pack_start(own);
  window.add(box);
  window.show_all();
  ASSERT_TRUE(testing::PumpUntil([&] { return window.get_mapped(); }));
  std::vector<GtkWidget*> title_buttons;
  CollectTitleButtons(GTK_WIDGET(window.gobj()), &title_buttons);
  ASSERT_GE(title_buttons.size(), 3u);
  // The skin's border is on the program's own button only.
  EXPECT_EQ(BorderColor(own), "rgb(17,17,17)");
  for (GtkWidget* button : title_buttons) {
    EXPECT_NE(BorderColor(*Glib::wrap(button)), "rgb(17,17,17)");
  }
}

}  // namespace
}  // namespace velnara::ui
