#!/usr/bin/python3
"""A NetworkManager for tests, on the bus of DBUS_SYSTEM_BUS_ADDRESS (a private one).

It owns org.freedesktop.NetworkManager and serves, at /org/freedesktop/NetworkManager, what a
program's network information reads of the real one: the properties State, Connectivity,
PrimaryConnection and Metered (Get, GetAll) and org.freedesktop.DBus.Properties'
PropertiesChanged when they change. It starts connected ("online") and prints "ready" once the
name is owned. Each line on standard input moves it: "online" (connected globally, full
connectivity) or "offline" (disconnected, no connectivity); it prints "moved <line>" after the
signal went out. It ends when standard input closes.

Uses Debian's python3-dbus and python3-gi (scripts/install-deps.sh).
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
# NMState and NMConnectivityState as NetworkManager's D-Bus API numbers them.
STATES = {
    "online": {"State": dbus.UInt32(70), "Connectivity": dbus.UInt32(4)},
    "offline": {"State": dbus.UInt32(20), "Connectivity": dbus.UInt32(1)},
}


class NetworkManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.props = {
            "PrimaryConnection": dbus.ObjectPath("/"),
            "Metered": dbus.UInt32(0),
            **STATES["online"],
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props if interface == NAME else {}, signature="sv")

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def move(self, word):
        changed = STATES[word]
        self.props.update(changed)
        self.PropertiesChanged(NAME, dbus.Dictionary(changed, signature="sv"), dbus.Array([], signature="s"))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager = NetworkManager(bus)
    keep = dbus.service.BusName(NAME, bus)  # noqa: F841 (the name is owned while it lives)
    loop = GLib.MainLoop()

    def on_line(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        word = line.strip()
        if word in STATES:
            manager.move(word)
            print("moved " + word, flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
