/*
 * Composes the translated sentences a viewer reads when a player page fails, stops or is slow, and
 * shows them as plain-text labels over the page. The free functions only build strings; a
 * BrowserNotices object puts a string into one of its labels, and hides it on request or by a
 * timer. Each text shown also goes to one observer shared by the whole program. The cover and the
 * sound mark are in the overlay only while they are needed, so their presence there is itself the
 * state that is asked for. In full screen, a style sheet rebuilt from the view's height sets the
 * text sizes.
 */
#include "browser/notices.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "accessible_role.h"
#include "translation.h"

namespace velnara::ui {
namespace {

// Made on first use and returned by reference: SetObserver assigns through it, and one observer
// serves all BrowserNotices objects.
BrowserNotices::Observer& TheObserver() {
  static BrowserNotices::Observer observer;
  return observer;
}

// Calling an empty std::function throws, so with no observer set the text is simply not passed on.
void Tell(const std::string& text) {
  if (TheObserver()) TheObserver()(text);
}

std::string ChannelOrDefault(const std::string& channel) {
  return channel.empty() ? std::string(Tr("The channel")) : channel;
}

// When the page is tried again, and that the viewer need not wait.
std::string TryingAgain(unsigned seconds) {
  // The count is used twice: as a number to choose the singular or plural sentence, and as text to
  // fill its placeholder.
  return Fill(TrN("Trying again in {} second.", "Trying again in {} seconds.", seconds),
              {std::to_string(seconds)}) +
         " " + Tr("Select the channel again to try now.");
}

}  // namespace

std::string LoadFailureReason(const GError* error) {
  if (error == nullptr) return Tr("it could not be loaded");
  // Error codes are unique only within their domain, so the domain is compared first. An I/O error
  // without a case here leaves the switch, matches none of the later domains and ends with the
  // error's own message.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return Tr("the player's server refused the connection");
      case G_IO_ERROR_HOST_NOT_FOUND: return Tr("the player's server was not found");
      case G_IO_ERROR_TIMED_OUT: return Tr("the player's server did not answer in time");
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return Tr("the network cannot reach the player's server");
      case G_IO_ERROR_CONNECTION_CLOSED: return Tr("the player's server closed the connection");
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return Tr("it is on the viewer's own network, which a public page may not reach");
      default: break;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return Tr("the player's server was not found");
  if (error->domain == WEBKIT_POLICY_ERROR)
    return Tr("the player's server sent something that is not a page");
  // Only this one code of the network domain gets a sentence of its own; the others fall through
  // to WebKit's message.
  if (error->domain == WEBKIT_NETWORK_ERROR &&
      error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) {
    return Tr("its address is not one the browser can load");
  }
  // WebKit's own sentence, as plain text.
  return error->message != nullptr && *error->message != '\0' ? error->message
                                                              : Tr("it could not be loaded");
}

std::string OverBudgetReason() {
  return Tr("the player page asked for more connections at once than it may");
}

std::string ProgramMemoryNotice(const std::string& channel) {
  return Fill(Tr("{}: the player page stopped: it made the program itself use too much memory."),
              {ChannelOrDefault(channel)}) +
         " " + Tr("Select the channel again to try it once more.");
}

std::string PageEndNotice(const std::string& channel, PageEnd why, unsigned seconds) {
  std::string what;
  // There is no default: a PageEnd value added without a case here would leave the reason empty in
  // the middle of the sentence.
  switch (why) {
    case PageEnd::kCrashed: what = Tr("its web process crashed"); break;
    case PageEnd::kMemory: what = Tr("it used too much memory"); break;
    case PageEnd::kProcessor: what = Tr("it kept the processor busy"); break;
    case PageEnd::kUnresponsive: what = Tr("it did not respond"); break;
  }
  // Untranslated, "News" with kMemory and 5 seconds gives "News: the player page stopped: it used
  // too much memory. Trying again in 5 seconds. Select the channel again to try now."
  return Fill(Tr("{}: the player page stopped: {}."), {ChannelOrDefault(channel), what}) + " " +
         TryingAgain(seconds);
}

std::string LoadFailureNotice(const std::string& channel, const std::string& reason,
                              unsigned seconds) {
  return Fill(Tr("{}: the player page could not be loaded: {}."),
              {ChannelOrDefault(channel), reason}) +
         " " + TryingAgain(seconds);
}

std::string StoppedNotice(const std::string& channel, bool never_started, unsigned seconds) {
  return Fill(never_started ? Tr("{}: the picture did not start.") : Tr("{}: the picture stopped."),
              {ChannelOrDefault(channel)}) +
         " " + TryingAgain(seconds);
}

std::string StartingNotice(const std::string& channel) {
  return Fill(Tr("{}: the channel is starting…"), {ChannelOrDefault(channel)});
}

std::string Bounded(const std::string& text, long chars) {
  // GLib's character functions need valid UTF-8, so text that is not valid comes back whole,
  // whatever its length. The limit counts characters, not bytes.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) <= chars) {
    return text;
  }
  // Steps over whole characters, so no multi-byte one is split: "Señal" cut to 3 ends after 4
  // bytes and gives "Señ…". The ellipsis comes on top of the limit.
  const char* end = g_utf8_offset_to_pointer(text.data(), chars);
  return std::string(text.data(), end) + "\u2026";
}

FullScreenTextSize FullScreenTextSizeFor(int height) {
  // About the size of a native player's on-screen texts: at 1080 lines a
  // hint's letters stand about 32 pixels high, the banner's about 45.
  const auto part = [height](double share, int least) {
    return std::max(least, static_cast<int>(height * share + 0.5));
  };
  // In the order of the struct's fields. A height of 1080 gives 45, 65, 12 and 32; at 720 the
  // shares give 30 and 43, while padding (8) and margin (22) are raised to their least values, 10
  // and 32.
  return {part(0.042, 15), part(0.06, 22), part(0.011, 10), part(0.03, 32)};
}

BrowserNotices::BrowserNotices(Gtk::Overlay& overlay) : overlay_(overlay) {
  // Plain text, never markup, letting the pointer through.
  for (Gtk::Label* label : {&notice_, &hint_, &banner_, &typed_, &sound_off_}) {
    label->set_line_wrap(true);
    label->set_max_width_chars(60);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_halign(Gtk::ALIGN_CENTER);
    // A show_all() on the window would otherwise bring up labels that have nothing to say.
    label->set_no_show_all(true);
    // Said by a screen reader when they appear.
    SetAccessibleRole(*label, ATK_ROLE_NOTIFICATION);
  }
  // Notices and hints stand in one place, at the top, a hint under a notice
  // when both show.
  messages_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  messages_.set_spacing(8);
  messages_.set_halign(Gtk::ALIGN_CENTER);
  messages_.set_valign(Gtk::ALIGN_START);
  messages_.get_style_context()->add_class("browser-messages");
  messages_.pack_start(notice_, Gtk::PACK_SHRINK);
  messages_.pack_start(hint_, Gtk::PACK_SHRINK);
  // Dark as the view between pages.
  cover_.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cairo) {
    cairo->set_source_rgb(0, 0, 0);
    cairo->paint();
    return true;
  });
  // Pass-through is a property of the child's place in the overlay, so it is set after adding. The
  // cover and the sound mark are missing here because they are added, and given it anew, each time
  // they are needed.
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&messages_, &banner_, &typed_}) {
    overlay.add_overlay(*widget);
    overlay.set_overlay_pass_through(*widget, true);
  }
  messages_.show();
  notice_.get_style_context()->add_class("browser-notice");
  hint_.get_style_context()->add_class("browser-notice");
  banner_.get_style_context()->add_class("browser-banner");
  banner_.set_halign(Gtk::ALIGN_START);
  banner_.set_valign(Gtk::ALIGN_END);
  banner_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Undoes the wrapping set for all labels above: the banner keeps to one line, and a long name
  // ends in an ellipsis.
  banner_.set_line_wrap(false);
  typed_.get_style_context()->add_class("browser-typed");
  typed_.set_halign(Gtk::ALIGN_END);
  typed_.set_valign(Gtk::ALIGN_START);
  // The corner no other text takes, away from the picture's middle: the
  // notices and hints stand at the top, the typed number at the top right,
  // the banner at the bottom left.
  sound_off_.get_style_context()->add_class("browser-mark");
  sound_off_.set_halign(Gtk::ALIGN_END);
  sound_off_.set_valign(Gtk::ALIGN_END);
  sound_off_.set_line_wrap(false);
  sound_off_.set_text(Tr("Sound off"));
  // Over the skin's sizes, for these texts only.
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&messages_, &notice_, &hint_,
                                                                 &banner_, &typed_, &sound_off_}) {
    // A provider added to a widget's style context does not reach its children, so the labels are
    // listed beside the box that holds two of them.
    widget->get_style_context()->add_provider(full_screen_style_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
}

BrowserNotices::~BrowserNotices() {
  // The overlay and the main loop can outlive this object, and the handlers hold references to it
  // or its labels; left connected, they would run on destroyed members.
  resized_.disconnect();
  hint_timeout_.disconnect();
  banner_timeout_.disconnect();
}

void BrowserNotices::SetObserver(Observer observer) { TheObserver() = std::move(observer); }

void BrowserNotices::ShowNotice(const std::string& text) {
  Tell(text);
  notice_.set_text(text);
  notice_.show();
}

void BrowserNotices::HideNotice() { notice_.hide(); }

void BrowserNotices::SetCovered(bool covered) {
  // Adding a widget that already has a parent, or removing one that has none, is an error in GTK;
  // this check rules out both.
  if (covered == this->covered()) return;
  // Over the view only while it covers it, under every text (overlays are
  // drawn in their order): a screen reader finds nothing of it otherwise.
  if (covered) {
    overlay_.add_overlay(cover_);
    overlay_.reorder_overlay(cover_, 0);
    overlay_.set_overlay_pass_through(cover_, true);
    cover_.show();
  } else {
    cover_.hide();
    // Gtk::Bin's own remove() takes no widget and hides the container's, hence the cast. The cover
    // is a member and can be added again later.
    static_cast<Gtk::Container&>(overlay_).remove(cover_);
  }
}

void BrowserNotices::ShowFor(Gtk::Label& label, const std::string& text,
                             sigc::connection& timeout) {
  Tell(text);
  label.set_text(text);
  label.show();
  // Without this, an earlier text's timer would cut the new one short: with texts at 0 and 2
  // seconds, the second would go at 3 instead of 5.
  timeout.disconnect();
  timeout = Glib::signal_timeout().connect(
      [&label] {
        label.hide();
        // Returning false ends the timer after one run.
        return false;
      },
      3000);
}

void BrowserNotices::ShowHint(const std::string& text) { ShowFor(hint_, text, hint_timeout_); }

void BrowserNotices::ShowBanner(const std::string& text) {
  ShowFor(banner_, text, banner_timeout_);
}

void BrowserNotices::ShowTyped(const std::string& text) {
  Tell(text);
  typed_.set_text(text);
  typed_.show();
}

void BrowserNotices::HideTyped() { typed_.hide(); }

void BrowserNotices::SetSoundOff(bool off) {
  // The label's visibility is the only record of the state, so a repeated call neither adds the
  // mark twice nor tells the observer again.
  if (off == sound_off_.get_visible()) return;
  // Over the page only while the sound is off: a screen reader finds it
  // there then, and nothing of it otherwise.
  if (off) {
    Tell(sound_off_.get_text());
    overlay_.add_overlay(sound_off_);
    overlay_.set_overlay_pass_through(sound_off_, true);
    sound_off_.show();
  } else {
    sound_off_.hide();
    static_cast<Gtk::Container&>(overlay_).remove(sound_off_);
  }
}

void BrowserNotices::SetFullScreen(bool on) {
  if (on == full_screen_) return;
  full_screen_ = on;
  resized_.disconnect();
  // Forgets the last height, so that going full screen again at the same height still writes the
  // sizes.
  sized_for_height_ = 0;
  if (!on) {
    full_screen_style_->load_from_data("");
    return;
  }
  // The view takes the screen's size a moment after the window is made
  // full screen: the texts follow each size it gets.
  SizeForHeight(overlay_.get_allocated_height());
  resized_ = overlay_.signal_size_allocate().connect(
      [this](Gtk::Allocation& allocation) { SizeForHeight(allocation.get_height()); });
}

void BrowserNotices::SizeForHeight(int height) {
  // A view not yet laid out reports a height of 1 or less, which says nothing about the screen. An
  // unchanged height is skipped because new styles can themselves cause another size allocation,
  // which would lead back here.
  if (height <= 1 || height == sized_for_height_) return;
  sized_for_height_ = height;
  const FullScreenTextSize size = FullScreenTextSizeFor(height);
  const std::string px = "px;";
  // Loading replaces the provider's whole content, so every rule is written each time. The class
  // names must match those given in the constructor.
  full_screen_style_->load_from_data(
      "label.browser-notice { font-size: " + std::to_string(size.message_px) + px +
      " padding: " + std::to_string(size.padding_px) + px + " }\n" +
      "label.browser-banner, label.browser-typed { font-size: " + std::to_string(size.banner_px) +
      px + " padding: " + std::to_string(size.padding_px) + px +
      " margin: " + std::to_string(size.margin_px) + px + " }\n" +
      "label.browser-mark { font-size: " + std::to_string(size.message_px) + px +
      " padding: " + std::to_string(size.padding_px) + px +
      " margin: " + std::to_string(size.margin_px) + px + " }\n" +
      "box.browser-messages { margin-top: " + std::to_string(size.margin_px) + px + " }\n");
}

void BrowserNotices::HideHintAndBanner() {
  // The timers go with their labels; the notice, the typed number and the sound mark stay as they
  // are.
  hint_timeout_.disconnect();
  banner_timeout_.disconnect();
  hint_.hide();
  banner_.hide();
}

}  // namespace velnara::ui
