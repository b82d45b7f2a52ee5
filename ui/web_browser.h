// The embedded browser: a WebKitWebView that loads nothing until it is told
// to navigate, with the defaults of a program that stores nothing.
#pragma once

#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velnara::ui {

class WebBrowser {
 public:
  WebBrowser();
  ~WebBrowser();
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  Gtk::Widget& widget() { return *widget_; }
  WebKitWebView* view() { return view_; }

  // Starts loading `address` and returns at once. An address the browser
  // cannot take throws velnara::Error; the current page stays.
  void Navigate(const std::string& address);

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Gtk::Widget* widget_ = nullptr;
};

}  // namespace velnara::ui
