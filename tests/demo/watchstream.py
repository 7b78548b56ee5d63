#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-client watch against a registry that streams changes.

Usage: watchstream.py CLIENT

A python3-dbus peer owns the registry's name on a private bus and sends
Changed signals whose keys count up. WatchOrder starts watch many times
while the changes flow, on the session bus, the system bus and a bus given
by --address: from its first line, watch must print them in the order sent,
none left out. WatchBurst sends a burst of big changes while nothing reads
watch's output, then reads it: watch must print every change and the marker
after them, or exit with the code and the words that say it missed some.
"""
import sys

sys.dont_write_bytecode = True

import ctypes  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import queue  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from registryrig import IFACE, PATH, SERVICE, Bus, Failure  # noqa: E402

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402
import dbus.service  # noqa: E402

CLIENT = None
# The peer's own interface, by which the test steers it.
STREAM_IFACE = "org.example.StreamingRegistry"
# capability-client's exit code when watch falls behind (common/exitcodes.h).
FELL_BEHIND = 13


class StreamingRegistry(dbus.service.Object):
    """Owns the registry's name; sends changes in bursts when told."""

    def __init__(self, bus, glib):
        super().__init__(bus, PATH)
        self.glib = glib
        self.streaming = False
        self.next = 0

    @dbus.service.signal(IFACE, signature="s(si)")
    def Changed(self, key, capability):
        pass

    @dbus.service.method(STREAM_IFACE, in_signature="b", out_signature="")
    def Stream(self, on):
        self.streaming = bool(on)

    @dbus.service.method(STREAM_IFACE, in_signature="uus", out_signature="")
    def Burst(self, count, size, fill):
        """COUNT changes with names of SIZE characters of FILL, then the
        marker. The reply follows them on the connection, so once the caller
        has it, the bus daemon has sent them on or holds them for their
        subscribers."""
        name = fill * size
        for _ in range(count):
            self.send(name)
        self.send("marker")

    def send(self, name):
        self.Changed("%09d" % self.next, dbus.Struct((name, 0), signature="si"))
        self.next += 1

    def run(self):
        while True:
            # While streaming, 20 changes at a time, each batch as soon as the
            # last one is written; otherwise, wait for the test.
            while self.glib.g_main_context_iteration(None, 0 if self.streaming else 1):
                pass
            if self.streaming:
                for _ in range(20):
                    self.send("x")


def serve(address):
    """The peer's process: it owns the name until it is killed."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    glib = ctypes.CDLL("libglib-2.0.so.0")
    glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    StreamingRegistry(bus, glib).run()
    del name


class StreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="capability-demo-watchstream.")
        # A bus of its own configuration: it starts nothing on demand.
        cls.bus_handle = Bus(os.path.join(cls.work.name, "bus"), "system-limits")
        cls.address = cls.bus_handle.address
        cls.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=cls.address,
                       DBUS_SYSTEM_BUS_ADDRESS=cls.address, LC_ALL="C.UTF-8")
        cls.log = open(os.path.join(cls.work.name, "peer.log"), "a+")
        cls.peer = subprocess.Popen([sys.executable, __file__, "--serve", cls.address],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=cls.log)
        cls.bus = dbus.bus.BusConnection(cls.address)
        deadline = time.monotonic() + 10
        while not cls.bus.name_has_owner(SERVICE):
            if time.monotonic() > deadline or cls.peer.poll() is not None:
                cls.log.seek(0)
                log = cls.log.read()
                cls.tearDownClass()
                raise Failure(f"the streaming peer did not take its name within 10 s: {log}")
            time.sleep(0.02)
        cls.control = dbus.Interface(cls.bus.get_object(SERVICE, PATH, introspect=False),
                                     STREAM_IFACE)

    @classmethod
    def tearDownClass(cls):
        cls.peer.kill()
        cls.peer.wait()
        cls.bus_handle.close()
        cls.log.close()
        cls.work.cleanup()

    def watch(self, *options):
        return subprocess.Popen([CLIENT, *options, "watch"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def stop(watch):
        if watch.poll() is None:
            watch.terminate()
        _, err = watch.communicate(timeout=30)
        return err.decode(errors="replace")

    def assert_in_order(self, keys, what):
        """KEYS, as printed, must count up by one."""
        for earlier, later in zip(keys, keys[1:]):
            if later != earlier + 1:
                at = keys.index(later)
                self.fail(f"{what}: {earlier} then {later}: {keys[max(0, at - 5):at + 5]}")


class WatchOrder(StreamTest):
    """Started while changes flow, watch prints them in order from its first
    line, however it reaches the bus."""

    # Started plainly, one start in four or five printed out of order: 60
    # starts on each bus miss that one time in a million.
    STARTS = 60
    LINES = 40

    def test_order_from_the_first_line(self):
        self.control.Stream(True)
        try:
            for how, options in [("session bus", ()), ("system bus", ("--system",)),
                                 ("--address", ("--address", self.address))]:
                with self.subTest(how=how):
                    for start in range(self.STARTS):
                        watch = self.watch(*options)
                        try:
                            lines = [watch.stdout.readline() for _ in range(self.LINES)]
                        finally:
                            err = self.stop(watch)
                        self.assertTrue(all(lines), f"start {start}: watch stopped early: {err}")
                        keys = [int(json.loads(line)["key"]) for line in lines]
                        self.assert_in_order(keys, f"{how}, start {start} of {self.STARTS}")
        finally:
            self.control.Stream(False)


class WatchBurst(StreamTest):
    """A burst of big changes while nothing reads: watch keeps reading its bus
    and prints them all once its output is read, or says that it fell
    behind; it never goes on without a word."""

    def burst(self, count, size, fill):
        """Starts watch, sends the burst while its output stays unread, and
        returns what watch printed and said once it is read to the end."""
        watch = self.watch()
        try:
            if b"watching" not in watch.stderr.readline():
                self.fail(f"watch did not start: {self.stop(watch)}")
            self.control.Burst(count, size, fill, timeout=120)
            # Read only once watch has taken the whole burst from the bus
            # daemon, or has ended: either way, what follows is watch's doing.
            self.wait_for_the_daemon(watch)
            # Read by a thread of its own, so that the wait for the next line
            # can end: after a silence, watch has gone deaf.
            read = queue.Queue()
            threading.Thread(target=lambda: [read.put(line) for line in watch.stdout] +
                             [read.put(None)], daemon=True).start()
            lines = []
            while True:
                try:
                    line = read.get(timeout=30)
                except queue.Empty:
                    self.fail(f"watch printed {len(lines)} of {count + 1} lines and then nothing "
                              f"for 30 s: {self.stop(watch)[:2000]}")
                if line is None:
                    break
                lines.append(line)
                if b'"name" : "marker"' in line:
                    break
        finally:
            err = self.stop(watch)
        return watch.returncode, lines, err

    def wait_for_the_daemon(self, watch):
        """Until the bus daemon holds nothing for WATCH, or WATCH has ended.
        Watch takes what the bus sends while its output waits, up to what it
        holds for a reader that does not read, and ends once past that; a
        daemon that still holds something for it after that long is a watch
        that went deaf."""
        owner = self.watch_owner(watch)
        deadline = time.monotonic() + 120
        while watch.poll() is None:
            try:
                stats = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus.Debug.Stats",
                                               "GetConnectionStats", "s", (owner,), timeout=5)
            except dbus.exceptions.DBusException:
                if watch.poll() is not None:
                    return
                raise
            held = int(stats["OutgoingBytes"])
            if held == 0:
                return
            if time.monotonic() > deadline:
                self.fail(f"the bus daemon still holds {held} bytes for watch after 120 s")
            time.sleep(0.1)

    def watch_owner(self, watch):
        """The unique name of WATCH's connection, found by its pid."""
        for name in self.bus.list_names():
            if name.startswith(":"):
                try:
                    pid = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus",
                                                 "GetConnectionUnixProcessID", "s", (name,))
                    if pid == watch.pid:
                        return name
                except dbus.exceptions.DBusException:
                    pass
        self.fail("watch's connection is not on the bus")

    def test_prints_every_change_after_a_burst(self):
        # More than libdbus lets watch's connection hold in messages not yet
        # handled (63 MiB), so that it stops reading once and must start again.
        count = 1500
        code, lines, err = self.burst(count, 64 * 1024, "n")
        self.assertNotIn("QSocketNotifier", err)
        self.assertEqual(len(lines), count + 1, f"exit code {code}: {err[:2000]}")
        keys = [int(json.loads(line)["key"]) for line in lines]
        self.assert_in_order(keys, "after a burst")

    def test_says_when_it_fell_behind(self):
        # Names of control characters, each printed as 6 characters: more
        # output waits than watch holds for a reader that does not read.
        code, lines, err = self.burst(400, 64 * 1024, "\x01")
        self.assertNotIn("QSocketNotifier", err)
        self.assertEqual(code, FELL_BEHIND, f"{len(lines)} lines: {err[:2000]}")
        self.assertRegex(err, r"capability-client: watch fell behind: .* changes .* missed")
        keys = [int(json.loads(line)["key"]) for line in lines if line.endswith(b"\n")]
        self.assert_in_order(keys, "before it fell behind")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CLIENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
