// The one guard for every call from C into the program's C++: GDBus method
// calls, WebKit, GTK and ATK callbacks, raw GLib sources. An exception that
// reaches it goes to the default handler (the standard error box), exactly as
// one that leaves a gtkmm signal handler, and never through the C code, where
// it would end the program.
#pragma once

#include <glibmm/exceptionhandler.h>

#include <type_traits>
#include <utility>

namespace velnara::ui {

// Runs `body`; an exception from it goes to the default handler.
template <typename Body>
void FromC(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    Glib::exception_handlers_invoke();
  }
}

// Runs `body` and gives back its result; `on_error` where it threw, the
// exception gone to the default handler.
template <typename Result, typename Body>
Result FromC(Result on_error, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    Glib::exception_handlers_invoke();
    return on_error;
  }
}

}  // namespace velnara::ui
