#!/usr/bin/python3
"""A StatusNotifier tray host for tests, on the session bus of the environment.

  sni.py watcher FILE      owns org.kde.StatusNotifierWatcher like a desktop panel and appends
                           the service of every item that registers to FILE (runs until killed),
                           and to FILE.ids the Id the item gave when asked at once, before the
                           watcher answers its registration (the earliest a tray can ask);
                           it also owns org.freedesktop.Notifications like a desktop's notice
                           daemon and appends each notice's "summary<TAB>body" to FILE.notes
  sni.py tooltip SERVICE   prints the item's tooltip title
  sni.py names SERVICE     prints the item's Id and Title, read at once as a tray host does
                           (GetAll), one a line, then the sizes of its pictures ("64x64 22x22")
  sni.py menu SERVICE      prints the item's menu, one line per entry: label, then "on"/"off"
                           for a check mark
  sni.py click SERVICE LABEL
                           clicks the menu entry with that label through com.canonical.dbusmenu
"""
import sys

import dbus
import dbus.service

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

INTROSPECTION = f"""<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="{PROPS}">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.out = out

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item may give its object path instead of a service name: then it is the sender's.
        name = sender + service if service.startswith("/") else service
        self.items.append(name)
        try:
            bus_name, path = item(name)
            ident = str(self.connection.get_object(bus_name, path).Get(ITEM, "Id", dbus_interface=PROPS))
        except dbus.DBusException as e:
            ident = "error: " + e.get_dbus_name()
        with open(self.out + ".ids", "a") as f:
            f.write(ident + "\n")
        with open(self.out, "a") as f:
            f.write(name + "\n")
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def props(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props()

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION


class Notifications(dbus.service.Object):
    IFACE = "org.freedesktop.Notifications"

    def __init__(self, bus, out):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.out = out
        self.count = 0

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        with open(self.out, "a") as f:
            f.write(f"{summary}\t{body}\n")
        self.count += 1
        return self.count

    @dbus.service.method(IFACE, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(IFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("sni.py", "tests", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u")
    def CloseNotification(self, ident):
        pass


def run_watcher(out):
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, out)
    notices = Notifications(bus, out + ".notes")
    names = [dbus.service.BusName(WATCHER, bus),  # owned while these references live
             dbus.service.BusName(Notifications.IFACE, bus)]
    GLib.MainLoop().run()
    del watcher, notices, names


def item(service):
    """(bus name, object path) of an item registered as SERVICE."""
    if "/" in service:
        name, path = service.split("/", 1)
        return name, "/" + path
    return service, "/StatusNotifierItem"


def item_property(bus, service, prop):
    name, path = item(service)
    return bus.get_object(name, path).Get(ITEM, prop, dbus_interface=PROPS)


def menu_entries(bus, service):
    name, _ = item(service)
    menu = bus.get_object(name, item_property(bus, service, "Menu"))
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    entries = []

    def walk(node):
        ident, props, children = node
        if "label" in props:
            entries.append((int(ident), str(props["label"]), props.get("toggle-type", ""),
                            int(props.get("toggle-state", 0)), bool(props.get("visible", True))))
        for child in children:
            walk(child)
    walk(layout)
    return menu, entries


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "watcher":
        run_watcher(args[0])
        return
    bus = dbus.SessionBus()
    if cmd == "tooltip":
        print(str(item_property(bus, args[0], "ToolTip")[2]))
    elif cmd == "names":
        name, path = item(args[0])
        props = bus.get_object(name, path).GetAll(ITEM, dbus_interface=PROPS)
        print(str(props["Id"]))
        print(str(props["Title"]))
        print(" ".join(f"{int(w)}x{int(h)}" for w, h, data in props["IconPixmap"] if len(data) == 4 * w * h))
    elif cmd == "menu":
        for _, label, toggle, state, visible in menu_entries(bus, args[0])[1]:
            if visible:
                print(label + ("\t" + ("on" if state == 1 else "off") if toggle else ""))
    elif cmd == "click":
        menu, entries = menu_entries(bus, args[0])
        ids = [ident for ident, label, _, _, visible in entries if label == args[1] and visible]
        if not ids:
            sys.exit(f"no menu entry {args[1]!r}")
        menu.Event(ids[0], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface=MENU)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
