#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry under floods from hostile local peers, on a private bus.

Usage: flood.py --registry R [--bus session|system|both] [--flood getall|sets|both]

The registry is filled near its 16 MiB limit (250 names of 60,000 bytes).
--flood getall: one peer sends 300 GetAll calls and never reads its socket.
--flood sets:   3 peers each send 3,000 no-reply Sets of a 60,000-byte name,
                each under a key of its own.
Then calls of 20 MB that Qt D-Bus answers itself (Properties.Get and
Introspect with a huge argument) must leave the registry reading.
Meanwhile a well-behaved client calls Get every 100 ms on one connection
with a main loop, which answers the registry's Pings, and a well-behaved
writer calls Set every 500 ms, each time on a new connection; both send a
call again that the bus refused with LimitsExceeded or the registry with
Busy, for up to 25 s. The registry's peak resident memory (VmHWM) must stay
at or below 256 MB, every Get must be answered, every Set acknowledged, the
registry must stay up, and GetAll afterwards must return every entry. All
of them run as one user, the registry's own, which the registry's credit
of replies holds like any other: what the bus daemon holds for the
registry (its IncomingBytes) must stay within one full GetAll and the
prober's replies, whatever the peer that never reads asks. The latencies
and the calls sent again are printed, not checked.

A "system" bus is a dbus-daemon with the system bus's own limits (the ones
dbus-daemon applies when its configuration names none) and an open policy;
a "session" bus is one started from the session configuration.
Exit code 0 when every check passed.
"""
import sys

sys.dont_write_bytecode = True

import argparse
import os
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig  # noqa: E402
from registryrig import (BUSY, IFACE, PATH, SERVICE, Failure, RawPeer,  # noqa: E402,F401
                         set_body, status_kb)

from reader import Reader  # noqa: E402

import dbus  # noqa: E402

ENTRIES, NAME_BYTES = 250, 60000
PEAK_LIMIT_KB = 256 * 1000
# Far beyond the bound: the flood is stopped there, so that a broken bound
# cannot take the machine's memory with it.
ABORT_KB = 2 * 1000 * 1000
# What the bus daemon may hold for the registry during the flood: the one
# GetAll that the peer that never reads gets (its user's credit), the
# prober's replies on their way, and the writer's signals; not a second
# GetAll.
MAX_HELD = registryrig.MAX_STATE + 8 * 1024 * 1024


def seeded_entries():
    return [(f"k{i:03d}", chr(97 + i % 26) * NAME_BYTES, i % 3) for i in range(ENTRIES)]


class Rig(registryrig.Rig):
    """A "system" bus here is one with the system bus's limits and an open policy."""

    def __init__(self, registry, bus_kind):
        super().__init__(registry, "system-limits" if bus_kind == "system" else "session",
                         f"flood-{bus_kind}")

    def seed(self):
        super().seed(seeded_entries())


# The bus daemon itself refuses a call with LimitsExceeded while its queue
# towards the registry is full; that queue is shared by every sender, the
# flooding peers too, so the registry cannot keep it short for one caller.
# And the registry answers Busy, which changed nothing, when the bus did not
# say within 10 s who is calling (its answer to GetConnectionCredentials
# waits behind the flood, on a loaded machine of 2 cores now and then too
# long) or its own queues are full. A well-behaved client sends such a call
# again after a short pause. The refusals are counted and printed; every
# call must still be answered in the end, no new try starting after BUDGET.
def call_again_while_busy(call, bus_refusals, busy, budget=25):
    deadline = time.monotonic() + budget
    while True:
        try:
            return call()
        except dbus.exceptions.DBusException as error:
            name = error.get_dbus_name()
            if name == "org.freedesktop.DBus.Error.LimitsExceeded":
                refusals, pause = bus_refusals, 0.05
            elif name == BUSY:
                refusals, pause = busy, 0.2
            else:
                raise
            if time.monotonic() + pause > deadline:
                raise
            refusals.append(error.get_dbus_message())
            time.sleep(pause)


class Prober(threading.Thread):
    """The well-behaved client: a Get every 100 ms on a connection of its own."""

    def __init__(self, address):
        super().__init__(daemon=True)
        self.address = address
        self.stop = threading.Event()
        self.latencies, self.errors, self.bus_refusals, self.busy = [], [], [], []

    def run(self):
        # Its main loop runs in this thread only.
        reader = Reader(self.address)
        self.proxy = reader.proxy(SERVICE, PATH, IFACE)
        while not self.stop.is_set():
            begin = time.monotonic()
            try:
                got = call_again_while_busy(lambda: self.proxy.Get("k007", timeout=25),
                                            self.bus_refusals, self.busy)
                if len(got[0]) != NAME_BYTES:
                    self.errors.append(f"Get returned a name of {len(got[0])} characters")
            except dbus.exceptions.DBusException as error:
                self.errors.append(f"Get failed after {time.monotonic() - begin:.1f} s: "
                                   f"{error.get_dbus_name()}: {error.get_dbus_message()}")
            self.latencies.append(time.monotonic() - begin)
            self.stop.wait(0.1)


class Writer(threading.Thread):
    """A well-behaved writer: a Set every 500 ms, each on a new connection, so
    that the registry has to learn every time who is calling."""

    def __init__(self, address):
        super().__init__(daemon=True)
        self.address = address
        self.stop = threading.Event()
        self.latencies, self.errors, self.bus_refusals, self.busy = [], [], [], []

    def run(self):
        n = 0
        while not self.stop.is_set():
            n += 1
            begin = time.monotonic()
            try:
                bus = dbus.bus.BusConnection(self.address)
                try:
                    registry = dbus.Interface(bus.get_object(SERVICE, PATH, introspect=False),
                                              IFACE)
                    call_again_while_busy(
                        lambda: registry.Set("probe", ("probe", n % 3), timeout=25),
                        self.bus_refusals, self.busy)
                finally:
                    bus.close()
            except dbus.exceptions.DBusException as error:
                self.errors.append(f"Set failed after {time.monotonic() - begin:.1f} s: "
                                   f"{error.get_dbus_name()}: {error.get_dbus_message()}")
            self.latencies.append(time.monotonic() - begin)
            self.stop.wait(0.5)


def flood_getall(rig):
    peer = RawPeer(rig.address)
    for _ in range(300):
        peer.call("GetAll")
    return [peer]


def flood_sets(rig):
    peers = [RawPeer(rig.address) for _ in range(3)]
    names = [chr(65 + p) * NAME_BYTES for p in range(3)]
    senders = []
    for p, peer in enumerate(peers):
        def send(peer=peer, p=p):
            for i in range(3000):
                peer.call("Set", "s(si)", set_body(f"flood{p}", names[p], i % 3), no_reply=True)
        senders.append(threading.Thread(target=send, daemon=True))
    for sender in senders:
        sender.start()
    return peers, senders


def builtin_calls(rig, reader):
    """Calls that Qt D-Bus answers itself, each bigger than what the registry
    reads ahead, and the registry must go on answering after each."""
    errors = []
    bus = dbus.bus.BusConnection(rig.address)
    target = bus.get_object(SERVICE, PATH, introspect=False)
    registry = reader.proxy(SERVICE, PATH, IFACE)
    rows = [
        ("properties-get-of-20-MB", "org.freedesktop.DBus.Properties", "Get",
         ("x" * 20_000_000, "y")),
        ("introspect-of-20-MB", "org.freedesktop.DBus.Introspectable", "Introspect",
         ("x" * 20_000_000,)),
    ]
    for label, interface, member, arguments in rows:
        try:
            target.get_dbus_method(member, interface)(*arguments, timeout=30)
        except dbus.exceptions.DBusException:
            pass  # refused or not: only what follows counts
        try:
            got = registry.GetAll(timeout=5)
            if len(got) != ENTRIES + 1:  # and the writer's entry
                errors.append(f"after {label}: GetAll returned {len(got)} entries")
        except dbus.exceptions.DBusException as error:
            errors.append(f"after {label} the registry does not answer: {error.get_dbus_name()}")
    bus.close()
    return errors


def run(args, bus_kind, flood):
    rig = Rig(args.registry, bus_kind)
    try:
        rig.seed()
        rig.start_registry()
        pid = rig.registry.pid
        start_kb = status_kb(pid, "VmHWM")
        prober = Prober(rig.address)
        prober.start()
        writer = Writer(rig.address)
        writer.start()
        time.sleep(0.3)
        begin = time.monotonic()
        senders = []
        if flood == "getall":
            peers = flood_getall(rig)
        else:
            peers, senders = flood_sets(rig)
        # The GetAll flood is sent at once, and is watched for a few seconds;
        # the Sets are watched while their peers send, and 3 s more.
        aborted = False
        held = []
        deadline = begin + (5 if flood == "getall" else args.duration)
        while time.monotonic() < deadline:
            if rig.registry.poll() is not None:
                break
            stats = rig.registry_connection_stats()
            if stats and "IncomingBytes" in stats:
                held.append(stats["IncomingBytes"])
            if status_kb(pid, "VmRSS") > ABORT_KB:
                aborted = True
                break
            if senders and not any(s.is_alive() for s in senders) and \
                    time.monotonic() - begin > 3:
                senders = []
                deadline = min(deadline, time.monotonic() + 3)
            time.sleep(0.05)
        alive = rig.registry.poll() is None
        peak_kb = status_kb(pid, "VmHWM") if alive else None
        rss_kb = status_kb(pid, "VmRSS") if alive else None
        for peer in peers:
            peer.close()
        prober.stop.set()
        writer.stop.set()
        # A call may be tried for 25 s, and its last try wait 25 s more.
        prober.join(60)
        writer.join(60)
        if prober.is_alive() or writer.is_alive():
            raise Failure("the well-behaved client or writer still waits for an answer")

        errors = []
        if not held:
            errors.append("the bus daemon does not say what it holds for the registry")
        elif max(held) > MAX_HELD:
            errors.append(f"the bus daemon held {max(held):,} bytes for the registry, more than "
                          f"{MAX_HELD:,}")
        if not alive:
            raise Failure(f"the registry died under the flood ({rig.registry.returncode}): "
                          + rig.log())
        if aborted:
            errors.append(f"the registry's memory passed {ABORT_KB} kB; the flood was stopped")
        if peak_kb > PEAK_LIMIT_KB:
            errors.append(f"peak resident memory {peak_kb} kB, more than {PEAK_LIMIT_KB} kB")
        errors += [f"well-behaved client: {e}" for e in prober.errors[:5]]
        if not prober.latencies:
            errors.append("the well-behaved client made no call")
        errors += [f"well-behaved writer: {e}" for e in writer.errors[:5]]
        if not writer.latencies:
            errors.append("the well-behaved writer made no call")
        reader = Reader(rig.address)
        try:
            got = {str(k): (str(v[0]), int(v[1])) for k, v in
                   reader.proxy(SERVICE, PATH, IFACE).GetAll(timeout=30).items()}
        except dbus.exceptions.DBusException as error:
            errors.append(f"GetAll after the flood failed: {error.get_dbus_name()}")
            got = None
        want = ENTRIES + 1 + (3 if flood == "sets" else 0)
        if got is not None and (len(got) != want or any(
                len(got.get(f"k{i:03d}", ("", 0))[0]) != NAME_BYTES for i in range(ENTRIES))):
            errors.append(f"GetAll after the flood returned {len(got)} entries, not {want}")
        if alive and flood == "getall":
            errors += builtin_calls(rig, reader)
        reader.close()
        if "QDBusArgument:" in rig.log():
            errors.append("the registry warned about a D-Bus argument: " + rig.log()[-2000:])
        if got is not None and flood == "sets":
            # A system bus drops what it cannot queue, so any of a peer's Sets
            # may be the last to arrive.
            for p in range(3):
                if got.get(f"flood{p}", ("", 0))[0] != chr(65 + p) * NAME_BYTES:
                    errors.append(f"flood{p} does not hold one of its Sets")
        latencies = sorted(prober.latencies) or [0]
        sets = sorted(writer.latencies) or [0]
        print(f"== {flood} flood on a {bus_kind} bus: the daemon held at most "
              f"{max(held, default=0) / 1e6:.1f} MB for the registry; peak RSS {peak_kb / 1000:.1f} MB "
              f"(at start {start_kb / 1000:.1f} MB, after {rss_kb / 1000:.1f} MB); "
              f"{len(latencies)} Gets, latency p50 {latencies[len(latencies) // 2] * 1000:.0f} ms,"
              f" max {latencies[-1] * 1000:.0f} ms; {len(prober.errors)} Gets failed; "
              f"{len(sets)} Sets from new connections, latency p50 "
              f"{sets[len(sets) // 2] * 1000:.0f} ms, max {sets[-1] * 1000:.0f} ms; "
              f"{len(writer.errors)} Sets failed; the bus refused {len(prober.bus_refusals)} "
              f"Gets and {len(writer.bus_refusals)} Sets for a full queue, the registry "
              f"{len(prober.busy)} Gets and {len(writer.busy)} Sets with Busy, sent again")
        for what, busy in (("Get", prober.busy), ("Set", writer.busy)):
            for text in sorted(set(busy))[:3]:
                print(f"   Busy to a {what}, sent again: {ascii(text)[:200]}")
        sys.stdout.flush()
        return errors
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--registry", required=True)
    parser.add_argument("--bus", choices=["session", "system", "both"], default="both")
    parser.add_argument("--flood", choices=["getall", "sets", "both"], default="both")
    parser.add_argument("--duration", type=float, default=40,
                        help="seconds that a flood of Sets is watched at most")
    args = parser.parse_args()
    errors = []
    try:
        for bus_kind in (["session", "system"] if args.bus == "both" else [args.bus]):
            for flood in (["getall", "sets"] if args.flood == "both" else [args.flood]):
                errors += [f"{flood} flood, {bus_kind} bus: {e}" for e in run(args, bus_kind,
                                                                             flood)]
    except Failure as failure:
        errors.append(str(failure))
    for error in errors:
        print("FAIL:", error, file=sys.stderr)
    if not errors:
        print("all checks passed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
