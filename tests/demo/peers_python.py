#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry called from python3-dbus (libdbus through dbus-python).

Usage: peers_python.py REGISTRY
Starts a dbus-daemon of its own and the registry, checks replies as
dbus-python decodes them, and sends wrong signatures that the registry must
refuse with Qt D-Bus's error and survive.
"""
import sys

sys.dont_write_bytecode = True

import os
import subprocess
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from registryrig import IFACE, SERVICE, UNKNOWN_KEY, Bus, capability  # noqa: E402

import dbus  # noqa: E402
import dbus.lowlevel  # noqa: E402

UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod"
REGISTRY = None


class RegistryFromPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="capability-demo-python.")
        cls.bus_handle = Bus(os.path.join(cls.work.name, "bus"), "session")
        cls.address = cls.bus_handle.address
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=cls.address)
        cls.log = open(os.path.join(cls.work.name, "registry.log"), "a+")
        cls.registry = subprocess.Popen(
            [REGISTRY, "--state-dir", os.path.join(cls.work.name, "state")],
            env=env, stderr=cls.log)
        cls.bus = dbus.bus.BusConnection(cls.address)
        deadline = time.monotonic() + 10
        while not cls.bus.name_has_owner(SERVICE):
            if time.monotonic() > deadline or cls.registry.poll() is not None:
                cls.tearDownClass()
                raise RuntimeError("capability-registry did not take its name within 10 s")
            time.sleep(0.05)
        cls.proxy = dbus.Interface(cls.bus.get_object(SERVICE, "/registry"), IFACE)

    @classmethod
    def tearDownClass(cls):
        cls.registry.kill()
        cls.registry.wait()
        cls.bus_handle.close()
        cls.log.close()
        cls.work.cleanup()

    def setUp(self):
        for key in self.proxy.GetAll():
            self.proxy.Remove(key)

    def tearDown(self):
        self.assertIsNone(self.registry.poll(), "the registry died")

    def call_error(self, method, signature, *args):
        with self.assertRaises(dbus.exceptions.DBusException) as caught:
            self.bus.call_blocking(SERVICE, "/registry", IFACE, method, signature, args)
        return caught.exception

    def test_set_get_getall_remove(self):
        self.proxy.Set("camera", capability("camera", 2))
        self.proxy.Set("ключ \"q\"", capability("имя\n", -2147483648))
        self.proxy.Set("max", capability("", 2147483647))
        got = self.proxy.Get("camera")
        self.assertIsInstance(got, dbus.Struct)
        self.assertEqual([type(field) for field in got], [dbus.String, dbus.Int32])
        self.assertEqual(tuple(got), ("camera", 2))
        everything = self.proxy.GetAll()
        self.assertIsInstance(everything, dbus.Dictionary)
        self.assertEqual({k: tuple(v) for k, v in everything.items()},
                         {"camera": ("camera", 2), "ключ \"q\"": ("имя\n", -2147483648),
                          "max": ("", 2147483647)})
        self.proxy.Set("camera", capability("camera", 1))
        self.assertEqual(tuple(self.proxy.Get("camera")), ("camera", 1))
        self.assertIsNone(self.proxy.Remove("camera"))
        self.assertNotIn("camera", self.proxy.GetAll())

    def test_leading_byte_order_mark_is_dropped_by_qt_dbus(self):
        # Qt D-Bus decodes UTF-8 with QString::fromUtf8, which drops a leading
        # U+FEFF: such a key is the same key as the one without it.
        self.proxy.Set("\ufeffcam", capability("\ufeffname", 1))
        self.proxy.Set("cam", capability("plain", 2))
        self.assertEqual({k: tuple(v) for k, v in self.proxy.GetAll().items()},
                         {"cam": ("plain", 2)})
        self.proxy.Set("cam\ufeff", capability("\ufeffname", 1))
        self.assertEqual(tuple(self.proxy.Get("cam\ufeff")), ("name", 1))

    def test_changes_sent_at_once_on_a_new_connection_apply_in_order(self):
        # The registry learns who a new connection is from the bus while its
        # first calls wait; they must then be checked and applied in the
        # order sent, each against the state the ones before it made.
        bus = dbus.bus.BusConnection(self.address)
        try:
            for method, signature, *args in [
                    ("Set", "s(si)", "a", capability("one", 1)),
                    ("Remove", "s", "a"),
                    ("Set", "s(si)", "a", capability("two", 2)),
                    ("Set", "s(si)", "b", capability("b", 0)),
                    ("Remove", "s", "b")]:
                call = dbus.lowlevel.MethodCallMessage(SERVICE, "/registry", IFACE, method)
                call.append(*args, signature=signature)
                call.set_no_reply(True)
                bus.send_message(call)
            # Acknowledged once a save holding it, and all before it, is durable.
            bus.call_blocking(SERVICE, "/registry", IFACE, "Set", "s(si)",
                              ("last", capability("last", 0)))
        finally:
            bus.close()
        self.assertEqual({k: tuple(v) for k, v in self.proxy.GetAll().items()},
                         {"a": ("two", 2), "last": ("last", 0)})

    def test_unknown_key_errors(self):
        for method in ("Get", "Remove"):
            with self.subTest(method=method):
                error = self.call_error(method, "s", "absent")
                self.assertEqual(error.get_dbus_name(), UNKNOWN_KEY)
                self.assertIn('"absent"', error.get_dbus_message())

    def test_wrong_signatures_are_refused_and_survived(self):
        self.proxy.Set("camera", capability("camera", 2))
        rows = [
            ("set-struct-of-two-strings", "Set", "s(ss)", "camera", ("camera", "2")),
            ("set-flat-string-int", "Set", "si", "camera", 2),
            ("set-struct-in-variant", "Set", "sv", "camera",
             dbus.Struct(("camera", dbus.Int32(2)), signature="si", variant_level=1)),
            ("set-struct-with-int64", "Set", "s(sx)", "camera", ("camera", 2)),
            ("set-key-only", "Set", "s", "camera"),
            ("set-nothing", "Set", ""),
            ("set-map", "Set", "a{s(si)}", {"camera": ("camera", 2)}),
            ("get-int", "Get", "i", 5),
            ("remove-two-strings", "Remove", "ss", "camera", "camera"),
            ("getall-with-argument", "GetAll", "s", "x"),
        ]
        for name, method, signature, *args in rows:
            with self.subTest(name):
                error = self.call_error(method, signature, *args)
                self.assertEqual(error.get_dbus_name(), UNKNOWN_METHOD)
                self.assertIn(f"signature '{signature}'", error.get_dbus_message())
                self.assertIsNone(self.registry.poll(), "the registry died")
                self.assertEqual(tuple(self.proxy.Get("camera")), ("camera", 2))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REGISTRY = sys.argv.pop(1)
    unittest.main(verbosity=2)
