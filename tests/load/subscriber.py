#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry with a subscriber that never reads, while writers
change it at full speed, on a private dbus-daemon with the system bus's
limits (as root, which asks dbus-daemon what it holds for the registry).

Usage: subscriber.py --registry R [--seconds S] [--writers N] [--name-bytes B]
                     [--check [--max-held BYTES]] [--samples FILE]

A raw connection asks the bus for the registry's signals and never reads.
N writers (4), each a process of its own, call Set with names of B bytes
(65536), each cycling through 16 keys of its own, each call as soon as the
last is acknowledged, for S seconds (60); they read their replies and
answer the registry's Pings, as a client with a main loop does, and send a
call again that got Busy. Meanwhile an honest caller calls Get every 0.5 s on a fresh
connection, and the bus daemon's count of the registry's bytes that it has
not passed on (IncomingBytes) is sampled every 0.5 s.

dbus-daemon keeps every signal that the silent subscriber has not read, and
counts it against the registry; at its limit (127 MiB) it stops reading from
the registry, for everyone. With --check, every honest Get must be answered
within 5 s, and with --max-held, the daemon may hold no more than that for
the registry at any time. Exit code 0 when every check passed.
"""
import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig  # noqa: E402
from registryrig import IFACE, PATH, SERVICE, Failure, RawPeer, status_kb  # noqa: E402

import dbus  # noqa: E402

ANSWER_LIMIT = 5.0


def subscribe_silently(rig):
    peer = RawPeer(rig.address)
    rule = f"type='signal',interface='{IFACE}'"
    body = registryrig._string(rule)
    peer.serial += 1
    peer.send(registryrig.raw_message(peer.serial, "AddMatch", "s", body,
                                      destination="org.freedesktop.DBus",
                                      path="/org/freedesktop/DBus",
                                      interface="org.freedesktop.DBus"))
    return peer


def role_writer(args):
    from reader import Reader
    reader = Reader(args.address)
    proxy = reader.proxy(SERVICE, PATH, IFACE)
    name = chr(65 + args.index % 26) * args.name_bytes
    done = busy = 0
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        try:
            proxy.Set(f"w{args.index}-{done % 16}", (name, done % 3), timeout=30)
            done += 1
        except dbus.exceptions.DBusException as error:
            if error.get_dbus_name() != registryrig.BUSY:
                print(json.dumps({"sets": done, "busy": busy, "error": str(error)[:300]}))
                return 1
            busy += 1
            time.sleep(0.05)
    print(json.dumps({"sets": done, "busy": busy, "error": None}))
    return 0


def honest_gets(rig, stop, records):
    while not stop.is_set():
        begin = time.monotonic()
        try:
            bus = dbus.bus.BusConnection(rig.address)
            try:
                proxy = dbus.Interface(bus.get_object(SERVICE, PATH, introspect=False), IFACE)
                proxy.Get("probe", timeout=30)
                outcome = "ok"
            finally:
                bus.close()
        except dbus.exceptions.DBusException as error:
            outcome = f"{error.get_dbus_name()}: {error.get_dbus_message()}"[:200]
        records.append({"t": begin, "latency": time.monotonic() - begin, "outcome": outcome})
        stop.wait(0.5)


def run(args):
    rig = registryrig.Rig(args.registry, "system-limits", "subscriber")
    errors = []
    try:
        rig.seed([("probe", "probe", 1)])
        rig.start_registry()
        silent = subscribe_silently(rig)
        stop = threading.Event()
        records, samples = [], []
        writers = [registryrig.subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "--role", "writer", "--address",
             rig.address, "--index", str(i), "--name-bytes", str(args.name_bytes), "--seconds",
             str(args.seconds)], stdout=registryrig.subprocess.PIPE, text=True)
            for i in range(args.writers)]
        rig.children += writers
        threads = [threading.Thread(target=honest_gets, args=(rig, stop, records), daemon=True)]
        begin = time.monotonic()
        for thread in threads:
            thread.start()
        while time.monotonic() < begin + args.seconds and rig.registry_alive():
            stats = rig.registry_connection_stats() or {}
            samples.append({"t": time.monotonic() - begin, "incoming": stats.get("IncomingBytes"),
                            "registry_rss_kb": status_kb(rig.registry.pid, "VmRSS")})
            if args.max_held and (stats.get("IncomingBytes") or 0) > 2 * args.max_held:
                break  # far beyond: the rest would only wait for timeouts
            time.sleep(0.5)
        stop.set()
        for thread in threads:
            thread.join(40)
        written = []
        for writer in writers:
            try:
                out, _ = writer.communicate(timeout=60)
                written.append(json.loads(out.strip().splitlines()[-1]))
            except (registryrig.subprocess.TimeoutExpired, ValueError, IndexError):
                written.append({"sets": 0, "busy": 0, "error": "no outcome"})
        counts = [w["sets"] for w in written]
        silent.close()
        alive = rig.registry_alive()
        held = [s["incoming"] for s in samples if s["incoming"] is not None]
        late = [r for r in records if r["latency"] > ANSWER_LIMIT or r["outcome"] != "ok"]
        latencies = sorted(r["latency"] for r in records) or [0]
        print(f"== {args.writers} writers of {args.name_bytes}-byte names for "
              f"{time.monotonic() - begin:.0f} s ({sum(counts)} Sets acknowledged, "
              f"{sum(w['busy'] for w in written)} Busy), one subscriber that "
              f"never reads: the daemon held at most {max(held, default=0):,} bytes for the "
              f"registry, {held[-1] if held else 0:,} at the end; honest Get: {len(records)} "
              f"calls, {len(records) - len(late)} within {ANSWER_LIMIT:g} s, max "
              f"{latencies[-1] * 1000:.0f} ms; registry RSS peak "
              f"{max((s['registry_rss_kb'] for s in samples), default=0) / 1000:.1f} MB")
        for minute in range(1, int(args.seconds // 60) + 1):
            at = [s for s in samples if s["t"] <= minute * 60 and s["incoming"] is not None]
            if at:
                print(f"   at {minute} min: {at[-1]['incoming']:,} bytes held")
        if args.samples:
            with open(args.samples, "w") as f:
                json.dump({"samples": samples, "gets": records, "sets": counts}, f)
        if args.check:
            if not alive:
                errors.append("the registry died: " + rig.log()[-1500:])
            for r in late[:5]:
                errors.append(f"an honest Get at {r['t'] - begin:.1f} s took "
                              f"{r['latency']:.1f} s: {r['outcome']}")
            if not records or not sum(counts):
                errors.append("the honest caller or the writers made no call")
            errors += [f"a writer: {w['error']}" for w in written if w["error"]][:3]
            if args.max_held is not None:
                if not held:
                    errors.append("the bus daemon does not say what it holds for the registry")
                elif max(held) > args.max_held:
                    errors.append(f"dbus-daemon held {max(held):,} bytes for the registry, more "
                                  f"than {args.max_held:,}")
    finally:
        rig.close()
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--registry")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--writers", type=int, default=4)
    parser.add_argument("--name-bytes", type=int, default=65536)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--max-held", type=int)
    parser.add_argument("--samples")
    parser.add_argument("--role", choices=["writer"], help=argparse.SUPPRESS)
    parser.add_argument("--address", help=argparse.SUPPRESS)
    parser.add_argument("--index", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.role:
        return role_writer(args)
    if os.geteuid() != 0:
        print("FAIL: this test needs root, to ask dbus-daemon what it holds", file=sys.stderr)
        return 1
    try:
        errors = run(args)
    except Failure as failure:
        errors = [str(failure)]
    for error in errors:
        print("FAIL:", error, file=sys.stderr)
    if not errors:
        print("all checks passed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
