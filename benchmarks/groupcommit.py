#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Sets per second on capability-registry for 1, 8 and 32 concurrent writers.

Usage: groupcommit.py --registry R [--writers 1 8 32] [--seconds 5] [--empty]

The registry is filled near its 16 MiB limit (250 names of 60,000 bytes), so
that every save writes and syncs about 15 MB, unless --empty is given. Each
writer is a process of its own that calls Set under a key of its own, waits
for the acknowledgement, and calls again, for the given seconds. Prints the
acknowledged Sets per second and their latency; a benchmark, not a test: its
exit code says only whether every Set was acknowledged.
"""
import sys

sys.dont_write_bytecode = True

import argparse
import multiprocessing
import os
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "common"))
from registryrig import IFACE, PATH, SERVICE, Failure, Rig  # noqa: E402

import dbus  # noqa: E402

ENTRIES, NAME_BYTES = 250, 60000


def writer(address, index, seconds, start, results):
    proxy = dbus.Interface(dbus.bus.BusConnection(address).get_object(
        SERVICE, PATH, introspect=False), IFACE)
    latencies, failures = [], 0
    start.wait()
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        begin = time.monotonic()
        try:
            proxy.Set(f"writer{index:02d}", dbus.Struct((f"value {n}", dbus.Int32(n % 3)),
                                                        signature="si"), timeout=60)
            latencies.append(time.monotonic() - begin)
        except dbus.exceptions.DBusException:
            failures += 1
        n += 1
    results.put((len(latencies), failures, latencies))


def measure(rig, writers, seconds):
    start = multiprocessing.Event()
    results = multiprocessing.Queue()
    children = [multiprocessing.Process(target=writer,
                                        args=(rig.address, i, seconds, start, results))
                for i in range(writers)]
    for child in children:
        child.start()
    time.sleep(0.5)
    start.set()
    gathered = [results.get(timeout=seconds + 120) for _ in children]
    for child in children:
        child.join()
    done = sum(g[0] for g in gathered)
    failures = sum(g[1] for g in gathered)
    latencies = sorted(x for g in gathered for x in g[2]) or [0]
    return done / seconds, failures, latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--registry", required=True)
    parser.add_argument("--writers", type=int, nargs="+", default=[1, 8, 32])
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--empty", action="store_true")
    args = parser.parse_args()
    rig = Rig(args.registry, "session", "groupcommit")
    try:
        if not args.empty:
            rig.seed([(f"k{i:03d}", chr(97 + i % 26) * NAME_BYTES, i % 3)
                      for i in range(ENTRIES)])
        rig.start_registry()
        print(f"== Sets per second, {'empty' if args.empty else 'near-full'} registry, "
              f"{args.seconds:g} s each")
        failed = 0
        for writers in args.writers:
            rate, failures, latencies = measure(rig, writers, args.seconds)
            failed += failures
            print(f"   {writers:3d} writers: {rate:8.1f} Sets/s, latency p50 "
                  f"{latencies[len(latencies) // 2] * 1000:7.1f} ms, max "
                  f"{latencies[-1] * 1000:7.1f} ms, {failures} failed")
            sys.stdout.flush()
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        rig.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
