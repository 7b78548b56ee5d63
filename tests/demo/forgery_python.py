#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Forged signals of the registry's interface, on a private system bus with
the shipped policy, on dbus-daemon and on dbus-broker.

Usage: forgery_python.py REGISTRY

The registry runs as a throwaway user with --system. A subscriber that
matches only the interface, not the sender, listens; another throwaway user
sends Changed and Removed of the registry's interface, broadcast and to the
subscriber alone, one of them with an escape character in its key; then root
changes the registry for real. The subscriber must get the real Changed, from
the registry, and none of the forgeries. Needs root, for the users.
"""
import sys

sys.dont_write_bytecode = True

import ctypes
import json
import os
import subprocess
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from registryrig import IFACE, PATH, SERVICE, Failure, Rig, Users, capability  # noqa: E402

import dbus  # noqa: E402
import dbus.lowlevel  # noqa: E402
import dbus.mainloop.glib  # noqa: E402

REGISTRY = None
BUS_NAME, BUS_PATH = "org.freedesktop.DBus", "/org/freedesktop/DBus"
LIMIT = 10.0


# The forger's process, run from this text so that its user needs to read no
# file of the tree: the signals, and then one round trip to the bus, after
# which the bus has dealt with every one of them.
FORGER = """
import json, sys
import dbus, dbus.lowlevel
address, subscriber, path, interface = sys.argv[1:]
bus = dbus.bus.BusConnection(address)
sent = 0
for destination in (None, subscriber):
    for member, signature, args in (
            ("Changed", "s(si)", ("forged", ("forged", 0))),
            ("Changed", "s(si)", ("\\x1b[2Jforged", ("\\x1b[31mforged", 1))),
            ("Removed", "s", ("real",))):
        signal = dbus.lowlevel.SignalMessage(path, interface, member)
        if destination:
            signal.set_destination(destination)
        signal.append(*args, signature=signature)
        bus.send_message(signal)
        sent += 1
bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetId", "", (), timeout=10)
print(json.dumps({"sent": sent}))
"""


class ForgedSignals(unittest.TestCase):
    def run_bus(self, kind):
        users = Users("regsig")
        rig = None
        try:
            owner = users.user("owner")
            forger = users.user("forger")
            writers = users.group("writers")
            rig = Rig(REGISTRY, kind, label=f"forgery-{kind}", owner=owner, writers=writers)
            rig.start_registry()
            registry_name = rig.bus.get_name_owner(SERVICE)

            glib = ctypes.CDLL("libglib-2.0.so.0")
            glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]
            subscriber = dbus.bus.BusConnection(
                rig.address, mainloop=dbus.mainloop.glib.DBusGMainLoop())
            heard = []
            subscriber.add_signal_receiver(
                lambda *args, **where: heard.append((where["member"], where["sender"],
                                                     [str(a) if isinstance(a, str) else
                                                      tuple(a) for a in args])),
                dbus_interface=IFACE, member_keyword="member", sender_keyword="sender")
            # The match rule is in place once a later call on the same
            # connection is answered.
            subscriber.call_blocking(BUS_NAME, BUS_PATH, BUS_NAME, "GetId", "", ())

            done = subprocess.run(
                Users.as_user(forger) + ["/usr/bin/python3", "-c", FORGER, rig.address,
                                         subscriber.get_unique_name(), PATH, IFACE],
                env=rig.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 0, f"the forger failed: {done.stderr}")
            self.assertEqual(json.loads(done.stdout)["sent"], 6)

            rig.proxy().Set("real", capability("real", 2))
            deadline = time.monotonic() + LIMIT
            while not any(member == "Changed" and args[0] == "real"
                          for member, _, args in heard):
                if time.monotonic() > deadline:
                    raise Failure(f"the registry's Changed did not arrive within {LIMIT} s "
                                  f"({kind}); heard: {heard!r}")
                glib.g_main_context_iteration(None, 0) or time.sleep(0.01)
            # The bus had dealt with the forgeries before the Set was sent,
            # so any it let through would have come first.
            self.assertEqual(heard, [("Changed", registry_name, ["real", ("real", 2)])],
                             f"the subscriber heard more than the registry ({kind})")
            subscriber.close()
            self.assertTrue(rig.registry_alive(), rig.log())
        finally:
            if rig is not None:
                rig.close()
            users.close()

    def test_dbus_daemon(self):
        self.run_bus("system")

    def test_dbus_broker(self):
        self.run_bus("broker")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    REGISTRY = sys.argv.pop(1)
    unittest.main(verbosity=2)
