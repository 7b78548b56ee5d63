#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""A call that reaches capability-registry together with the end of a call
bigger than what it reads ahead must be answered once the big one is freed.

Usage: readahead.py REGISTRY

libdbus reads a connection in pieces of a few KiB; it stops taking messages
out of what it has read while the calls it handed out hold more than the
registry's read-ahead bound. A small Get that arrives in the same read as the
last bytes of a 20 MB Set is read along with it, but not handed out; once the
Set is refused and freed, nothing on the socket says that the Get is there.

The registry's connection to a private dbus-daemon runs through a relay in
this process, which holds what the bus sends to the registry and hands it
over in chosen pieces: all of the Set but its last bytes first, and once the
registry has read those (the relay's socket has nothing left unread), the
Set's last bytes and the whole Get in one write, which the registry reads in
one piece. That is the case the test pins, without depending on timing.
"""
import sys

sys.dont_write_bytecode = True

import fcntl
import os
import select
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from registryrig import (IFACE, PATH, SERVICE, TOO_LARGE, Bus, Failure, RawPeer,  # noqa: E402
                         capability, set_body)

import dbus  # noqa: E402

REGISTRY = None
LIMIT = 10.0
# The registry reads 20 MB a few KiB at a time, slowly under valgrind.
READ_LIMIT = 120.0
BIG_NAME_BYTES = 20_000_000
# What the last write holds of the Set, with the whole Get after it: well
# within one read of libdbus.
TAIL_BYTES = 400


def message_size(data):
    """The size of the D-Bus message at the start of DATA, or None while its
    fixed header is not there yet."""
    if len(data) < 16:
        return None
    order = "<" if data[0:1] == b"l" else ">"
    body, _, fields = struct.unpack(order + "III", data[4:16])
    return 16 + fields + (-fields % 8) + body


def member(message):
    """The MEMBER header field of a whole MESSAGE, or None."""
    order = "<" if message[0:1] == b"l" else ">"
    end = 16 + struct.unpack(order + "I", message[12:16])[0]
    at = 16
    while at < end:
        at += -at % 8
        code, length = message[at], message[at + 1]
        signature = message[at + 2:at + 2 + length].decode()
        at += 3 + length
        if signature in ("s", "o"):
            at += -at % 4
            size = struct.unpack(order + "I", message[at:at + 4])[0]
            value = message[at + 4:at + 4 + size].decode()
            at += 5 + size
        elif signature == "g":
            size = message[at]
            value = message[at + 1:at + 1 + size].decode()
            at += 2 + size
        else:  # u
            at += -at % 4 + 4
            value = None
        if code == 3:
            return value
    return None


def unread_bytes(sock):
    """What the peer of SOCK has not read yet of what was written to it."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


class Relay:
    """Passes one client's connection through to ADDRESS, byte for byte. While
    held, the messages that the bus sends to the client are kept, whole, for
    release()."""

    def __init__(self, directory, upstream_path):
        self.path = os.path.join(directory, "relay")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.upstream_path = upstream_path
        self.lock = threading.Condition()
        self.held = None       # the messages kept while held, or None
        self.fds = []          # fds from the bus not yet passed on
        self.partial = b""     # the start of a message not yet whole
        self.in_auth = True    # the bus's answers to the authentication, as text lines
        self.client = None
        self.upstream = None
        self.error = None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            self.client, _ = self.listener.accept()
            self.upstream = bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            bus.connect(self.upstream_path)
            threading.Thread(target=self.pump_up, args=(self.client, bus), daemon=True).start()
            while True:
                # The bus passes fds too: dbus-daemon 1.16 answers
                # GetConnectionCredentials with the caller's pidfd. A message
                # whose fds never come is one that libdbus drops the
                # connection for.
                data, fds, _, _ = socket.recv_fds(bus, 1 << 20, 16)
                if not data:
                    break
                self.down(data, fds)
        except OSError as error:
            self.error = error
        finally:
            with self.lock:
                self.lock.notify_all()

    @staticmethod
    def pump_up(client, bus):
        try:
            while True:
                data = client.recv(1 << 20)
                if not data:
                    break
                bus.sendall(data)
        except OSError:
            pass

    def send(self, data):
        """Sends DATA to the client with the fds from the bus not yet passed on."""
        if self.fds:
            sent = socket.send_fds(self.client, [data], self.fds)
            for fd in self.fds:
                os.close(fd)
            self.fds = []
            data = data[sent:]
        self.client.sendall(data)

    def down(self, data, fds):
        with self.lock:
            self.fds += fds
            self.partial += data
            out = b""
            while True:
                if self.in_auth:
                    end = self.partial.find(b"\r\n")
                    if self.partial[:1] in (b"l", b"B") or end < 0:
                        # The first message; no answer to the client begins so.
                        self.in_auth = self.partial[:1] not in (b"l", b"B")
                        if self.in_auth:
                            break
                        continue
                    out += self.partial[:end + 2]
                    self.partial = self.partial[end + 2:]
                    continue
                size = message_size(self.partial)
                if size is None or len(self.partial) < size:
                    break
                message, self.partial = self.partial[:size], self.partial[size:]
                if self.held is not None:
                    self.held.append(message)
                else:
                    out += message
            if out:
                self.send(out)
            self.lock.notify_all()

    def hold(self):
        with self.lock:
            self.held = []

    def wait_held(self, test, what):
        """Waits until TEST(the held messages) is true."""
        deadline = time.monotonic() + LIMIT
        with self.lock:
            while not test(self.held):
                if self.error or time.monotonic() > deadline:
                    raise Failure(f"the relay did not get {what} within {LIMIT} s "
                                  f"({self.error or 'timeout'})")
                self.lock.wait(0.1)
            return list(self.held)

    def write(self, data):
        """Writes DATA to the client, and waits until the client has read it all."""
        self.send(data)
        deadline = time.monotonic() + READ_LIMIT
        while unread_bytes(self.client) > 0:
            if time.monotonic() > deadline:
                raise Failure(f"the registry did not read {len(data)} bytes within "
                              f"{READ_LIMIT} s")
            select.select([], [], [], 0.005)

    def close(self):
        for sock in (self.client, self.upstream, self.listener):
            if sock is not None:
                sock.close()

    def release(self, pieces):
        """Writes each of PIECES in turn, once the client has read the one
        before, and lets everything through from then on."""
        with self.lock:
            for piece in pieces:
                self.write(piece)
            self.held = None


class ReadAhead(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="capability-readahead.")
        self.bus_handle = Bus(os.path.join(self.work.name, "bus"), "session")
        where = dict(part.split("=", 1)
                     for part in self.bus_handle.address.split(":", 1)[1].split(","))
        self.relay = Relay(self.work.name, where["path"])
        self.log = open(os.path.join(self.work.name, "registry.log"), "a+")
        self.registry = subprocess.Popen(
            [REGISTRY, "--state-dir", os.path.join(self.work.name, "state"),
             "--address", f"unix:path={self.relay.path}"], stderr=self.log)
        self.bus = dbus.bus.BusConnection(self.bus_handle.address)
        deadline = time.monotonic() + LIMIT
        while not self.bus.name_has_owner(SERVICE):
            if time.monotonic() > deadline or self.registry.poll() is not None:
                raise Failure(f"capability-registry did not take its name ({self.relay.error}): "
                              f"{self.registry_log()}")
            time.sleep(0.02)

    def tearDown(self):
        self.registry.kill()
        self.registry.wait()
        self.relay.close()
        self.bus_handle.close()
        self.log.close()
        self.work.cleanup()

    def registry_log(self):
        self.log.seek(0)
        return self.log.read()

    def test_a_call_read_with_the_end_of_a_big_call_is_answered(self):
        proxy = dbus.Interface(self.bus.get_object(SERVICE, PATH, introspect=False), IFACE)
        proxy.Set("camera", capability("camera", 2))
        # Both callers are on the bus, and the reader is known to the
        # registry, before the relay holds anything.
        big_sender = RawPeer(self.bus_handle.address)
        reader = dbus.bus.BusConnection(self.bus_handle.address)
        reader_proxy = dbus.Interface(reader.get_object(SERVICE, PATH, introspect=False), IFACE)
        self.assertEqual(tuple(reader_proxy.Get("camera", timeout=LIMIT)), ("camera", 2))

        self.relay.hold()
        big_sender.call("Set", "s(si)", set_body("big", "a" * BIG_NAME_BYTES, 1))
        self.relay.wait_held(lambda held: any(member(m) == "Set" for m in held),
                             "the 20 MB Set")
        outcome = {}

        def get():
            try:
                outcome["got"] = tuple(reader_proxy.Get("camera", timeout=LIMIT))
            except dbus.exceptions.DBusException as error:
                outcome["error"] = error

        thread = threading.Thread(target=get)
        thread.start()
        held = self.relay.wait_held(lambda held: any(member(m) == "Get" for m in held),
                                    "the Get after the Set")
        at = next(i for i, m in enumerate(held) if member(m) == "Set")
        big, after = held[at], b"".join(held[at + 1:])
        self.assertGreater(len(big), BIG_NAME_BYTES)
        self.assertLess(TAIL_BYTES + len(after), 2048, "what follows the Set is too long")
        self.relay.release([b"".join(held[:at]), big[:-TAIL_BYTES], big[-TAIL_BYTES:] + after])
        thread.join(LIMIT + 5)
        self.assertNotIn("error", outcome,
                         f"the Get read with the end of the Set: {outcome.get('error')}")
        self.assertEqual(outcome.get("got"), ("camera", 2))
        self.assertIsNone(self.registry.poll(), self.registry_log())
        self.assertNotIn("QSocketNotifier", self.registry_log())
        reader.close()
        big_sender.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REGISTRY = sys.argv.pop(1)
    unittest.main(verbosity=2)
