#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""A caller that reads, and whose answer to the registry's Ping was lost,
gets its credit back.

Usage: lostanswer.py REGISTRY

The bus daemon drops a caller's answer to the registry while the registry's
queue in the daemon is full, as a flood from anyone can make it. Here the
caller leaves one Ping unanswered, as if its answer had been lost: it reads
every reply and answers the Ping before and the Pings after. The registry
must ping it again within the time a Ping may lapse, and serve it once that
one is answered; before, the caller got Busy for as long as its connection
lived. A raw connection of the test's own plays the caller, since no binding
lets a caller leave a Ping unanswered.
"""
import sys

sys.dont_write_bytecode = True

import os  # noqa: E402
import socket  # noqa: E402
import time  # noqa: E402
import unittest  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig as rig  # noqa: E402
from registryrig import Failure, RawPeer  # noqa: E402


REGISTRY = None
# Four names of 60,000 characters: every GetAll is 240 kB, past what a
# connection may have unconfirmed before it is pinged.
ENTRIES, NAME_CHARS = 4, 60000
# The registry's first Ping to a caller whose earlier Ping lapsed comes after
# 5 s, as registry/replycredit.h has it; a margin for a slow machine.
REPING_LIMIT = 30.0
LIMIT = 10.0


class Caller:
    """The raw connection, which reads when told to and answers Pings when
    told to."""

    def __init__(self, address):
        self.peer = RawPeer(address)
        self.buffer = bytearray()
        self.peer.sock.settimeout(LIMIT)

    def next_message(self, deadline):
        self.peer.sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            return rig.read_message(self.peer.sock, self.buffer)
        except socket.timeout:
            return None

    def get_all(self, answer_pings=True, deadline_s=LIMIT):
        """Calls GetAll and reads until its reply: ("reply" or the error's
        name, the Pings that came meanwhile, as (serial, sender))."""
        self.peer.call("GetAll")
        serial = self.peer.serial
        pings = []
        deadline = time.monotonic() + deadline_s
        while True:
            got = self.next_message(deadline)
            if got is None:
                raise Failure(f"no answer to GetAll within {deadline_s} s")
            kind, their_serial, message = got
            if kind == rig.METHOD_CALL and rig.header_field(message, rig.MEMBER) == "Ping":
                sender = rig.header_field(message, rig.SENDER)
                pings.append((their_serial, sender))
                if answer_pings:
                    self.answer(their_serial, sender)
            elif rig.header_field(message, rig.REPLY_SERIAL) == serial:
                if kind == rig.METHOD_RETURN:
                    return "reply", pings
                return rig.header_field(message, rig.ERROR_NAME), pings

    def answer(self, ping_serial, sender):
        self.peer.serial += 1
        self.peer.send(rig.method_return(self.peer.serial, ping_serial, sender))

    def close(self):
        self.peer.close()


class LostAnswer(unittest.TestCase):
    def setUp(self):
        self.rig = rig.Rig(REGISTRY, "session", "lostanswer")
        self.rig.seed([(f"k{n}", "x" * NAME_CHARS, n) for n in range(ENTRIES)])
        self.rig.start_registry()

    def tearDown(self):
        self.rig.close()

    def test_a_reader_whose_answer_was_lost_is_pinged_again(self):
        caller = Caller(self.rig.address)
        try:
            # A reader: it is pinged, and answers.
            outcome, pings = caller.get_all()
            while not pings:
                self.assertEqual(outcome, "reply")
                outcome, pings = caller.get_all()
            # The next Ping's answer is lost.
            lost = []
            while not lost:
                outcome, lost = caller.get_all(answer_pings=False)
                self.assertEqual(outcome, "reply", "before the Ping went unanswered")
            # Past its credit it gets Busy, until it is pinged again and
            # answers; from then on it is served.
            deadline = time.monotonic() + REPING_LIMIT
            outcomes = []
            while True:
                outcome, pings = caller.get_all()
                outcomes.append(outcome)
                if pings and outcome == "reply":
                    break
                if pings:
                    outcome, _ = caller.get_all()
                    outcomes.append(outcome)
                    if outcome == "reply":
                        break
                if time.monotonic() > deadline:
                    self.fail(f"not pinged again and served within {REPING_LIMIT} s of the "
                              f"lost answer: {outcomes[-5:]} ({len(outcomes)} calls)")
                time.sleep(0.2)
            self.assertIn(rig.BUSY, outcomes, "the lost answer left the caller within its credit")
            self.assertTrue(self.rig.registry_alive(), self.rig.log())
        finally:
            caller.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REGISTRY = sys.argv.pop(1)
    unittest.main(verbosity=2)
