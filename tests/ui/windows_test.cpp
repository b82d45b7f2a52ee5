// The two windows as built from their layouts: settings, the create handler
// with good and bad channel files, the dialogs and the notice window's button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "browser/rendering.h"
#include "desktop/pointer.h"
#include "error.h"
#include "layout.h"
#include "message_boxes.h"
#include "scratch_dir.h"
#include "settings.h"
#include "startup.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

using testing::PumpUntil;

std::string Rgba(const Glib::RefPtr<Gtk::StyleContext>& style, const char* property) {
  GdkRGBA* c = nullptr;
  gtk_style_context_get(style->gobj(), gtk_style_context_get_state(style->gobj()), property, &c,
                        nullptr);
  const std::string text = c ? gdk_rgba_to_string(c) : "none";
  if (c) gdk_rgba_free(c);
  return text;
}

class MainWindowTest : public testing::WindowTest {
 protected:
  void TearDown() override {
    form_.reset();
    WindowTest::TearDown();
  }
  TForm1& CreateAndShow(FileOps& file_ops = SystemFileOps()) {
    form_ = TForm1::Create(file_ops);
    EXPECT_TRUE(testing::ShowOnScreen(*form_, form_->NextGrid1));
    testing::Drain();
    return *form_;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    const ChannelList& list = form_->NextGrid1;
    for (int i = 0; i < list.RowCount(); ++i) rows.push_back(list.GetCellText(0, i));
    return rows;
  }
  std::unique_ptr<TForm1> form_;
  Gtk::Window form_placeholder_;
};

TEST_F(MainWindowTest, LayoutAndSettings) {
  Write("server.txt", "10.0.0.1\n");
  Write("list.txt", "\xCF\xE5\xF0\xE2\xFB\xE9|1,\nTwo|2,\n");
  TForm1& form = CreateAndShow();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Form1, &form);
  EXPECT_EQ(form.get_title(), "Velnara TV 3.0");
  int x = 0, y = 0;
  form.get_window()->get_root_origin(x, y);
  EXPECT_EQ(x, 206);
  EXPECT_EQ(y, 166);
  EXPECT_EQ(form.get_allocated_width(), 788);
  EXPECT_EQ(form.get_allocated_height(), 464);
  EXPECT_TRUE(form.get_resizable());
  // The list at the right edge, 140 wide, the 1-pixel splitter, the browser filling the rest.
  EXPECT_EQ(form.NextGrid1.get_allocated_width(), 140);
  EXPECT_EQ(form.NextGrid1.get_allocated_height(), 464);
  EXPECT_EQ(form.WebBrowser1.widget().get_allocated_width(), 647);
  EXPECT_EQ(form.WebBrowser1.widget().get_allocated_height(), 464);
  int grid_x = 0, grid_y = 0;
  form.NextGrid1.translate_coordinates(form, 0, 0, grid_x, grid_y);
  EXPECT_EQ(grid_x, 648);
  EXPECT_EQ(Rgba(form.get_style_context(), "background-color"), "rgb(0,0,0)");
  EXPECT_EQ(form.get_icon_list().size(), 4u);
  EXPECT_EQ(form.ServerHost, "10.0.0.1");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Первый|1,", "Two|2,"}));
  EXPECT_EQ(form.NextGrid1.SelectedRow(), -1);
  // The browser has loaded nothing.
  EXPECT_EQ(form.WebBrowser1.uri(), "");
  // Tab order: the list first (it has the focus when the window opens), then the browser.
  ASSERT_NE(form.get_focus(), nullptr);
  EXPECT_TRUE(form.get_focus()->is_ancestor(form.NextGrid1));
  form.child_focus(Gtk::DIR_TAB_FORWARD);
  EXPECT_EQ(form.get_focus(), &form.WebBrowser1.view_widget());
  form.child_focus(Gtk::DIR_TAB_BACKWARD);
  EXPECT_TRUE(form.get_focus()->is_ancestor(form.NextGrid1));
}

TEST_F(MainWindowTest, SplitterDragChangesTheListWidth) {
  TForm1& form = CreateAndShow();
  const int handle_x = 206 + 647, mid_y = 166 + 200;
  testing::XDo({"mousemove", std::to_string(handle_x), std::to_string(mid_y), "mousedown", "1"});
  testing::XDo({"mousemove", std::to_string(handle_x - 60), std::to_string(mid_y), "mouseup", "1"});
  EXPECT_TRUE(PumpUntil([&] { return form.NextGrid1.get_allocated_width() == 200; }))
      << form.NextGrid1.get_allocated_width();
}

struct CreateCase {
  const char* name;
  const char* server;  // nullptr: no file
  const char* list;    // nullptr: no file; "/": a directory
  int fail_list_read;  // > 0: that read of list.txt fails with EIO, 5 bytes a read
  std::vector<std::string> boxes;
  std::string host;
  std::vector<std::string> rows;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class FormCreateTest : public MainWindowTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(FormCreateTest, ErrorsAreShownAndTheWindowOpens) {
  const CreateCase& c = GetParam();
  if (c.server) Write("server.txt", c.server);
  if (c.list && std::string(c.list) == "/") {
    std::filesystem::create_directory("list.txt");
  } else if (c.list) {
    Write("list.txt", c.list);
  }
  velnara::testing::FaultyFileOps faulty;
  if (c.fail_list_read > 0) {
    faulty.fail_path = "list.txt";
    faulty.fail_op = velnara::testing::FaultyFileOps::Op::kRead;
    faulty.fail_at_read = c.fail_list_read;
    faulty.chunk = 5;
  }
  TForm1& form = CreateAndShow(faulty);
  std::vector<std::string> texts;
  for (const auto& box : boxes) {
    EXPECT_EQ(box.kind, BoxKind::kError);
    EXPECT_EQ(box.caption, ApplicationTitle());
    texts.push_back(box.text);
  }
  EXPECT_EQ(texts, c.boxes);
  EXPECT_EQ(form.ServerHost, c.host);
  EXPECT_EQ(Rows(), c.rows);
  EXPECT_TRUE(form.get_mapped());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FormCreateTest,
    ::testing::Values(
        // list.txt is a directory here: had it been opened, its read would
        // have failed with a second box.
        CreateCase{"BothMissing", nullptr, "/", 0, {"File not found."}, "", {}},
        CreateCase{"ListMissing", "h.example\n", nullptr, 0, {"File not found."}, "h.example", {}},
        CreateCase{"ListIsADirectory", "h\n", "/", 0, {"File access denied."}, "h", {}},
        CreateCase{"EmptyServerFile", "", "A|1,\n", 0, {}, "", {"A|1,"}},
        // Three reads of five bytes bring "One|1,\nTwo|2,\n" and a byte more.
        CreateCase{"ReadFailsMidList", "h\n", "One|1,\nTwo|2,\nThree|3,\n", 4,
                   {"I/O error 5."}, "h", {"One|1,", "Two|2,"}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// A layout that lacks an object the code looks up is an error that names the
// id and the file, never a null pointer.
TEST(Layouts, MissingOrMismatchedObjectsAreNamed) {
  const Layout layout("Unit1.ui");
  EXPECT_EQ(&layout.Get<Gtk::Paned>("sSplitter1"), &layout.Get<Gtk::Paned>("sSplitter1"));
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { layout.Get<Gtk::Box>("NoSuchBox"); }, "No \"NoSuchBox\" object in Unit1.ui"},
      // An object of another kind than the code expects.
      {[&] { layout.Get<Gtk::Label>("sSplitter1"); }, "No \"sSplitter1\" object in Unit1.ui"},
      {[] { Layout("Unit2.ui").CreateWindow<TForm2>("Form1"); }, "No \"Form1\" object in Unit2.ui"},
  };
  for (const auto& [lookup, message] : cases) {
    try {
      lookup();
      ADD_FAILURE() << "no error for: " << message;
    } catch (const LayoutError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(ApplicationTitle, FromTheExecutableName) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/velnara-tv", "velnara-tv"}, {"VelnaraTV.exe", "Velnaratv"},
      {"/opt/My.Program.bin", "My"},         {"vELNARA", "velnara"},
      {"/x/.hidden", ""}};
  // clang-format on
  for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitleFor(path), title) << path;
}

TEST(ErrorBoxText, FullStopAfterCharactersSortingAfterIt) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
      {"File not found", "File not found."}, {"ends.", "ends."},   {"ends!", "ends!"},
      {"ends-", "ends-"},                    {"ends/", "ends/."},  {"'12 ' is not", "'12 ' is not."},
      {"", ""},                              {"Ошибка", "Ошибка."}, {"value 7", "value 7."}};
  // clang-format on
  for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

// The real dialogs: modal, one OK button, captioned with the title, the text
// plain even when it looks like markup.
TEST(Dialogs, PlainTextModalWithOneButton) {
  struct Seen {
    std::string title, text;
    bool modal = false, markup = true;
    int buttons = 0;
    Gtk::MessageType type = Gtk::MESSAGE_OTHER;
  } seen;
  auto inspect = [&seen] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      auto* dialog = dynamic_cast<Gtk::MessageDialog*>(w);
      if (!dialog || !dialog->get_mapped()) continue;
      seen.title = dialog->get_title();
      seen.text = dialog->property_text().get_value();
      seen.markup = dialog->property_use_markup();
      seen.modal = dialog->get_modal();
      seen.type = dialog->property_message_type();
      seen.buttons = static_cast<int>(
          static_cast<Gtk::Container*>(dialog->get_action_area())->get_children().size());
      dialog->response(Gtk::RESPONSE_OK);
      return false;
    }
    return true;
  };
  Glib::signal_timeout().connect(inspect, 20);
  ShowErrorBox("<b>bold</b> & <i>co");
  EXPECT_EQ(seen.title, ApplicationTitle());
  EXPECT_EQ(seen.text, "<b>bold</b> & <i>co.");
  EXPECT_FALSE(seen.markup);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.type, Gtk::MESSAGE_ERROR);

  Glib::signal_timeout().connect(inspect, 20);
  ShowMessage("OK");
  EXPECT_EQ(seen.text, "OK");
  EXPECT_EQ(seen.title, ApplicationTitle());
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_NE(seen.type, Gtk::MESSAGE_ERROR);

  // A NUL byte does not cut the text short.
  Glib::signal_timeout().connect(inspect, 20);
  ShowErrorBox(std::string("'1") + '\0' + "2' is not a valid integer value");
  EXPECT_EQ(seen.text, "'1\u24002' is not a valid integer value.");

  // A message of megabytes is shown cut short, at a character.
  Glib::signal_timeout().connect(inspect, 20);
  ShowErrorBox("'" + std::string(3 << 20, '7') + "Ж' is not a valid integer value");
  EXPECT_EQ(seen.text, "'" + std::string(1023, '7') + "\u2026");
}

// Once the main window is on the screen, a dialog belongs to it: transient
// for it and modal. Before, it stands alone, centred on the screen.
TEST_F(MainWindowTest, DialogsBelongToTheMainWindowOnceItIsShown) {
  Write("server.txt", "h\n");
  Write("list.txt", "A|1,\n");
  SetBoxRecorder({});  // the real dialogs
  Gtk::Window* parent = &form_placeholder_;
  bool modal = false;
  auto inspect = [&] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      auto* dialog = dynamic_cast<Gtk::MessageDialog*>(w);
      if (!dialog || !dialog->get_mapped()) continue;
      parent = dialog->get_transient_for();
      modal = dialog->get_modal();
      dialog->response(Gtk::RESPONSE_OK);
      return false;
    }
    return true;
  };
  auto app = Glib::RefPtr<Gtk::Application>::cast_dynamic(Gio::Application::get_default());
  ASSERT_TRUE(app);
  form_ = TForm1::Create();
  app->add_window(*form_);
  Glib::signal_timeout().connect(inspect, 20);
  ShowErrorBox("before the window is shown");
  EXPECT_EQ(parent, nullptr);
  ASSERT_TRUE(testing::ShowOnScreen(*form_, form_->NextGrid1));
  Glib::signal_timeout().connect(inspect, 20);
  ShowErrorBox("after");
  EXPECT_EQ(parent, form_.get());
  EXPECT_TRUE(modal);
  app->remove_window(*form_);
}

// The pointer's position is read where it is real: here, an X server of its
// own.
TEST_F(MainWindowTest, PointerPositionOnARealXServer) {
  GdkDisplay* display = gdk_display_get_default();
  EXPECT_FALSE(IsXwayland(display));
  testing::XDo({"mousemove", "57", "300"});
  EXPECT_EQ(PointerScreenX(display), 57);
  testing::XDo({"mousemove", "1000", "300"});
  EXPECT_EQ(PointerScreenX(display), 1000);
}

// Run by the end-to-end desktop tests on an Xwayland server (with
// VELNARA_TEST_XWAYLAND=1): the server is recognised, and no pointer
// position is given.
TEST(Pointer, OnXwayland) {
  if (std::getenv("VELNARA_TEST_XWAYLAND") == nullptr) GTEST_SKIP() << "not on Xwayland";
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(IsXwayland(display));
  EXPECT_EQ(PointerScreenX(display), std::nullopt);
}

// An exception that leaves a signal handler reaches the error box, and the
// program carries on.
TEST_F(MainWindowTest, ExceptionFromAHandlerReachesTheErrorBox) {
  Gtk::Button button;
  button.signal_clicked().connect([] { throw velnara::Error("Handler <failed> & stopped"); });
  button.clicked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Handler <failed> & stopped.");
}

// What a screen reader is told each part of the main window is.
TEST_F(MainWindowTest, AccessibleNamesAndRoles) {
  Write("server.txt", "10.0.0.1\n");
  Write("list.txt", "One|1,\n");
  TForm1& form = CreateAndShow();
  auto role_and_name = [](Gtk::Widget& widget) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    const char* name = atk_object_get_name(accessible);
    return std::string(atk_role_get_name(atk_object_get_role(accessible))) + ": " +
           (name != nullptr ? name : "(none)");
  };
  EXPECT_EQ(role_and_name(form), "frame: Velnara TV 3.0");
  EXPECT_EQ(role_and_name(form.NextGrid1.RowsWidget()), "list: Channels");
  EXPECT_EQ(role_and_name(form.WebBrowser1.widget()), "panel: Player");
  EXPECT_EQ(role_and_name(form.WebBrowser1.view_widget()), "embedded: Player page");
  // The notices over the page (empty until one is shown) are notifications:
  // the notice and the hint in one place (a filler, which a screen reader
  // passes through), the banner and what is typed.
  AtkObject* area = gtk_widget_get_accessible(form.WebBrowser1.widget().gobj());
  std::vector<std::string> others;
  for (int i = 0; i < atk_object_get_n_accessible_children(area); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(area, i);
    if (child != gtk_widget_get_accessible(form.WebBrowser1.view_widget().gobj())) {
      others.push_back(atk_role_get_name(atk_object_get_role(child)));
      for (int j = 0; j < atk_object_get_n_accessible_children(child); ++j) {
        AtkObject* inner = atk_object_ref_accessible_child(child, j);
        others.push_back(std::string("  ") + atk_role_get_name(atk_object_get_role(inner)));
        g_object_unref(inner);
      }
    }
    g_object_unref(child);
  }
  EXPECT_EQ(others, (std::vector<std::string>{"filler", "  notification", "  notification",
                                              "notification", "notification"}));
}

// The page is drawn with the GPU only where there is one to draw with.
class RenderingTest : public velnara::testing::ScratchDirTest {};

TEST_F(RenderingTest, TheGpuIsUsedOnlyWhereThereIsOne) {
  namespace fs = std::filesystem;
  fs::create_directories("dev");
  fs::create_directories("sys");
  EXPECT_FALSE(HasHardwareRenderer("dev", "sys"));
  EXPECT_FALSE(HasHardwareRenderer("no-such-dir", "sys"));
  Write("dev/card0", "");  // a display node alone draws nothing for us
  EXPECT_FALSE(HasHardwareRenderer("dev", "sys"));
  Write("dev/renderD128", "");
  fs::create_directories("sys/renderD128/device");
  fs::create_directories("drivers/vgem");
  fs::create_directory_symlink(fs::absolute("drivers/vgem"), "sys/renderD128/device/driver");
  EXPECT_FALSE(HasHardwareRenderer("dev", "sys"));
  fs::remove("sys/renderD128/device/driver");
  fs::create_directories("drivers/i915");
  fs::create_directory_symlink(fs::absolute("drivers/i915"), "sys/renderD128/device/driver");
  EXPECT_TRUE(HasHardwareRenderer("dev", "sys"));
  EXPECT_EQ(ChooseAccelerationPolicy(true), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  EXPECT_EQ(ChooseAccelerationPolicy(false), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST(ToolkitRendering, SetOnlyWithoutAGpuAndNeverOverTheUsersOwn) {
  const char* names[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = g_getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    g_unsetenv(name);
  }
  PrepareToolkitsForRendering(true);
  EXPECT_EQ(g_getenv("GDK_GL"), nullptr);
  EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  PrepareToolkitsForRendering(false);
  EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
  EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  g_setenv("GDK_GL", "gles", TRUE);
  PrepareToolkitsForRendering(false);
  EXPECT_STREQ(g_getenv("GDK_GL"), "gles");
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      g_setenv(names[i], saved[i]->c_str(), TRUE);
    } else {
      g_unsetenv(names[i]);
    }
  }
}

TEST_F(MainWindowTest, TheBrowserDrawsAsThisMachineAllows) {
  Write("server.txt", "10.0.0.1\n");
  Write("list.txt", "One|1,\n");
  TForm1& form = CreateAndShow();
  auto* view = WEBKIT_WEB_VIEW(form.WebBrowser1.view_widget().gobj());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
            ChooseAccelerationPolicy(HasHardwareRenderer()));
}

class NoticeWindowTest : public testing::WindowTest {};

TEST_F(NoticeWindowTest, SettingsAndTheSiteButton) {
  std::unique_ptr<TForm2> form = TForm2::Create();
  EXPECT_EQ(Form2, form.get());
  EXPECT_EQ(form->get_title(), "НОВАЯ ВЕРСИЯ");
  int w = 0, h = 0;
  form->get_default_size(w, h);
  EXPECT_EQ(w, 260);
  EXPECT_EQ(h, 114);
  EXPECT_EQ(form->sLabel1.get_text(), "Новая версия доступна \nдля загрузки");
  EXPECT_FALSE(form->sLabel1.get_use_markup());
  EXPECT_EQ(form->sLabel1.get_justify(), Gtk::JUSTIFY_CENTER);
  EXPECT_EQ(Rgba(form->sLabel1.get_style_context(), "color"), "rgb(59,90,130)");
  // 19 pixels, held by the style in points at 96 dots per inch.
  EXPECT_EQ(form->sLabel1.get_style_context()->get_font().get_size() * 4 / 3, 19 * PANGO_SCALE);
  EXPECT_EQ(form->sButton1.get_label(), "Перейти на сайт");
  // To a screen reader: a dialog with its text, and a button.
  AtkObject* window = gtk_widget_get_accessible(GTK_WIDGET(form->gobj()));
  EXPECT_EQ(atk_object_get_role(window), ATK_ROLE_DIALOG);
  EXPECT_STREQ(atk_object_get_name(window), "НОВАЯ ВЕРСИЯ");
  EXPECT_STREQ(atk_object_get_description(window), "Новая версия доступна для загрузки");
  AtkObject* button = gtk_widget_get_accessible(GTK_WIDGET(form->sButton1.gobj()));
  EXPECT_EQ(atk_object_get_role(button), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(button), "Перейти на сайт");
  EXPECT_EQ(form->get_icon_list().size(), 4u);
  EXPECT_FALSE(form->get_visible());

  const std::string log = std::getenv("VELNARA_URI_LOG");
  std::filesystem::remove(log);
  form->sButton1.clicked();
  auto logged = [&] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(PumpUntil([&] { return !logged().empty(); }));
  EXPECT_EQ(logged(), "http://" + std::string(SiteHost) + "/\n");
  EXPECT_FALSE(form->get_visible());
}

}  // namespace
}  // namespace velnara::ui
