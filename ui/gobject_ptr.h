// Ownership of GObjects held by C++ objects.
#pragma once

#include <glib-object.h>

#include <memory>

namespace velnara::ui {

// Owns one reference to a GObject.
template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

}  // namespace velnara::ui
