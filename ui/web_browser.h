// The embedded browser: a WebKitWebView that loads nothing until it is told
// to navigate, with the defaults of a program that stores nothing.
#pragma once

#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace velnara::ui {

// Owns one reference to a GObject.
template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

class WebBrowser {
 public:
  WebBrowser();
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  Gtk::Widget& widget() { return *widget_; }
  // The address of the page shown or being loaded; empty before the first.
  std::string Uri() const;

  // Starts loading `address` and returns at once. An address the browser
  // cannot take throws velnara::Error; the current page stays.
  void Navigate(const std::string& address);

 private:
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> view_;
  Gtk::Widget* widget_ = nullptr;  // the view's C++ wrapper, owned by the view
};

}  // namespace velnara::ui
