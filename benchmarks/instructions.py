#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Counts instructions per entry (or per call) with callgrind, for the library
and its peers on the same input, one case at a time: the counts do not move
with other load on the machine, where times do. Standard library only.

    instructions.py BENCH_BINARY OUT_JSON [HOST_BUILDER_BINARY [BASELINE_BINARY]]

HOST_BUILDER_BINARY, the benchmarks built with a builder of their own, counts
the library's map text on the builder's road as map-library-hostbuilder.
BASELINE_BINARY, the benchmarks built against the library of 1.2.0, counts
that library's map text as map-library-1.2.0.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

MAP_SIZES = [10, 1000, 10000, 100000]
DBUS_SIZE = 10000
# (case, sizes): each case runs once warm and once measured.
# A case ending in -escapes runs on names and keys with escapes here and
# there.
CASES = ([("map-library", MAP_SIZES), ("map-library-hostbuilder", MAP_SIZES),
          ("map-rapidjson", MAP_SIZES),
          ("map-library-escapes", [1000, 100000]), ("map-library-hostbuilder-escapes", [1000]),
          ("map-rapidjson-escapes", [1000]),
          ("map-library-1.2.0", [1000, 100000]), ("map-library-escapes-1.2.0", [1000, 100000]),
          ("map-qjsondocument", [1000]), ("map-floor", [1000, 100000]),
          ("fromjson-library", [1]), ("fromjson-byhand", [1]),
          ("dbusread-library-cast", [DBUS_SIZE]), ("dbusread-checked", [DBUS_SIZE]),
          ("dbusread-unchecked", [DBUS_SIZE]),
          ("endtoend-library", [DBUS_SIZE]), ("endtoend-qjsondocument", [DBUS_SIZE]),
          ("one-from-dbus", [1])])


def calls_to(path, pattern):
    """Calls recorded in a callgrind output file to functions matching pattern."""
    names, total, target = {}, 0, None
    for line in open(path, errors="replace"):
        m = re.match(r"c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(2) is not None:
                names[m.group(1)] = m.group(2)
            if line.startswith("cfn="):
                target = names.get(m.group(1), "")
            continue
        if line.startswith("calls=") and target is not None:
            if re.search(pattern, target):
                total += int(line.split("=")[1].split()[0])
            target = None
    return total


def run(binary, case, size, workdir):
    out = os.path.join(workdir, "callgrind.%s.%d" % (case, size))
    # The host builder's binary runs the library's own case.
    binary, measured = HOST_CASES.get(case, (binary, case))
    proc = subprocess.run(
        ["valgrind", "--tool=callgrind", "--toggle-collect=*instructionsMeasured*",
         "--callgrind-out-file=" + out, binary, "--instructions=" + measured,
         "--sizes=%d" % size, "--dbus-entries=%d" % size],
        capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit("%s/%d failed:\n%s" % (case, size, proc.stderr[-2000:]))
    units = int(re.search(r"^units (\d+)$", proc.stdout, re.M).group(1))
    totals = None
    for line in open(out, errors="replace"):
        if line.startswith("totals:") or line.startswith("summary:"):
            totals = int(line.split()[1])
    # Signature lookups per call of the library's function. callgrind may
    # count a call through the PLT twice, so both counts come from the same
    # file and the doubling cancels.
    result = {"case": case, "entries": size, "units": units, "instructions": totals,
              "per_unit": totals / units}
    entry = {"one-from-dbus": r"^convertCapabilityToJson$",
             "endtoend-library": r"^convertQStringCapabilitymapToJson$"}.get(case)
    if entry:
        result["signature_lookups_per_call"] = (
            calls_to(out, r"^QDBusArgument::currentSignature\(\) const$") /
            calls_to(out, entry))
    return result


HOST_CASES = {}


def main():
    binary, out_json = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        HOST_CASES["map-library-hostbuilder"] = (sys.argv[3], "map-library")
        HOST_CASES["map-library-hostbuilder-escapes"] = (sys.argv[3], "map-library-escapes")
    if len(sys.argv) > 4:
        HOST_CASES["map-library-1.2.0"] = (sys.argv[4], "map-library")
        HOST_CASES["map-library-escapes-1.2.0"] = (sys.argv[4], "map-library-escapes")
    results = []
    with tempfile.TemporaryDirectory() as workdir:
        for case, sizes in CASES:
            if ("-hostbuilder" in case or case.endswith("-1.2.0")) and case not in HOST_CASES:
                continue
            for size in sizes:
                r = run(binary, case, size, workdir)
                results.append(r)
                lookups = r.get("signature_lookups_per_call")
                print("%-24s %8d  %10.0f instructions per %s%s" % (
                    case, size, r["per_unit"],
                    "call" if case.startswith(("fromjson", "one-")) else "entry",
                    "" if lookups is None else
                    ", %.2f signature lookups per call" % lookups), flush=True)
    with open(out_json, "w") as f:
        json.dump(results, f, indent=1)

    def get(case, size):
        return next(r["per_unit"] for r in results if r["case"] == case and r["entries"] == size)

    print()
    for size in MAP_SIZES:
        print("map to JSON, %d entries: library / RapidJSON = %.3f" % (
            size, get("map-library", size) / get("map-rapidjson", size)))
    for size in (1000, 100000):
        print("map to JSON, %d entries: library / floor = %.3f" % (
            size, get("map-library", size) / get("map-floor", size)))
    if "map-library-1.2.0" in HOST_CASES:
        for size in (1000, 100000):
            print("map to JSON, %d entries: library / 1.2.0 = %.3f, input of escapes %.3f" % (
                size, get("map-library", size) / get("map-library-1.2.0", size),
                get("map-library-escapes", size) / get("map-library-escapes-1.2.0", size)))
    print("FromJson: library / by hand = %.3f" % (
        get("fromjson-library", 1) / get("fromjson-byhand", 1)))
    print("received a{s(si)} read: library / unchecked = %.3f" % (
        get("dbusread-library-cast", DBUS_SIZE) / get("dbusread-unchecked", DBUS_SIZE)))
    print("received a{s(si)} read, qdbus_cast with the checked operator>>: / unchecked = %.3f" % (
        get("dbusread-checked", DBUS_SIZE) / get("dbusread-unchecked", DBUS_SIZE)))
    print("end to end: library / qdbus_cast + QJsonDocument = %.3f" % (
        get("endtoend-library", DBUS_SIZE) / get("endtoend-qjsondocument", DBUS_SIZE)))


if __name__ == "__main__":
    main()
