/*
 * Puts the program on the session bus as an MPRIS media player, so that desktop media keys and
 * panels can drive it and show the channel. Calls from the bus arrive in OnMethod, which picks one
 * of the stored hooks, and reads arrive in OnProperty, which asks Property for the value. In the
 * other direction the setters store a state and Changed broadcasts it, building the value through
 * the same Property, so that a read and a signal agree. The fields must therefore be updated
 * before Changed is called.
 */
#include "desktop/media_controls.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <utility>

#include "from_c.h"

namespace velnara::ui {
namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// What GDBus checks calls and reads against before they reach the handlers. Each property is
// read-only, which is why the handler table has no setter. A property added here needs a branch in
// Property, or reading it fails with the unknown-property error.
constexpr const char kInterfaces[] = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// The installed icon's file, as a URI; "" where the program is not installed.
std::string IconUri() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return "";
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, VELNARA_APP_ID, 64, GTK_ICON_LOOKUP_NO_SVG);
  if (info == nullptr) return "";
  std::string uri;
  // The name belongs to info, so the URI is built from it before info is released. An icon without
  // a file has no name and leaves the result empty.
  if (const char* file = gtk_icon_info_get_filename(info)) {
    if (char* text = g_filename_to_uri(file, nullptr, nullptr)) {
      uri = text;
      g_free(text);
    }
  }
  g_object_unref(info);
  return uri;
}

}  // namespace

std::string MediaControls::BusName() {
  // The process id keeps the names of two running copies apart: process 4321 asks for a name
  // ending in instance4321.
  return "org.mpris.MediaPlayer2.VelnaraTV.instance" + std::to_string(getpid());
}

MediaControls::MediaControls(GDBusConnection* bus, Hooks hooks, PlayHooks play_hooks)
    : hooks_(std::move(hooks)), play_hooks_(std::move(play_hooks)) {
  if (bus == nullptr) return;  // no session bus: no media controls
  node_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  if (node_ == nullptr) return;
  // A reference of its own, so the connection is still there when the destructor unregisters from
  // it. While bus_ is empty, Changed does nothing.
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  // One table serves both interfaces, so the handlers tell them apart by the interface name. The
  // registrations hold a bare this, so the object must stay at its address until they are removed.
  static const GDBusInterfaceVTable kVTable = {OnMethod, OnProperty, nullptr, {}};
  root_id_ =
      g_dbus_connection_register_object(bus, kPath, g_dbus_node_info_lookup_interface(node_, kRoot),
                                        &kVTable, this, nullptr, nullptr);
  player_id_ = g_dbus_connection_register_object(bus, kPath,
                                                 g_dbus_node_info_lookup_interface(node_, kPlayer),
                                                 &kVTable, this, nullptr, nullptr);
  // The name is requested after both interfaces are registered, so a client that reacts to the
  // name finds them in place.
  name_id_ = g_bus_own_name_on_connection(bus, BusName().c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
}

MediaControls::~MediaControls() {
  // The reverse of the constructor: the name goes first, then the objects that call back into this
  // one. The flush blocks until the queued messages are written out, in case the program is about
  // to end.
  if (name_id_ != 0) g_bus_unown_name(name_id_);
  if (bus_) {
    if (root_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), root_id_);
    if (player_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), player_id_);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

void MediaControls::OnMethod(GDBusConnection*, const char*, const char*, const char* interface,
                             const char* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer data) {
  auto* self = static_cast<MediaControls*>(data);
  const bool player = g_strcmp0(interface, kPlayer) == 0;
  // Stays null for a method with no branch below, such as Quit or Seek: the caller still gets an
  // empty reply and nothing happens.
  const std::function<void()>* hook = nullptr;
  if (player && g_strcmp0(method, "Next") == 0) hook = &self->hooks_.next;
  if (player && g_strcmp0(method, "Previous") == 0) hook = &self->hooks_.previous;
  if (player && g_strcmp0(method, "PlayPause") == 0) hook = &self->play_hooks_.play_pause;
  if (player && g_strcmp0(method, "Pause") == 0) hook = &self->play_hooks_.pause;
  if (player && g_strcmp0(method, "Play") == 0) hook = &self->play_hooks_.play;
  if (g_strcmp0(interface, kRoot) == 0 && g_strcmp0(method, "Raise") == 0) {
    hook = &self->hooks_.raise;
  }
  // Answered first: what the hooks do may take a moment, or show a box.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Stop, seek and the rest: a live channel has none of them. A channel the
  // list cannot open says so in the error box, as a click on its row does.
  if (hook != nullptr && *hook) FromC(*hook);
}

GVariant* MediaControls::OnProperty(GDBusConnection*, const char*, const char*,
                                    const char* interface, const char* name, GError** error,
                                    gpointer data) {
  GVariant* value = FromC<GVariant*>(
      nullptr, [&] { return static_cast<MediaControls*>(data)->Property(interface, name); });
  // GDBus needs the reason where there is no value.
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  }
  return value;
}

GVariant* MediaControls::Metadata() const {
  GVariantBuilder metadata;
  g_variant_builder_init(&metadata, G_VARIANT_TYPE_VARDICT);
  // With an empty name and id 0 the dictionary stays empty, meaning no current track. Either one
  // alone is enough to describe a channel: id 7 gives a track path ending in channel/7.
  if (!name_.empty() || id_ != 0) {
    const std::string track = "/org/velnara/VelnaraTV/channel/" + std::to_string(id_);
    g_variant_builder_add(&metadata, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(track.c_str()));
    // The channel's name as the list holds it, whatever its bytes: made valid.
    char* title = g_utf8_make_valid(name_.data(), static_cast<gssize>(name_.size()));
    // The variant copies the text, so title can be freed at once.
    g_variant_builder_add(&metadata, "{sv}", "xesam:title", g_variant_new_string(title));
    g_free(title);
    // Looked up when a channel is first described and kept until the program ends, an empty result
    // included. When it is empty, the artwork entry is left out.
    static const std::string icon = IconUri();
    if (!icon.empty()) {
      g_variant_builder_add(&metadata, "{sv}", "mpris:artUrl", g_variant_new_string(icon.c_str()));
    }
  }
  return g_variant_builder_end(&metadata);
}

// Returns a new floating value, which GDBus or the builder in Changed takes over, or null for an
// unknown name. An interface other than the root one is treated as the player.
GVariant* MediaControls::Property(const char* interface, const char* name) const {
  const std::string property = name;
  if (g_strcmp0(interface, kRoot) == 0) {
    if (property == "CanQuit" || property == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (property == "CanRaise") return g_variant_new_boolean(TRUE);
    if (property == "Identity") return g_variant_new_string(VELNARA_APP_NAME);
    if (property == "DesktopEntry") return g_variant_new_string(VELNARA_APP_ID);
    if (property == "SupportedUriSchemes" || property == "SupportedMimeTypes") {
      return g_variant_new_strv(nullptr, 0);
    }
    return nullptr;
  }
  if (property == "PlaybackStatus") return g_variant_new_string(PlaybackStatus());
  if (property == "Metadata") return Metadata();
  // Muting is the one volume change there is, so the value is either 0 or 1.
  if (property == "Volume") return g_variant_new_double(muted_ ? 0.0 : 1.0);
  if (property == "Rate" || property == "MinimumRate" || property == "MaximumRate") {
    return g_variant_new_double(1.0);
  }
  if (property == "Position") return g_variant_new_int64(0);
  // Constant whatever the state, so the setters have no change of these to announce.
  if (property == "CanGoNext" || property == "CanGoPrevious" || property == "CanControl" ||
      property == "CanPlay" || property == "CanPause") {
    return g_variant_new_boolean(TRUE);
  }
  if (property == "CanSeek") return g_variant_new_boolean(FALSE);
  return nullptr;
}

void MediaControls::Changed(const char* property) {
  if (!bus_) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  // The property must be one that Property knows for the player, as a null value cannot go into
  // the dictionary.
  g_variant_builder_add(&changed, "{sv}", property, Property(kPlayer, property));
  // No destination is given, so the signal reaches every subscriber. The new value travels with
  // it, so the list of invalidated properties stays empty.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayer, &changed, nullptr), nullptr);
}

void MediaControls::SetChannel(const std::string& name, long id) {
  name_ = name;
  id_ = id;
  // Sent even when name and id are unchanged, unlike the setters below.
  Changed("Metadata");
}

const char* MediaControls::PlaybackStatus() const {
  // Paused wins over playing_, so a paused channel reads "Paused" even when playing_ is false.
  if (paused_) return "Paused";
  return playing_ ? "Playing" : "Stopped";
}

void MediaControls::SetPlaying(bool playing) {
  if (playing == playing_) return;
  // The status is compared as well as the flag, since the flag can change unseen: while paused,
  // SetPlaying(false) leaves "Paused" and sends nothing. A later SetPaused(false) then announces
  // "Stopped".
  const std::string before = PlaybackStatus();
  playing_ = playing;
  if (before != PlaybackStatus()) Changed("PlaybackStatus");
}

void MediaControls::SetPaused(bool paused) {
  if (paused == paused_) return;
  const std::string before = PlaybackStatus();
  paused_ = paused;
  if (before != PlaybackStatus()) Changed("PlaybackStatus");
}

void MediaControls::SetMuted(bool muted) {
  if (muted == muted_) return;
  muted_ = muted;
  Changed("Volume");
}

}  // namespace velnara::ui
