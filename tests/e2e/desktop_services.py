"""Stand-ins for the desktop's services that keep the screen on, on a session
bus: the desktop portal's Inhibit, GNOME's session manager and the
freedesktop screen saver, each named on the command line. Every call is
written to stdout as a JSON line: {"service", "method", "args", "sender",
"reply"}: the reply is an Inhibit's cookie or request path. A portal
request's Close is told with the request's path as its args. Prints {"ready": true} once every name is owned.

"watch" instead of a name stands in for nothing: the calls to the real
desktop portal's Inhibit (the one the bus starts) and to its requests' Close
are read off the bus as a monitor and told the same way, an Inhibit once
the portal has answered it.

Run by Debian's own interpreter (python3-gi), as the bus's user."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACES = {
    "screensaver": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", """
<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="s"/>
    <arg direction="out" type="u"/></method>
  <method name="UnInhibit"><arg direction="in" type="u"/></method>
</interface></node>"""),
    "gnome": ("org.gnome.SessionManager", "/org/gnome/SessionManager", """
<node><interface name="org.gnome.SessionManager">
  <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="u"/>
    <arg direction="in" type="s"/><arg direction="in" type="u"/>
    <arg direction="out" type="u"/></method>
  <method name="Uninhibit"><arg direction="in" type="u"/></method>
</interface></node>"""),
    "portal": ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", """
<node><interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="u"/>
    <arg direction="in" type="a{sv}"/><arg direction="out" type="o"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>"""),
}
REQUEST = Gio.DBusNodeInfo.new_for_xml("""
<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
</interface></node>""").interfaces[0]


def tell(**what):
    print(json.dumps(what), flush=True)


def plain(value):
    return value.unpack() if isinstance(value, GLib.Variant) else value


def watch():
    """Becomes a monitor of the session bus for the portal's calls (see
    above). A monitor may send nothing: every message it is shown is taken
    out of GDBus's hands before GDBus could answer it; only the bus's answer
    to BecomeMonitor goes on."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    monitor = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    asked = {}  # (caller, serial): the Inhibit call's arguments

    def seen(connection, message, incoming):
        if not incoming:
            return message
        kind = message.get_message_type()
        if (kind in (Gio.DBusMessageType.METHOD_RETURN, Gio.DBusMessageType.ERROR)
                and message.get_destination() == connection.get_unique_name()):
            return message  # the bus's answer to this connection's own call
        body = message.get_body()
        if kind == Gio.DBusMessageType.METHOD_CALL:
            if message.get_interface() == "org.freedesktop.portal.Inhibit" and \
                    message.get_member() == "Inhibit":
                asked[(message.get_sender(), message.get_serial())] = \
                    [plain(a) for a in body.unpack()]
            elif message.get_interface() == "org.freedesktop.portal.Request" and \
                    message.get_member() == "Close":
                tell(service="portal", method="Close", args=[message.get_path()],
                     sender=message.get_sender(), reply=None)
        elif kind == Gio.DBusMessageType.METHOD_RETURN:
            args = asked.pop((message.get_destination(), message.get_reply_serial()), None)
            if args is not None:
                tell(service="portal", method="Inhibit", args=args,
                     sender=message.get_destination(), reply=body.unpack()[0])
        return None

    # The filter first: the bus hands a monitor its messages as soon as it
    # has answered.
    monitor.add_filter(seen)
    rules = ["type='method_call',interface='org.freedesktop.portal.Inhibit',member='Inhibit'",
             "type='method_call',interface='org.freedesktop.portal.Request',member='Close'",
             "type='method_return'"]
    monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                      GLib.Variant("(asu)", (rules, 0)), None, Gio.DBusCallFlags.NONE, -1, None)
    tell(ready=True)
    GLib.MainLoop().run()


def main():
    if sys.argv[1:] == ["watch"]:
        watch()
        return
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    counter = [0]
    registrations = []

    def make_handler(service):
        def handle(connection, sender, path, interface, method, params, invocation):
            args = [plain(a) for a in params.unpack()]
            if method == "Close":
                args = [path]
            reply = None
            if method == "Inhibit":
                counter[0] += 1
                if service == "portal":
                    reply = f"/org/freedesktop/portal/desktop/request/x/{counter[0]}"
                    registrations.append(connection.register_object(
                        reply, REQUEST, make_handler("portal")[0], None, None))
                else:
                    reply = counter[0]
            tell(service=service, method=method, args=args, sender=sender, reply=reply)
            if reply is None:
                invocation.return_value(None)
            elif service == "portal":
                invocation.return_value(GLib.Variant("(o)", (reply,)))
            else:
                invocation.return_value(GLib.Variant("(u)", (reply,)))

        def get_property(connection, sender, path, interface, name):
            return GLib.Variant("u", 3)
        return handle, get_property

    owned = []
    for service in sys.argv[1:]:
        name, path, xml = INTERFACES[service]
        handle, get_property = make_handler(service)
        interface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(path, interface, handle, get_property, None)
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "RequestName",
                              GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, -1, None)
        owned.append(reply.unpack()[0] == 1)
    tell(ready=all(owned))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
