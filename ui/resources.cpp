/*
 * Serves the compiled-in files from GIO's global resource registry; both readers register the
 * bundle themselves, so their callers need no set-up order.
 */
#include "resources.h"

#include <giomm/resource.h>

#include <string>

// The resource bundle compiled into the program (glib-compile-resources).
extern "C" void velnara_register_resource(void);

namespace velnara::ui {

void RegisterResources() {
  // The initializer of a local static runs once, even if threads race here.
  static const bool registered = [] {
    velnara_register_resource();
    return true;
  }();
  (void)registered;
}

std::string ResourceText(const std::string& name) {
  RegisterResources();
  const Glib::RefPtr<const Glib::Bytes> bytes =
      Gio::Resource::lookup_data_global(std::string(kResourcePrefix) + name);
  gsize size = 0;
  const auto* data = static_cast<const char*>(bytes->get_data(size));
  // Built from the length, so a NUL byte inside the resource does not cut the text short.
  return std::string(data, size);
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
