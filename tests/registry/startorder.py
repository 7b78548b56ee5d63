#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry answers calls in the order they came, from its first
moment on, on every kind of connection to its bus.

Usage: startorder.py REGISTRY [STARTS]

A peer streams calls of Get at the registry's name on one connection, 20
every 0.5 ms, and reads what comes back; the registry is started STARTS
times under that stream (100 by default, or CAPABILITY_RACE_PROCESSES, as
under memcheck), finding its bus as the session bus and with --address, and
stopped once it has answered a few hundred. The replies of the registry to
that peer, up to its stop, must come in the order of the calls they answer:
a reply to a later call never before one to an earlier. One start in twenty
or so went wrong when the registry took the session bus from Qt D-Bus's
QDBusConnection::sessionBus(), and these starts make the test fail then all
but always.
"""
import sys

sys.dont_write_bytecode = True

import os
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from registryrig import SERVICE, Bus, Failure, RawPeer, get_body  # noqa: E402

import dbus  # noqa: E402

REGISTRY = None
STARTS = int(os.environ.get("CAPABILITY_RACE_PROCESSES", "100"))
BURST, EVERY = 20, 0.0005
ANSWERS = 300
LIMIT = 20.0


def header_fields(message):
    """The header fields of a whole MESSAGE by their codes: 5, REPLY_SERIAL,
    and 7, SENDER, among them."""
    order = "<" if message[0:1] == b"l" else ">"
    end = 16 + struct.unpack(order + "I", message[12:16])[0]
    fields = {}
    at = 16
    while at < end:
        at += -at % 8
        code, length = message[at], message[at + 1]
        signature = message[at + 2:at + 2 + length].decode()
        at += 3 + length
        if signature in ("s", "o"):
            at += -at % 4
            size = struct.unpack(order + "I", message[at:at + 4])[0]
            fields[code] = message[at + 4:at + 4 + size].decode()
            at += 5 + size
        elif signature == "g":
            size = message[at]
            fields[code] = message[at + 1:at + 1 + size].decode()
            at += 2 + size
        else:  # u
            at += -at % 4
            fields[code] = struct.unpack(order + "I", message[at:at + 4])[0]
            at += 4
    return fields


class Stream:
    """A raw peer that sends Get calls at the registry's name without pause
    and records the serials that the registry's replies answer."""

    def __init__(self, address):
        self.peer = RawPeer(address)
        self.lock = threading.Lock()
        self.answered = []   # (the registry's unique name, the serial answered)
        self.stopped = False
        self.error = None
        self.threads = [threading.Thread(target=self.send, daemon=True),
                        threading.Thread(target=self.read, daemon=True)]
        for thread in self.threads:
            thread.start()

    def send(self):
        try:
            while not self.stopped:
                for _ in range(BURST):
                    self.peer.call("Get", "s", get_body("k"))
                time.sleep(EVERY)
        except OSError as error:
            if not self.stopped:
                self.error = error

    def read(self):
        data = b""
        try:
            while not self.stopped:
                chunk = self.peer.sock.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
                while len(data) >= 16:
                    order = "<" if data[0:1] == b"l" else ">"
                    body, _, length = struct.unpack(order + "III", data[4:16])
                    size = 16 + length + (-length % 8) + body
                    if len(data) < size:
                        break
                    message, data = data[:size], data[size:]
                    kind = message[1]
                    fields = header_fields(message)
                    # Method returns and errors from anyone but the bus.
                    if kind in (2, 3) and fields.get(7, "").startswith(":"):
                        with self.lock:
                            self.answered.append((fields[7], fields[5]))
        except OSError as error:
            if not self.stopped:
                self.error = error

    def count(self, sender):
        with self.lock:
            return sum(1 for who, _ in self.answered if who == sender)

    def serials(self, sender):
        with self.lock:
            return [serial for who, serial in self.answered if who == sender]

    def close(self):
        self.stopped = True
        self.peer.sock.shutdown(socket.SHUT_RDWR)
        for thread in self.threads:
            thread.join(5)
        self.peer.close()


def out_of_order(serials):
    """The first pair of replies in which a later call was answered first."""
    for before, after in zip(serials, serials[1:]):
        if after < before:
            return before, after
    return None


class StartOrder(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="capability-startorder.")
        self.bus_handle = Bus(os.path.join(self.work.name, "bus"), "session")
        self.bus = dbus.bus.BusConnection(self.bus_handle.address)
        self.stream = Stream(self.bus_handle.address)

    def tearDown(self):
        self.stream.close()
        self.bus_handle.close()
        self.work.cleanup()

    def starts(self, how):
        log_path = os.path.join(self.work.name, f"registry-{how}.log")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_handle.address,
                   LC_ALL="C.UTF-8")
        command = [REGISTRY, "--state-dir", os.path.join(self.work.name, "state-" + how)]
        if how == "address":
            command += ["--address", self.bus_handle.address]
        failures = []
        for start in range(STARTS):
            with open(log_path, "w") as log:
                registry = subprocess.Popen(command, env=env, stderr=log)
            try:
                deadline = time.monotonic() + LIMIT
                owner = None
                while owner is None or self.stream.count(owner) < ANSWERS:
                    if self.stream.error:
                        raise Failure(f"the streaming peer failed: {self.stream.error}")
                    if registry.poll() is not None or time.monotonic() > deadline:
                        with open(log_path) as log:
                            raise Failure(f"start {start} ({how}): the registry gave "
                                          f"{self.stream.count(owner) if owner else 0} answers "
                                          f"within {LIMIT} s; exit {registry.poll()}: "
                                          f"{log.read()}")
                    if owner is None:
                        try:
                            owner = str(self.bus.get_name_owner(SERVICE))
                        except dbus.exceptions.DBusException:
                            pass
                    time.sleep(0.005)
                # What comes after the registry is told to stop is not the
                # start's.
                answered = self.stream.serials(owner)
            finally:
                registry.terminate()
                registry.wait()
            wrong = out_of_order(answered)
            if wrong:
                failures.append(f"start {start}: the call of serial {wrong[1]} was answered "
                                f"after that of serial {wrong[0]}")
        return failures

    def test_session_bus(self):
        failures = self.starts("session")
        self.assertEqual(failures, [], f"{len(failures)} of {STARTS} starts out of order")

    def test_address(self):
        failures = self.starts("address")
        self.assertEqual(failures, [], f"{len(failures)} of {STARTS} starts out of order")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REGISTRY = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].isdigit():
        STARTS = int(sys.argv.pop(1))
    unittest.main(verbosity=2)
