# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""A python3-dbus caller of capability-registry that reads as a client with
a main loop does, for tests that make many calls on one connection.

The registry counts what it sends a caller's user until the caller's
connection answers an org.freedesktop.DBus.Peer.Ping sent after it, which
libdbus does only while it dispatches. A python3-dbus connection without a
main loop never dispatches: past the registry's credit it gets Busy. A
Reader's calls wait for their replies in a GLib main loop, which answers
the Pings meanwhile. Use it from one thread only: its loop is GLib's
default context.
"""
import dbus
import dbus.mainloop.glib
from gi.repository import GLib


class Reader:
    def __init__(self, address):
        self.bus = dbus.bus.BusConnection(address, mainloop=dbus.mainloop.glib.DBusGMainLoop())

    def proxy(self, service, path, interface):
        return ReaderProxy(self, self.bus.get_object(service, path, introspect=False), interface)

    def close(self):
        self.bus.close()


class ReaderProxy:
    def __init__(self, reader, target, interface):
        self._target = target
        self._interface = interface

    def __getattr__(self, member):
        method = self._target.get_dbus_method(member, self._interface)

        def call(*arguments, timeout=25):
            loop = GLib.MainLoop()
            outcome = {}

            def replied(*values):
                outcome["values"] = values
                loop.quit()

            def failed(error):
                outcome["error"] = error
                loop.quit()

            method(*arguments, reply_handler=replied, error_handler=failed, timeout=timeout)
            loop.run()
            if "error" in outcome:
                raise outcome["error"]
            values = outcome["values"]
            return values[0] if len(values) == 1 else (values if values else None)
        return call
