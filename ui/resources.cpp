#include "resources.h"

#include <string>

// The resource bundle compiled into the program (glib-compile-resources).
extern "C" void velnara_register_resource(void);

namespace velnara::ui {

void RegisterResources() {
  static const bool registered = [] {
    velnara_register_resource();
    return true;
  }();
  (void)registered;
}

std::vector<Glib::RefPtr<Gdk::Pixbuf>> ProgramIcons() {
  RegisterResources();
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> icons;
  for (const int size : {16, 32, 48, 64}) {
    icons.push_back(Gdk::Pixbuf::create_from_resource(std::string(kResourcePrefix) + "icon-" +
                                                      std::to_string(size) + ".png"));
  }
  return icons;
}

}  // namespace velnara::ui
