#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry's limits, from python3-dbus on a private bus.

Usage: limits_python.py REGISTRY
A key of more than 4096 bytes of UTF-8, a name of more than 65536, and a
registry of more than 16 MiB (keys and names in UTF-8, 32 bytes an entry) are
refused with TooLarge and change nothing, and so is a state file of more than
32 MiB, where a control character takes 6 bytes; a state file beyond the
first three stops the start with exit code 5 and is left as it is, and one
beyond the last, as an older registry wrote it, is served; a call far beyond
them, up to what D-Bus carries at all, leaves the registry answering
everyone else; and so does a caller's first change beyond them, refused at
once.
"""
import sys

sys.dont_write_bytecode = True

import os
import subprocess
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig  # noqa: E402
from registryrig import (IFACE, LIMITS, MAX_KEY, MAX_NAME, MAX_STATE, PER_ENTRY,  # noqa: E402
                         SERVICE, TOO_LARGE, UNKNOWN_KEY, Bus, capability, map_text)

from reader import Reader  # noqa: E402

import dbus  # noqa: E402

REGISTRY = None


def full_entries(extra=0):
    """256 entries that take exactly the whole registry's limit, plus extra bytes."""
    length = MAX_STATE // 256 - PER_ENTRY - 4
    entries = [(f"k{i:03d}", "n" * length, 1) for i in range(256)]
    entries[-1] = (entries[-1][0], "n" * (length + extra), 1)
    return entries


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="capability-demo-limits.")
        cls.bus_handle = Bus(os.path.join(cls.work.name, "bus"), "session")
        cls.address = cls.bus_handle.address
        cls.bus = dbus.bus.BusConnection(cls.address)
        cls.registry = None
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        cls.stop()
        cls.bus_handle.close()
        cls.work.cleanup()

    @classmethod
    def stop(cls):
        if cls.registry is not None:
            cls.registry.kill()
            cls.registry.wait()
            cls.registry = None
            cls.log.close()
            deadline = time.monotonic() + 5
            while cls.bus.name_has_owner(SERVICE) and time.monotonic() < deadline:
                time.sleep(0.02)

    def start(self, state_text=None):
        """A registry on a fresh state directory, seeded with state_text."""
        self.stop()
        Limits.runs += 1
        self.state_dir = os.path.join(self.work.name, f"state{self.runs}")
        self.state_file = os.path.join(self.state_dir, "state.json")
        os.makedirs(self.state_dir)
        if state_text is not None:
            with open(self.state_file, "w", encoding="utf-8") as f:
                f.write(state_text)
        # Appended to: the registry writes at the end whatever this
        # process's reads, through the same open file, have moved.
        Limits.log = open(os.path.join(self.state_dir, "..", f"registry{self.runs}.log"), "a+")
        Limits.registry = subprocess.Popen(
            [REGISTRY, "--state-dir", self.state_dir, "--address", self.address],
            stderr=self.log)
        # Until this registry owns the name: the one before may still own it
        # for a moment after it was killed.
        deadline = time.monotonic() + 20
        while registryrig.name_owner_pid(self.bus) != self.registry.pid:
            if time.monotonic() > deadline or self.registry.poll() is not None:
                self.log.seek(0)
                raise RuntimeError("capability-registry did not take its name: " + self.log.read())
            time.sleep(0.02)
        # One connection for many calls, big replies among them: it must
        # answer the registry's Pings, as a client with a main loop does.
        self.reader = Reader(self.address)
        self.proxy = self.reader.proxy(SERVICE, "/registry", IFACE)

    def tearDown(self):
        if self.registry is not None:
            self.assertIsNone(self.registry.poll(), "the registry died")
            self.log.seek(0)
            self.assertNotIn("QSocketNotifier", self.log.read())

    def wait_for_log(self, text, limit=20):
        """Until the registry's log holds TEXT: the registry may write a line
        after it took its name, and writes a long one in more than one go."""
        deadline = time.monotonic() + limit
        while True:
            self.log.seek(0)
            log = self.log.read()
            if text in log:
                return
            if time.monotonic() > deadline or self.registry.poll() is not None:
                self.fail(f"the registry's log does not say {text!r} after {limit} s: {log}")
            time.sleep(0.05)

    def snapshot(self):
        everything = {str(k): tuple(v) for k, v in self.proxy.GetAll(timeout=30).items()}
        with open(self.state_file, "rb") as f:
            return everything, f.read()

    def assert_refused(self, key, name, limit):
        before = self.snapshot()
        with self.assertRaises(dbus.exceptions.DBusException) as caught:
            self.proxy.Set(key, capability(name, 1), timeout=60)
        self.assertEqual(caught.exception.get_dbus_name(), TOO_LARGE)
        self.assertIn(f"the limit is {limit} bytes", caught.exception.get_dbus_message())
        self.assertEqual(self.snapshot(), before, "a refused Set changed something")

    def test_key_and_name_limits_count_utf8_bytes(self):
        self.start()
        self.proxy.Set("seed", capability("seed", 0))
        # Each row: label, key, name, the limit it breaks or None.
        rows = [
            ("key-at-limit", "k" * MAX_KEY, "n", None),
            ("key-one-byte-over", "k" * (MAX_KEY + 1), "n", MAX_KEY),
            ("key-two-byte-characters-at-limit", "é" * (MAX_KEY // 2), "n", None),
            ("key-two-byte-characters-over", "é" * (MAX_KEY // 2) + "k", "n", MAX_KEY),
            ("key-astral-characters-over", "😀" * (MAX_KEY // 4) + "k", "n", MAX_KEY),
            ("name-at-limit", "name", "n" * MAX_NAME, None),
            ("name-one-byte-over", "name", "n" * (MAX_NAME + 1), MAX_NAME),
            ("name-three-byte-characters-over", "name", "€" * (MAX_NAME // 3 + 1), MAX_NAME),
            ("name-replacing-an-entry-over", "seed", "n" * (MAX_NAME + 1), MAX_NAME),
        ]
        for label, key, name, limit in rows:
            with self.subTest(label):
                if limit is None:
                    self.proxy.Set(key, capability(name, 2))
                    self.assertEqual(tuple(self.proxy.Get(key)), (name, 2))
                    self.proxy.Remove(key)
                else:
                    self.assert_refused(key, name, limit)

    def test_whole_registry_limit(self):
        self.start(map_text(full_entries()))
        self.assertEqual(len(self.proxy.GetAll(timeout=30)), 256, "a full registry must load")
        # Full to the byte: even the smallest new entry is refused.
        self.assert_refused("x", "", MAX_STATE)
        self.assert_refused("k000", "n" * (MAX_STATE // 256 - PER_ENTRY - 3), MAX_STATE)
        # Replacing an entry by a smaller one, and a Remove, make room.
        self.proxy.Set("k000", capability("", 0))
        self.proxy.Set("x", capability("x", 1))
        self.proxy.Remove("k001")
        self.proxy.Set("y", capability("y" * 60000, 1))
        everything, text = self.snapshot()
        self.assertEqual(len(everything), 257)
        self.assertEqual(text.decode(), map_text(
            [(k, n, s) for k, (n, s) in everything.items()]))

    def test_state_file_beyond_the_limits_stops_the_start(self):
        self.stop()
        rows = [
            ("key-over", map_text([("k" * (MAX_KEY + 1), "n", 1)])),
            ("name-over", map_text([("k", "é" * (MAX_NAME // 2 + 1), 1)])),
            ("whole-registry-over", map_text(full_entries(extra=1))),
            ("file-too-big-to-read", None),
        ]
        for label, text in rows:
            with self.subTest(label):
                state_dir = os.path.join(self.work.name, "start-" + label)
                state_file = os.path.join(state_dir, "state.json")
                os.makedirs(state_dir)
                if text is None:
                    # Sparse: more than any file within the limits, taking no space.
                    with open(state_file, "wb") as f:
                        f.truncate(7 * MAX_STATE)
                else:
                    with open(state_file, "w", encoding="utf-8") as f:
                        f.write(text)
                before = os.stat(state_file)
                with open(state_file, "rb") as f:
                    content = f.read()
                done = subprocess.run([REGISTRY, "--state-dir", state_dir, "--address",
                                       self.address], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 5, done.stderr)
                self.assertIn(state_file, done.stderr)
                self.assertIn("left as it is", done.stderr)
                after = os.stat(state_file)
                self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns),
                                 (before.st_ino, before.st_size, before.st_mtime_ns))
                with open(state_file, "rb") as f:
                    self.assertEqual(f.read(), content)
                self.assertEqual(sorted(os.listdir(state_dir)), ["state.json"])
                self.assertFalse(self.bus.name_has_owner(SERVICE))

    def test_state_file_size(self):
        """Names of control characters take 6 bytes each in the state file,
        which reaches its bound long before the registry does."""
        bound = LIMITS["maxSavedStateFileBytes"]
        controls = "\x01" * MAX_NAME
        entries = []
        while len(map_text(entries + [(f"k{len(entries):02d}", controls, 0)]).encode()) <= bound:
            entries.append((f"k{len(entries):02d}", controls, 0))
        self.start(map_text(entries))
        before = self.snapshot()
        self.assertLess(len(before[1]), bound)
        with self.assertRaises(dbus.exceptions.DBusException) as caught:
            self.proxy.Set("more", capability(controls, 1), timeout=60)
        self.assertEqual(caught.exception.get_dbus_name(), TOO_LARGE)
        would = len(map_text(entries + [("more", controls, 1)]).encode())
        self.assertIn(f"the state file would take {would} bytes; the limit is {bound} bytes",
                      caught.exception.get_dbus_message())
        self.assertEqual(self.snapshot(), before, "a refused Set changed something")
        self.proxy.Set("short", capability("s", 1), timeout=60)
        self.assertLessEqual(os.path.getsize(self.state_file), bound)

        # As an older registry could write it: beyond the bound, read and
        # served, and a change that does not make it bigger is taken.
        entries.append(("more", controls, 1))
        self.start(map_text(entries))
        self.wait_for_log(f"takes {len(map_text(entries).encode())} bytes, more than the {bound}")
        self.assertEqual(len(self.proxy.GetAll(timeout=30)), len(entries))
        with self.assertRaises(dbus.exceptions.DBusException) as caught:
            self.proxy.Set("short", capability("s", 1), timeout=60)
        self.assertEqual(caught.exception.get_dbus_name(), TOO_LARGE)
        self.proxy.Set("k00", capability("", 0), timeout=60)
        self.proxy.Remove("more", timeout=60)
        self.assertEqual(os.path.getsize(self.state_file), len(map_text(
            [("k00", "", 0)] + entries[1:-1]).encode()))

    def test_huge_calls_leave_the_registry_answering_everyone(self):
        self.start()
        self.proxy.Set("camera", capability("camera", 2))
        other = dbus.bus.BusConnection(self.address)
        other_proxy = dbus.Interface(other.get_object(SERVICE, "/registry"), IFACE)
        # Each row: label, key, name. The biggest come near the 128 MiB that a
        # D-Bus message may have at all; the registry must read them, refuse
        # them, and go on reading.
        rows = [
            ("name-of-70-MB", "big", "a" * 70_000_000),
            ("key-of-70-MB", "k" * 70_000_000, "n"),
            ("name-of-120-MB", "big", "a" * 120_000_000),
            ("key-and-name-of-60-MB-each", "k" * 60_000_000, "a" * 60_000_000),
        ]
        # No subtests: once the registry stops answering, every later row
        # would only wait for its timeout.
        for label, key, name in rows:
            try:
                self.proxy.Set(key, capability(name, 1), timeout=30)
                self.fail(f"{label}: the Set was accepted")
            except dbus.exceptions.DBusException as error:
                self.assertEqual(error.get_dbus_name(), TOO_LARGE, f"{label}: {error}")
            for proxy in (other_proxy, self.proxy):
                try:
                    got = {str(k): tuple(v) for k, v in proxy.GetAll(timeout=5).items()}
                except dbus.exceptions.DBusException as error:
                    self.fail(f"after {label} the registry does not answer: {error}")
                self.assertEqual(got, {"camera": ("camera", 2)}, label)
            other_proxy.Set("other", capability("other", 1), timeout=5)
            other_proxy.Remove("other", timeout=5)
        # Beyond 128 MiB the bus itself drops the sender; nothing reaches the
        # registry, which must not notice.
        sender = dbus.bus.BusConnection(self.address)
        with self.assertRaises(dbus.exceptions.DBusException):
            dbus.Interface(sender.get_object(SERVICE, "/registry"), IFACE).Set(
                "big", capability("a" * 140_000_000, 1), timeout=30)
        got = {str(k): tuple(v) for k, v in other_proxy.GetAll(timeout=5).items()}
        self.assertEqual(got, {"camera": ("camera", 2)}, "after a message beyond 128 MiB")
        other.close()

    def test_huge_first_change_is_refused_at_once(self):
        """A new caller's first change, beyond one entry's limits and more
        than the registry reads ahead, is refused at once, as any caller's
        would be; were it held until the bus says who sent it, the bus's
        answer could not be read, and everyone would wait for its timeout."""
        self.start()
        self.proxy.Set("camera", capability("camera", 2))
        other = dbus.bus.BusConnection(self.address)
        other_proxy = dbus.Interface(other.get_object(SERVICE, "/registry"), IFACE)
        other_proxy.Get("camera", timeout=5)  # known to the registry from now on
        limit = 5.0  # the registry gives the bus 10 s to answer
        # Each row: label, method, arguments, the error expected.
        rows = [
            ("set-name-of-20-MB", "Set", ("big", capability("a" * 20_000_000, 1)), TOO_LARGE),
            ("set-key-of-20-MB", "Set", ("k" * 20_000_000, capability("n", 1)), TOO_LARGE),
            ("remove-key-of-20-MB", "Remove", ("k" * 20_000_000,), UNKNOWN_KEY),
        ]
        for label, method, arguments, expected in rows:
            with self.subTest(label):
                fresh = dbus.bus.BusConnection(self.address)
                proxy = dbus.Interface(fresh.get_object(SERVICE, "/registry", introspect=False),
                                       IFACE)
                outcome = {}

                def huge():
                    begin = time.monotonic()
                    try:
                        getattr(proxy, method)(*arguments, timeout=30)
                        outcome["error"] = "accepted"
                    except dbus.exceptions.DBusException as error:
                        outcome["error"] = error
                    outcome["seconds"] = time.monotonic() - begin

                thread = threading.Thread(target=huge)
                thread.start()
                time.sleep(0.3)
                begin = time.monotonic()
                got = tuple(other_proxy.Get("camera", timeout=30))
                other_seconds = time.monotonic() - begin
                thread.join(60)
                fresh.close()
                error = outcome.get("error")
                self.assertIsInstance(error, dbus.exceptions.DBusException, f"{label}: {error}")
                self.assertEqual(error.get_dbus_name(), expected, f"{label}: {error}")
                self.assertLess(outcome["seconds"], limit, f"{label}: refused so late")
                self.assertEqual(got, ("camera", 2))
                self.assertLess(other_seconds, limit, f"{label}: another caller's Get waited")
        self.assertEqual({str(k): tuple(v) for k, v in other_proxy.GetAll(timeout=5).items()},
                         {"camera": ("camera", 2)})
        other.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REGISTRY = sys.argv.pop(1)
    unittest.main(verbosity=2)
