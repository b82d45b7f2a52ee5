// What the viewer is told over the player page: why a page is not there
// (notices), short hints, the channel's banner in full screen, the number
// being typed and a lasting mark while the sound is off. All plain text,
// never markup.
#pragma once

#include <gio/gio.h>
#include <gtkmm.h>

#include <functional>
#include <string>

#include "browser/page_end.h"

namespace velnara::ui {

// The notice for a channel whose page ended and is loaded again by itself:
// `channel` as the banner names it (already bounded), `why` it ended,
// `seconds` the time left before it is loaded again. Plain text.
std::string PageEndNotice(const std::string& channel, PageEnd why, unsigned seconds);
// The notice for a page ended for what it made the program's own process
// hold: not tried again by itself (it would only do it again).
std::string ProgramMemoryNotice(const std::string& channel);

// What went wrong with a load, in the viewer's words.
std::string LoadFailureReason(const GError* error);
// The same for a page whose own request was refused: it held all the
// connections or name lookups a page may have at once.
std::string OverBudgetReason();

// The notice for a channel whose page could not be loaded: `channel` as the
// banner names it (already bounded), `reason` what went wrong, `seconds` the
// time left before it is tried again.
std::string LoadFailureNotice(const std::string& channel, const std::string& reason,
                              unsigned seconds);

// The notice for a channel whose picture stopped by itself (its stream no
// longer comes), or `never_started`: `channel` as for LoadFailureNotice,
// `seconds` the time left before its page is loaded again.
std::string StoppedNotice(const std::string& channel, bool never_started, unsigned seconds);

// The notice for a channel whose picture is slow to come: its stream is
// starting (or being waited for).
std::string StartingNotice(const std::string& channel);

// `text` cut to `chars` characters, with an ellipsis when something was cut.
std::string Bounded(const std::string& text, long chars);

// The size of the texts over the picture in full screen, for a view `height`
// logical pixels high: grown with the screen, as a TV's on-screen texts are,
// and never smaller than in the window.
struct FullScreenTextSize {
  int message_px;  // font size of the notices and hints
  int banner_px;   // of the banner and the number being typed
  int padding_px;  // around each text
  int margin_px;   // between the texts and the screen's edges
};
FullScreenTextSize FullScreenTextSizeFor(int height);

class BrowserNotices {
 public:
  // The notices lie over `overlay`'s child and let the pointer through.
  explicit BrowserNotices(Gtk::Overlay& overlay);
  ~BrowserNotices();
  BrowserNotices(const BrowserNotices&) = delete;
  BrowserNotices& operator=(const BrowserNotices&) = delete;

  // Why no page is there, until hidden.
  void ShowNotice(const std::string& text);
  void HideNotice();
  std::string notice() const { return notice_.get_visible() ? notice_.get_text() : ""; }
  // A short notice for a few seconds.
  void ShowHint(const std::string& text);
  // The channel's name over the picture for a few seconds.
  void ShowBanner(const std::string& text);
  std::string banner() const { return banner_.get_visible() ? banner_.get_text() : ""; }
  // What is being typed (a channel number), until hidden.
  void ShowTyped(const std::string& text);
  void HideTyped();
  // A small mark in a corner while the sound is off, gone once it is back:
  // the hint that said so lasts a few seconds only.
  void SetSoundOff(bool off);
  bool sound_off() const { return sound_off_.get_visible(); }
  // The view hidden under a dark cover (true), the notices over it, or
  // shown again: a page whose web process ended leaves its last picture in
  // the view until another page is drawn.
  void SetCovered(bool covered);
  bool covered() const { return cover_.get_parent() != nullptr; }
  // The banner and the hint go (full screen ended: they spoke of it).
  void HideHintAndBanner();
  // In full screen the texts grow with the view's height (see
  // FullScreenTextSizeFor); in the window they are the skin's.
  void SetFullScreen(bool on);

  // Told of each text as it is shown (the end-to-end test build logs them,
  // since a test cannot read them off the screen).
  using Observer = std::function<void(const std::string& text)>;
  static void SetObserver(Observer observer);

 private:
  void ShowFor(Gtk::Label& label, const std::string& text, sigc::connection& timeout);
  void SizeForHeight(int height);

  Gtk::Overlay& overlay_;
  Glib::RefPtr<Gtk::CssProvider> full_screen_style_ = Gtk::CssProvider::create();
  bool full_screen_ = false;
  int sized_for_height_ = 0;
  sigc::connection resized_;

  Gtk::DrawingArea cover_;
  Gtk::Box messages_;  // the notice and the hint, one above the other
  Gtk::Label notice_;
  Gtk::Label hint_;
  Gtk::Label banner_;
  Gtk::Label typed_;
  Gtk::Label sound_off_;
  sigc::connection hint_timeout_;
  sigc::connection banner_timeout_;
};

}  // namespace velnara::ui
