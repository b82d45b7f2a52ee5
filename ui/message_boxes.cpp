#include "message_boxes.h"

#include <gtkmm.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "error.h"
#include "text_codec.h"
#include "translation.h"
#include "visible_text.h"

namespace velnara::ui {
namespace {

BoxRecorder& Recorder() {
  static BoxRecorder recorder;
  return recorder;
}

BoxRecorder& Observer() {
  static BoxRecorder observer;
  return observer;
}

// The most of a text a dialog shows: a message can carry a whole entry of
// list.txt, which has no length limit, and laying out one unbroken word takes
// time that grows with the square of its length (about 0.2 s for 1 KiB).
constexpr size_t kMaxShownBytes = 1024;

// A label's text is a C string: show a NUL byte as the visible U+2400
// instead of cutting the text at it; a text too long to read is cut short.
std::string Displayable(std::string_view text) {
  const size_t shown = Utf8PrefixLength(text, kMaxShownBytes);
  const std::string out = VisibleText(text.substr(0, shown), shown < text.size());
  return Glib::ustring(out).validate() ? out : Glib::ustring(out).make_valid().raw();
}

// Long words (a number of thousands of digits) wrap too, so that the
// dialog fits on the screen.
void WrapAnywhere(Gtk::MessageDialog& dialog) {
  std::vector<Gtk::Widget*> todo{dialog.get_message_area()};
  while (!todo.empty()) {
    Gtk::Widget* widget = todo.back();
    todo.pop_back();
    if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
      label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      label->set_max_width_chars(80);
    } else if (auto* box = dynamic_cast<Gtk::Container*>(widget)) {
      for (Gtk::Widget* child : box->get_children()) todo.push_back(child);
    }
  }
}

// The application's window on the screen, which a dialog belongs to; none
// while the program starts (the boxes of the create and show handlers come
// before the main window is mapped, and are centred on the screen).
Gtk::Window* DialogParent() {
  auto app = Glib::RefPtr<Gtk::Application>::cast_dynamic(Gio::Application::get_default());
  if (!app) return nullptr;
  for (Gtk::Window* window : app->get_windows()) {
    if (window->get_mapped()) return window;
  }
  return nullptr;
}

void Show(BoxKind kind, std::string_view text) {
  const std::string shown = Displayable(text);
  if (Observer()) Observer()(kind, ApplicationTitle(), shown);
  if (Recorder()) {
    Recorder()(kind, ApplicationTitle(), shown);
    return;
  }
  Gtk::MessageDialog dialog(shown, /*use_markup=*/false,
                            kind == BoxKind::kError ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_OTHER,
                            Gtk::BUTTONS_OK, /*modal=*/true);
  dialog.set_title(ApplicationTitle());
  if (Gtk::Window* parent = DialogParent()) {
    dialog.set_transient_for(*parent);
    dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  } else {
    dialog.set_position(Gtk::WIN_POS_CENTER);
  }
  WrapAnywhere(dialog);
  dialog.run();
}

}  // namespace

std::string ApplicationTitleFor(std::string_view executable_path) {
  std::string name = std::filesystem::path(executable_path).filename().string();
  name = name.substr(0, name.find('.'));
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  }
  return name;
}

const std::string& ApplicationTitle() {
  static const std::string title = [] {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return ApplicationTitleFor(n > 0 ? std::string_view(path, static_cast<size_t>(n))
                                     : std::string_view(g_get_prgname() ? g_get_prgname() : ""));
  }();
  return title;
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

void ShowErrorBox(std::string_view message) { Show(BoxKind::kError, ErrorBoxText(message)); }

void ShowMessage(std::string_view text) { Show(BoxKind::kMessage, text); }

void SetBoxRecorder(BoxRecorder recorder) { Recorder() = std::move(recorder); }

void SetBoxObserver(BoxRecorder observer) { Observer() = std::move(observer); }

void ShowCurrentException() {
  try {
    throw;
  } catch (const velnara::Error& e) {
    ShowErrorBox(e.message());
  } catch (const Glib::Error& e) {
    ShowErrorBox(e.what().raw());
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox(Tr("Unknown error"));
  }
}

void InstallDefaultExceptionHandler() { Glib::add_exception_handler(&ShowCurrentException); }

}  // namespace velnara::ui
