#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Turns the results that benchmarks/run keeps for each Qt build into
docs/benchmarks.md, both builds side by side, and the data of the chart.
Standard library only.

    report.py --results 5=DIR [--results 6=DIR] --plot-data FILE --markdown FILE
              [--analysis FILE]

Each DIR holds run.json (what was measured, when, at which commit), bench.json
(Google Benchmark, every repetition and the aggregates), memory.jsonl,
instructions.json and fresh.jsonl (each writer and size in a process of its
own).

    report.py --fresh-table FRESH_JSONL

prints the fresh-process figures of one run as a plain table.
"""

import argparse
import json
import math
import os
import platform
import re
import subprocess

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
WRITERS = [("library", "libCapability"), ("qjsondocument", "QJsonDocument"),
           ("rapidjson", "RapidJSON")]
LAYOUTS = [("MapToJson", "keys inserted in key order (as a map read from D-Bus)"),
           ("MapToJsonShuffled", "keys inserted in shuffled order")]
SMALL = (10, 1000, 10000, 100000)
NOT_MEASURED = "not measured"


class Build:
    """One build's kept results."""

    def __init__(self, major, path):
        self.major = major
        self.meta = json.load(open(os.path.join(path, "run.json")))
        data = json.load(open(os.path.join(path, "bench.json")))
        self.context = data.get("context", {})
        self.median = {}       # name -> (ns per iteration, the aggregate)
        self.repetitions = {}  # name -> [runs], in repetition order
        for run in data["benchmarks"]:
            if run.get("error_occurred"):
                raise SystemExit("Qt %s: benchmark %s failed: %s" % (
                    major, run["name"], run.get("error_message")))
            name = re.sub(r"/real_time$", "", run.get("run_name", run["name"]))
            if run.get("run_type") == "aggregate":
                if run.get("aggregate_name") == "median":
                    self.median[name] = (run["real_time"] * UNIT_NS[run["time_unit"]], run)
            else:
                self.repetitions.setdefault(name, []).append(run)
        for runs in self.repetitions.values():
            runs.sort(key=lambda r: r.get("repetition_index", 0))
        self.memory = [json.loads(line) for line in open(os.path.join(path, "memory.jsonl"))
                       if line.strip()]
        fpath = os.path.join(path, "fresh.jsonl")
        self.fresh = load_fresh(fpath) if os.path.exists(fpath) else {}
        ipath = os.path.join(path, "instructions.json")
        self.instructions = json.load(open(ipath)) if os.path.exists(ipath) else []
        self.sizes = sorted({int(n.split("/")[2]) for n in self.median
                             if n.startswith("MapToJson/library/")})
        self.dbus = int(sorted(n for n in self.median
                               if n.startswith("DBusRead/checked/"))[0].split("/")[2])
        self.label = "Qt %s" % self.meta.get("qt", major)

    def ns(self, name):
        return self.median[name][0]

    def per_entry(self, name):
        ns, run = self.median[name]
        return ns / run["entries"]

    def counter(self, name, key):
        return self.median[name][1][key]

    def rep_times(self, name):
        return [r["real_time"] * UNIT_NS[r["time_unit"]] for r in self.repetitions.get(name, [])]

    def rep_ratios(self, a, b):
        """a ÷ b in each repetition: the spread of a ratio over the run."""
        return [x / y for x, y in zip(self.rep_times(a), self.rep_times(b)) if y]

    def rep_counter(self, name, key):
        return [r[key] for r in self.repetitions.get(name, []) if key in r]

    def count(self, case, n):
        return next((x for x in self.instructions if x["case"] == case and x["entries"] == n),
                    None)

    def map_ratio(self, n, layout="MapToJson"):
        return (self.per_entry("%s/library/%d" % (layout, n)) /
                self.per_entry("%s/rapidjson/%d" % (layout, n)))


FRESH_WRITERS = ("library", "rapidjson", "floor")
# The library with a builder of the host's own: the builder's road, where
# "library" is the stand-in's direct road. Runs before it had none.
HOST_WRITER = "library-hostbuilder"
# The library of 1.2.0 under the same benchmarks, and its commit.
BASELINE_WRITER = "library-1.2.0"
BASELINE_COMMIT = "5ceab00"
FRESH_INPUTS = [("ascii", "ASCII input"), ("registry", "the benchmarks' input"),
                ("escapes", "the input of escapes")]
FRESH_SMALL = (1000, 10000, 100000)
# glibc serves blocks above its largest mmap threshold with fresh pages on
# every call, whoever asks.
MMAP_THRESHOLD_MAX = 32 * 1024 * 1024


def fresh_writer(r):
    """The writer of a record, with ":first" for a first call alone and
    ":no-thp" for a process without transparent huge pages."""
    return r["writer"] + (":first" if r.get("first") else "") + (
        ":no-thp" if r.get("thp") == "disabled" else "")


def load_fresh(path):
    """(input, entries, writer) -> the records of its rounds."""
    fresh = {}
    for line in open(path):
        if line.strip():
            r = json.loads(line)
            fresh.setdefault((r["input"], r["entries"], fresh_writer(r)), []).append(r)
    return fresh


def fresh_best(fresh, key):
    """The best of the rounds: the fastest process's median call."""
    return min(r["ns_per_entry"] for r in fresh[key])


def fresh_loads(fresh, keys):
    """The range of the load averages the processes of @p keys ran under."""
    loads = [r["load"] for k in keys if k in fresh for r in fresh[k] if "load" in r]
    return "load %.1f–%.1f" % (min(loads), max(loads)) if loads else "load not recorded"


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def fresh_ns(fresh, key):
    return median([r["ns_per_entry"] for r in fresh[key]])


def fresh_faults(fresh, key):
    return max(r["faults_per_page"] for r in fresh[key])


def fresh_ratio(fresh, inp, n, other, writer="library"):
    """writer ÷ other, median over the rounds, and its range round by round."""
    a, b = fresh[(inp, n, writer)], fresh[(inp, n, other)]
    per_round = [x["ns_per_entry"] / y["ns_per_entry"] for x, y in zip(a, b)]
    return fresh_ns(fresh, (inp, n, writer)) / fresh_ns(fresh, (inp, n, other)), per_round


class FreshRow:
    """One row of the fresh-process table: an input and a size, the medians
    over the rounds of each writer that ran there (None where it did not;
    the floor writes no escapes), and the highest fault counts."""

    def __init__(self, fresh, inp, n):
        def ns(w):
            return fresh_ns(fresh, (inp, n, w)) if (inp, n, w) in fresh else None

        def faults(w):
            return fresh_faults(fresh, (inp, n, w)) if (inp, n, w) in fresh else None
        self.input, self.n = inp, n
        self.library, self.rapidjson, self.floor = (ns(w) for w in FRESH_WRITERS)
        self.host, self.baseline = ns(HOST_WRITER), ns(BASELINE_WRITER)
        self.faults = [faults(w) for w in FRESH_WRITERS + (BASELINE_WRITER,)]
        self.text_bytes = fresh[(inp, n, "library")][0]["text_bytes"]


def fresh_rows(fresh):
    rows = []
    for inp, _ in FRESH_INPUTS:
        for n in sorted({k[1] for k in fresh if k[0] == inp}):
            if (inp, n, "library") in fresh and (inp, n, "rapidjson") in fresh:
                rows.append(FreshRow(fresh, inp, n))
    return rows


def ratio_text(a, b, fmt="%.2f×"):
    return fmt % (a / b) if a and b else ""


def number(x, fmt="%.0f"):
    return fmt % x if x is not None else ""


def print_fresh_table(path):
    fresh = load_fresh(path)
    print("%-9s %8s %8s %9s %8s %8s %8s %8s %8s %8s %8s   %s" % (
        "input", "entries", "library", "rapidjson", "floor", "1.2.0", "÷rapid", "÷floor",
        "÷1.2.0", "host-bld", "÷floor", "faults per page: library rapidjson floor 1.2.0"))
    for r in fresh_rows(fresh):
        print("%-9s %8d %8s %9s %8s %8s %8s %8s %8s %8s %8s   %s" % (
            r.input, r.n, number(r.library, "%.1f"), number(r.rapidjson, "%.1f"),
            number(r.floor, "%.1f"), number(r.baseline, "%.1f"),
            ratio_text(r.library, r.rapidjson), ratio_text(r.library, r.floor),
            ratio_text(r.library, r.baseline), number(r.host, "%.1f"),
            ratio_text(r.host, r.floor), " ".join(number(f, "%.4f") or "-" for f in r.faults)))
    for inp, n, w in sorted(k for k in fresh if ":" in k[2]):
        print("%-9s %8d %-24s %s ns per entry, rounds %s" % (
            inp, n, w, number(fresh_best(fresh, (inp, n, w)), "%.1f"),
            ", ".join("%.1f" % r["ns_per_entry"] for r in fresh[(inp, n, w)])))


def spread(values, fmt="%.2f×"):
    """'0.81–0.93×' over the repetitions, or nothing if there were none."""
    if len(values) < 2:
        return ""
    lo, hi = min(values), max(values)
    return (fmt % lo).rstrip("×") + "–" + fmt % hi


def human(n):
    if n >= 1000000 and n % 1000000 == 0:
        return "%dM" % (n // 1000000)
    if n >= 1000 and n % 1000 == 0:
        return "%dk" % (n // 1000)
    return str(n)


def verdict(ok):
    return "met" if ok else "**not met**"


def machine(context):
    def first(cmd, pattern):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True).stdout
        except OSError:
            return None
        m = re.search(pattern, out, re.M)
        return m.group(1).strip() if m else None

    cpu = first(["lscpu"], r"^Model name:\s*(.+)$") or platform.processor() or "unknown"
    hypervisor = first(["lscpu"], r"^Hypervisor vendor:\s*(.+)$")
    mem_kib = None
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem_kib = int(line.split()[1])
    os_name = "unknown"
    if os.path.exists("/etc/os-release"):
        for line in open("/etc/os-release"):
            if line.startswith("PRETTY_NAME="):
                os_name = line.split("=", 1)[1].strip().strip('"')
    caches = ", ".join("L%d %s %d KiB" % (c["level"], c["type"].lower(), c["size"] // 1024)
                       for c in context.get("caches", []))
    return [
        ("CPU", cpu + (" (virtual machine, %s)" % hypervisor if hypervisor else "")),
        ("Cores", "%d online, benchmarks single-threaded" % (os.cpu_count() or 0)),
        ("Clock (reported)", "%.0f MHz" % context["mhz_per_cpu"] if "mhz_per_cpu" in context
         else "unknown"),
        ("Caches", caches or "unknown"),
        ("Memory", "%.1f GiB" % (mem_kib / 1048576.0) if mem_kib else "unknown"),
        ("OS", "%s, kernel %s" % (os_name, platform.release())),
        ("Build", "Release (-O3), libCapability and the stand-in builder as shared libraries"),
    ]


# ---- targets ---------------------------------------------------------------
# Each returns (the figure, whether it is met) for one build, or None when the
# build's results do not hold what it needs.

def target_time(b):
    sizes = [n for n in SMALL if n in b.sizes]
    ratios = [b.map_ratio(n) for n in sizes]
    reps = [x for n in sizes for x in b.rep_ratios("MapToJson/library/%d" % n,
                                                   "MapToJson/rapidjson/%d" % n)]
    text = ", ".join("%.2f×" % x for x in ratios)
    if reps:
        text += " (single repetitions %s)" % spread(reps)
    return text, all(x <= 1.0 for x in ratios)


def target_instructions(b):
    sizes = [n for n in SMALL if b.count("map-library", n) and b.count("map-rapidjson", n)]
    if not sizes:
        return None
    ratios = [b.count("map-library", n)["per_unit"] / b.count("map-rapidjson", n)["per_unit"]
              for n in sizes]
    return ("%s (%s instructions per entry against %s)" % (
        ", ".join("%.2f×" % x for x in ratios),
        "/".join("%.0f" % b.count("map-library", n)["per_unit"] for n in sizes),
        "/".join("%.0f" % b.count("map-rapidjson", n)["per_unit"] for n in sizes)),
        all(x <= 1.0 for x in ratios))


def target_1m(b):
    if 1000000 not in b.sizes:
        return None
    x = b.map_ratio(1000000)
    reps = b.rep_ratios("MapToJson/library/1000000", "MapToJson/rapidjson/1000000")
    return ("%.0f ns vs %.0f ns: **%.2f×**%s" % (
        b.per_entry("MapToJson/library/1000000"), b.per_entry("MapToJson/rapidjson/1000000"), x,
        " (single repetitions %s)" % spread(reps) if reps else ""), x <= 1.15)


def target_growth(b):
    if 1000 not in b.sizes or 1000000 not in b.sizes:
        return None
    lg = b.per_entry("MapToJson/library/1000000") / b.per_entry("MapToJson/library/1000")
    rg = b.per_entry("MapToJson/rapidjson/1000000") / b.per_entry("MapToJson/rapidjson/1000")
    return ("library %.2f×, RapidJSON %.2f×: **%.2f×**" % (lg, rg, lg / rg), lg / rg <= 1.1)


def target_fromjson(b):
    a, h = "OneFromJson/library-from-variantmap", "OneFromJson/byhand-from-variantmap"
    x = b.ns(a) / b.ns(h)
    text = "%.0f ns vs %.0f ns: **%.2f×**" % (b.ns(a), b.ns(h), x)
    reps = b.rep_ratios(a, h)
    if reps:
        text += " (single repetitions %s)" % spread(reps)
    if b.count("fromjson-library", 1) and b.count("fromjson-byhand", 1):
        text += "; %.2f× in instructions" % (b.count("fromjson-library", 1)["per_unit"] /
                                             b.count("fromjson-byhand", 1)["per_unit"])
    return text, x <= 1.15


def target_dbus_read(b):
    name = "DBusRead/paired-library-cast/%d" % b.dbus
    x = b.counter(name, "checked_over_unchecked")
    text = "%.0f ns vs %.0f ns per entry, %s entries: **%.3f×**" % (
        b.counter(name, "checked_ns_per_entry"), b.counter(name, "unchecked_ns_per_entry"),
        human(b.dbus), x)
    reps = b.rep_counter(name, "checked_over_unchecked")
    if reps:
        text += " (single repetitions %s)" % spread(reps, "%.3f×")
    if b.count("dbusread-library-cast", 10000) and b.count("dbusread-unchecked", 10000):
        text += "; %.3f× in instructions" % (b.count("dbusread-library-cast", 10000)["per_unit"] /
                                              b.count("dbusread-unchecked", 10000)["per_unit"])
    return text, x <= 1.03


def target_lookups(b):
    one = b.count("one-from-dbus", 1)
    if not one or "signature_lookups_per_call" not in one:
        return None
    n = one["signature_lookups_per_call"]
    return ("%.2f `QDBusArgument::currentSignature()` calls per call (callgrind)" % n,
            abs(n - 1.0) < 1e-9)


def target_memory(b):
    m = next((m for m in b.memory if m["writer"] == "library"), None)
    if not m:
        return None
    return ("%.0f MB for %.0f MB of text: **%.2f×**" % (
        m["heap_peak_extra"] / 1e6, m["text_bytes"] / 1e6, m["heap_ratio"]),
        m["heap_ratio"] <= 2.5)


def target_qdbus_cast(b):
    name = "DBusRead/paired/%d" % b.dbus
    x = b.counter(name, "checked_over_unchecked")
    reps = b.rep_counter(name, "checked_over_unchecked")
    text = "%.0f ns vs %.0f ns per entry: **%.3f×**%s" % (
        b.counter(name, "checked_ns_per_entry"), b.counter(name, "unchecked_ns_per_entry"), x,
        " (single repetitions %s)" % spread(reps, "%.3f×") if reps else "")
    if b.count("dbusread-checked", 10000) and b.count("dbusread-unchecked", 10000):
        text += "; %.3f× in instructions" % (b.count("dbusread-checked", 10000)["per_unit"] /
                                              b.count("dbusread-unchecked", 10000)["per_unit"])
    return text, x <= 1.10


# ---- the targets of 1.3.0: best of three processes, one size each ----------

def best_ratio(fresh, inp, n, writer, other):
    """writer ÷ other, the best of the rounds of each, and the figures."""
    a, c = fresh_best(fresh, (inp, n, writer)), fresh_best(fresh, (inp, n, other))
    return a / c, "%.0f ns vs %.0f ns" % (a, c)


def has(b, *keys):
    return b.fresh and all(k in b.fresh for k in keys)


def target_1m_baseline(b):
    keys = [("ascii", 1000000, "library"), ("ascii", 1000000, BASELINE_WRITER)]
    if not has(b, *keys):
        return None
    x, figures = best_ratio(b.fresh, "ascii", 1000000, "library", BASELINE_WRITER)
    return "%s: **%.2f×** (%s)" % (figures, x, fresh_loads(b.fresh, keys)), x <= 0.60


def target_1m_rapidjson(b):
    keys = [("registry", 1000000, "library"), ("registry", 1000000, "rapidjson")]
    if not has(b, *keys):
        return None
    x, figures = best_ratio(b.fresh, "registry", 1000000, "library", "rapidjson")
    return "%s: **%.2f×** (%s)" % (figures, x, fresh_loads(b.fresh, keys)), x <= 0.60


def target_small_baseline(b):
    cells, ok, keys = [], True, []
    for inp, title in FRESH_INPUTS:
        parts = []
        for n in (1000, 100000):
            k = [(inp, n, "library"), (inp, n, BASELINE_WRITER)]
            if not has(b, *k):
                continue
            keys += k
            x, figures = best_ratio(b.fresh, inp, n, "library", BASELINE_WRITER)
            # The input of escapes is shown, not judged: the target is
            # set on the two inputs that the earlier releases were measured on.
            if inp != "escapes":
                ok = ok and x <= 1.0
            parts.append("%s %s, **%.2f×**" % (human(n), figures, x))
        if parts:
            cells.append("%s: %s" % (title, "; ".join(parts)))
    if not cells:
        return None
    counts = []
    for case, title in (("map-library", "the benchmarks' input"),
                        ("map-library-escapes", "the input of escapes")):
        got = [(n, b.count(case, n), b.count(case + "-1.2.0", n)) for n in (1000, 100000)]
        got = ["%s %.0f against %.0f" % (human(n), c["per_unit"], w["per_unit"])
               for n, c, w in got if c and w]
        if got:
            counts.append("%s %s" % (title, ", ".join(got)))
    text = "; ".join(cells) + " (%s)" % fresh_loads(b.fresh, keys)
    if counts:
        text += "; instructions per entry (callgrind): " + "; ".join(counts)
    return text, ok


def target_nothp_baseline(b):
    cells, ok, keys = [], True, []
    for inp, title in FRESH_INPUTS[:2]:
        k = [(inp, 1000000, "library:no-thp"), (inp, 1000000, BASELINE_WRITER + ":no-thp")]
        if not has(b, *k):
            continue
        keys += k
        x, figures = best_ratio(b.fresh, inp, 1000000, "library:no-thp",
                                BASELINE_WRITER + ":no-thp")
        ok = ok and x <= 1.0
        cells.append("%s: %s, **%.2f×**" % (title, figures, x))
    if not cells:
        return None
    return "; ".join(cells) + " (%s)" % fresh_loads(b.fresh, keys), ok


def target_fresh_rapidjson(b):
    if not b.fresh:
        return None
    parts, ok = [], True
    for inp, title in FRESH_INPUTS[:2]:
        ratios, reps = [], []
        for n in FRESH_SMALL:
            if (inp, n, "library") not in b.fresh:
                continue
            x, per_round = fresh_ratio(b.fresh, inp, n, "rapidjson")
            ratios.append(x)
            reps += per_round
        ok = ok and all(x <= 1.0 for x in ratios)
        parts.append("%s: %s (rounds %s)" % (title, ", ".join("%.2f×" % x for x in ratios),
                                             spread(reps)))
    return "; ".join(parts), ok


# The direct road's bound against the floor, by map size.
FLOOR_BOUNDS = [(1000, 0.7), (100000, 0.7), (1000000, 0.9)]


def target_fresh_floor(b):
    if not b.fresh or not all(("ascii", n, "library") in b.fresh for n, _ in FLOOR_BOUNDS):
        return None
    parts, ok = [], True
    for inp, title in FRESH_INPUTS[:2]:
        cells = []
        for n, bound in FLOOR_BOUNDS:
            x, per_round = fresh_ratio(b.fresh, inp, n, "floor")
            ok = ok and x <= bound
            cells.append("%s %.0f ns vs %.0f ns, **%.2f×** (rounds %s)" % (
                human(n), fresh_ns(b.fresh, (inp, n, "library")),
                fresh_ns(b.fresh, (inp, n, "floor")), x, spread(per_round)))
        parts.append("%s: %s" % (title, "; ".join(cells)))
    return "; ".join(parts), ok


# Instructions per entry of the map text with a builder of the host's own at
# 164076c, the last commit before the direct road, when every builder took
# the builder's road: the case map-library of capability_bench_hostbuilder,
# as this tree builds it, against that commit's library and stand-in, counted
# as benchmarks/instructions.py counts (callgrind's counts do not move with
# load). The stand-in's own road counted the same there, to the instruction.
HOST_BUILDER_BEFORE = {5: {1000: 1739, 100000: 1766}, 6: {1000: 1670, 100000: 1698}}


def target_host_builder(b):
    before = HOST_BUILDER_BEFORE.get(b.major, {})
    got = [(n, b.count("map-library-hostbuilder", n), before.get(n)) for n in sorted(before)]
    if not got or not all(c for _, c, _ in got):
        return None
    parts, ok = [], True
    for n, c, was in got:
        x = c["per_unit"] / was
        ok = ok and x <= 1.0
        parts.append("%s: %.0f instructions per entry, before %d: **%.3f×**" % (
            human(n), c["per_unit"], was, x))
    return "; ".join(parts), ok


def target_fresh_faults(b):
    if not b.fresh:
        return None
    small = [(k, fresh_faults(b.fresh, k)) for k in b.fresh
             if k[2] == "library" and b.fresh[k][0]["text_bytes"] < MMAP_THRESHOLD_MAX]
    if not small:
        return None
    worst_key, worst = max(small, key=lambda x: x[1])
    big = [fresh_faults(b.fresh, k) for k in b.fresh
           if k[2] == "library" and b.fresh[k][0]["text_bytes"] >= MMAP_THRESHOLD_MAX]
    text = "at most %.4f per page (%s, %s entries)" % (worst, worst_key[0], human(worst_key[1]))
    if big:
        text += ("; %.3f at 1M, beyond 32 MB, in huge pages where the machine allows them "
                 "(1.00 in 4 KiB pages)" % max(big))
    return text, worst <= 0.02


def target_memory_13(b):
    m = next((m for m in b.memory if m["writer"] == "library"), None)
    if not m:
        return None
    return ("%.1f MB for %.1f MB of text: **%.3f×**" % (
        m["heap_peak_extra"] / 1e6, m["text_bytes"] / 1e6, m["heap_ratio"]),
        m["heap_ratio"] <= 1.3)


FILTER_MAP = "--benchmark_filter='^MapToJson/(library|rapidjson)/'"
FRESH_COMMAND = ("`benchmarks/run --fresh`; one case alone: `taskset -c 14 "
                 "BUILD/benchmarks/capability_bench --fresh=library --sizes=100000 "
                 "--input=ascii`")
FRESH_1M = ("`benchmarks/run --fresh`; one case alone: `taskset -c 14 "
            "BUILD/benchmarks/capability_bench --fresh=library --sizes=1000000 --input=ascii` "
            "(`BUILD/baseline/benchmarks/capability_bench` for 1.2.0, `--input=registry` for the "
            "benchmarks' input, `--no-thp` for no transparent huge pages)")
TARGETS = [
    ("1M entries, ASCII input: ≤ 0.60× the time of 1.2.0 (`%s`), best of three processes "
     "each" % BASELINE_COMMIT, target_1m_baseline, FRESH_1M),
    ("1M entries, the benchmarks' input: ≤ 0.60× RapidJSON, best of three processes each",
     target_1m_rapidjson, FRESH_1M),
    ("1k and 100k entries: no slower than 1.2.0, best of three processes each (the input of "
     "escapes shown, not judged)", target_small_baseline, FRESH_COMMAND),
    ("Without transparent huge pages for the process (as where the machine's setting is "
     "`never`): 1M no slower than 1.2.0 without them, best of three processes each",
     target_nothp_baseline, FRESH_1M),
    ("Map to JSON ≤ 1.0× RapidJSON at 1k, 10k and 100k, each writer and size in a process "
     "of its own, medians of three rounds (aim 0.9×)", target_fresh_rapidjson, FRESH_COMMAND),
    ("Map to JSON with the stand-in (the direct road) ≤ 0.7× the floor, a hand-written "
     "`QString` append of the same text, at 1k and 100k, ≤ 0.9× at 1M, each in a process "
     "of its own", target_fresh_floor, FRESH_COMMAND),
    ("Map to JSON with a builder of the host's own (the builder's road) no worse than before "
     "the direct road, in instructions per entry (callgrind)", target_host_builder,
     "`benchmarks/run --instructions` (the case `map-library-hostbuilder`)"),
    ("Steady state: converting the same map again faults in ≤ 0.02 fresh pages per 4 KiB "
     "page of text, for texts under 32 MB", target_fresh_faults, FRESH_COMMAND),
    ("Memory of a map text ≤ 1.3× its final size (peak extra heap, 1M entries)",
     target_memory_13, "`benchmarks/run`; alone: `BUILD/benchmarks/capability_memory "
     "library 1000000`; for any shape of map: the test `json_mapmemory`"),
    ("Map to JSON ≤ 1.0× RapidJSON per entry at 10, 1k, 10k and 100k entries, in time",
     target_time, "`benchmarks/run`; alone: `BUILD/benchmarks/capability_bench "
     "--sizes=10,1000,10000,100000 %s --benchmark_repetitions=5 "
     "--benchmark_enable_random_interleaving=true`" % FILTER_MAP),
    ("The same ≤ 1.0× in instructions per entry (callgrind)", target_instructions,
     "`benchmarks/run --instructions`"),
    ("Map to JSON at 1M ≤ 1.15× RapidJSON", target_1m,
     "`benchmarks/run` (every size and layout in memory; see the 1M case below for the "
     "run of 1M alone)"),
    ("Growth: ns per entry at 1M ÷ at 1k ≤ 1.1× RapidJSON's own ratio", target_growth,
     "`benchmarks/run`"),
    ("`convertCapabilityFromJson` of a parsed map ≤ 1.15× reading the two members by hand "
     "with `QVariantMap::value`, the variant built", target_fromjson,
     "`benchmarks/run`; alone: `BUILD/benchmarks/capability_bench "
     "--benchmark_filter='^OneFromJson/.*-from-variantmap'`; instructions: `benchmarks/run "
     "--instructions`"),
    ("The JSON functions' read of a received `a{s(si)}` ≤ 1.03× the unchecked read, paired",
     target_dbus_read, "`benchmarks/run`; alone: `BUILD/benchmarks/capability_bench "
     "--benchmark_filter='^DBusRead/paired-library-cast/'`"),
    ("One capability from a received `(si)`: one signature lookup per call", target_lookups,
     "`benchmarks/run --instructions`"),
    ("Peak extra memory, 1M entries: ≤ 2.5× the output text (earlier target)", target_memory,
     "`benchmarks/run`; alone: `BUILD/benchmarks/capability_memory library 1000000`"),
    ("`qdbus_cast` read, 100k entries: ≤ 1.10× the unchecked operator, paired (earlier "
     "target)", target_qdbus_cast, "`benchmarks/run`; alone: "
     "`BUILD/benchmarks/capability_bench --benchmark_filter='^DBusRead/paired/'`; "
     "instructions: `benchmarks/run --instructions`"),
]


def noise(b):
    """How far the repetitions of each timed case spread around its median."""
    rows = []
    for name, (med, _) in b.median.items():
        times = b.rep_times(name)
        if len(times) >= 2 and med:
            rows.append(((max(times) - min(times)) / med, name))
    if not rows:
        return None
    rows.sort()
    return rows[len(rows) // 2][0], rows[-1], len(rows)


def per_entry_rows(columns, rows, base, ratio_format):
    """Table rows of ns per entry of the D-Bus-sized runs, and each one's ratio
    to the base case, one pair of cells per build (empty for a build not run)."""
    md = []
    for title, name in rows:
        cells = []
        for b in columns:
            if not b:
                cells += ["", ""]
                continue
            ns = b.ns("%s/%d" % (name, b.dbus))
            cells += ["%.0f" % (ns / b.dbus), ratio_format % (ns / b.ns("%s/%d" % (base, b.dbus)))]
        md += ["| %s | %s |" % (title, " | ".join(cells))]
    return md


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--fresh-table")
    p.add_argument("--results", action="append", metavar="MAJOR=DIR")
    p.add_argument("--analysis")
    p.add_argument("--plot-data")
    p.add_argument("--markdown")
    args = p.parse_args()
    if args.fresh_table:
        print_fresh_table(args.fresh_table)
        return
    if not (args.results and args.plot_data and args.markdown):
        p.error("--results, --plot-data and --markdown are needed")

    builds = {}
    for item in args.results:
        major, path = item.split("=", 1)
        builds[int(major)] = Build(int(major), path)
    majors = [m for m in (5, 6) if m in builds]
    # Every table has a column (or a group of columns) per Qt build, measured
    # or not, so that the two always sit side by side.
    columns = [builds.get(m) for m in (5, 6)]
    heads = [builds[m].label if m in builds else "Qt %d" % m for m in (5, 6)]
    first = builds[majors[0]]

    write_plot(args.plot_data, [builds[m] for m in majors])

    md = ["# Benchmarks", "",
          "Written by `benchmarks/run`. The Qt 5 and the Qt 6 build are measured by separate "
          "runs, one after the other (they cannot share a process); each figure is the median "
          "of five repetitions, interleaved in random order, of a Google Benchmark run, "
          "wall-clock time, one thread, pinned to one core. Within a build all peers run in "
          "the same binary and the same run, on the same input, so every ratio below is "
          "taken within one run. These are measurements, not tests: nothing here is "
          "asserted.", ""]

    md += ["| Build | Measured by | When | Library at commit | Compiler | Load average "
           "at start, at end |", "|---|---|---|---|---|---|"]
    for m, head in zip((5, 6), heads):
        b = builds.get(m)
        if not b:
            md += ["| %s | `%sbenchmarks/run` | %s | | | |" % (
                head, "" if m == 5 else "CAPABILITY_QT_MAJOR=%d " % m, NOT_MEASURED)]
            continue
        md += ["| %s | `%s`, its callgrind counts included | %s | `%s` | %s | %s; %s |" % (
            head, b.meta["command"], b.meta["date"], b.meta["commit"], b.meta["compiler"],
            b.meta["loadavg_start"], b.meta["loadavg_end"])]
    md += ["", "## Machine", "", "| | |", "|---|---|"]
    md += ["| %s | %s |" % row for row in machine(first.context)]
    md += ["| Other load | the machine is shared with other builds: the load averages above "
           "(1, 5 and 15 minutes) show how much |", ""]

    md += ["### How noisy the times were", "",
           "The spread of the five repetitions of each timed case, (slowest − fastest) ÷ "
           "median, over every case of the run. Ratios in the targets also give the range of "
           "the ratio taken repetition by repetition. callgrind's instruction counts do not "
           "move with load.", "", "| Build | cases | median spread | widest spread |",
           "|---|---:|---:|---|"]
    for b, head in zip(columns, heads):
        n = noise(b) if b else None
        if not n:
            md += ["| %s | | %s | |" % (head, NOT_MEASURED)]
            continue
        med, (worst, worst_name), count = n
        md += ["| %s | %d | %.1f%% | %.1f%% (`%s`) |" % (head, count, 100 * med, 100 * worst,
                                                         worst_name)]
    md += [""]

    md += ["## Targets", "",
           "Each target is a ratio measured in one run of one build: times from "
           "`benchmarks/run` (medians of five interleaved repetitions), instruction counts "
           "from `benchmarks/run --instructions` (callgrind, one warm run then one counted run "
           "of each case, on the same input as the timed runs). For the Qt 6 build, put "
           "`CAPABILITY_QT_MAJOR=6` before `benchmarks/run`; `BUILD` is `build-bench` for "
           "Qt 5 and `build-bench-qt6` for Qt 6.", "",
           "| Target | %s | | %s | | Command |" % tuple(heads), "|---|---|---|---|---|---|"]
    for title, fn, command in TARGETS:
        cells = []
        for b in columns:
            got = fn(b) if b else None
            cells += [got[0], verdict(got[1])] if got else [NOT_MEASURED, ""]
        md += ["| %s | %s | %s | %s | %s | %s |" % tuple([title] + cells + [command])]
    md += [""]

    cases = []
    for b in columns:
        for x in (b.instructions if b else []):
            if (x["case"], x["entries"]) not in cases:
                cases.append((x["case"], x["entries"]))
    if cases:
        md += ["## Instructions per entry", "",
               "`benchmarks/run --instructions`: `valgrind --tool=callgrind "
               "--toggle-collect='*instructionsMeasured*'` around one run of each case after "
               "a warm-up run, divided by the entries (or calls) of that run. Keys in key "
               "order, as for the timed runs.", "",
               "| Case | Entries | %s | %s | Qt 6 ÷ Qt 5 |" % tuple(heads),
               "|---|---:|---:|---:|---:|"]
        for case, n in cases:
            got = [b.count(case, n) if b else None for b in columns]
            cells = ["%.0f" % g["per_unit"] if g else "" for g in got]
            ratio = ("%.2f×" % (got[1]["per_unit"] / got[0]["per_unit"])
                     if got[0] and got[1] else "")
            md += ["| %s | %s | %s | %s | %s |" % (case, human(n), cells[0], cells[1], ratio)]
        md += [""]

    md += ["## Map to JSON", "",
           "![ns per entry against map size, one panel per Qt build](benchmarks.png)", "",
           "`convertQStringCapabilitymapToJson` of a variant holding the map; `QJsonDocument` "
           "building the equivalent object (`{\"type\":\"Capabilitymap\",\"value\":{key:"
           "{\"name\":…,\"state\":…}}}`) and writing it compact; RapidJSON's "
           "`Writer<StringBuffer>` fed from the same `QMap`, every key and name converted to "
           "UTF-8 with `QString::toUtf8()` on the way. The library's text is UTF-16 in a "
           "`QString` and holds the builder's blanks; the other two are compact UTF-8. All "
           "three are checked to be the same JSON value before timing. Each build is timed "
           "against the RapidJSON and QJsonDocument of its own run.", ""]
    sizes = sorted(set(n for b in columns if b for n in b.sizes))
    for layout, title in LAYOUTS:
        md += ["### Nanoseconds per entry, %s" % title, "",
               "| Entries | %s | | | | %s | | | |" % tuple(heads),
               "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
               "| | libCapability | QJsonDocument | RapidJSON | library ÷ RapidJSON "
               "| libCapability | QJsonDocument | RapidJSON | library ÷ RapidJSON |"]
        for n in sizes:
            cells = []
            for b in columns:
                if not b or n not in b.sizes:
                    cells += ["", "", "", ""]
                    continue
                lib, qt, rj = (b.per_entry("%s/%s/%d" % (layout, w, n)) for w, _ in WRITERS)
                cells += ["%.0f" % lib, "%.0f" % qt, "%.0f" % rj, "%.2f×" % (lib / rj)]
            md += ["| %s | %s |" % (human(n), " | ".join(cells))]
        md += [""]

    md += ["## Map to JSON, each size in a process of its own", "",
           "`benchmarks/run --fresh` (the full run does it too): `capability_bench "
           "--fresh=WRITER --sizes=N --input=INPUT`, one process for each writer, size and "
           "input, so that no other size or writer shapes the heap; three rounds, the writers "
           "taking turns within each, pinned to one core. Each process builds its map, "
           "converts it three times to reach the steady state of its heap, then times "
           "repeated conversions for half a second (at least five), every text freed before "
           "the next; the median call goes in the table, then the median over the rounds. "
           "*Faults per page* are the minor page faults (`getrusage`) of the timed calls per "
           "4 KiB page of text they wrote, the highest of the rounds. The floor writes the "
           "library's very text with plain `QString` appends (no builder, no escapes, Qt's "
           "own growth): the same UTF-16 bytes, so the same pages to fault in; it has no row "
           "for the input of escapes. The ASCII input has keys "
           "`org.example.capability.0000001` onwards and names `sensor.cap-1` to "
           "`sensor.cap-9`; the benchmarks' input is described under *Input*; the input of "
           "escapes has the ASCII input's keys, one in four with a quote in it, and names "
           "such as `sensor \"cap-1\"`, `sensor\\tcap-2` and `sensor \\u0001cap-5`, seven "
           "of nine with a character to escape. *libCapability* is the library as it ships, "
           "with its stand-in builder, whose text it writes directly; *library, host's "
           "builder* is the same call in `capability_bench_hostbuilder "
           "--fresh=library-hostbuilder`, a host that defines the builder itself (a copy of "
           "the stand-in's code, without its marker), so that the map text takes the "
           "builder's road: one builder round per entry, its value object cut out of the "
           "builder's text. *1.2.0* is the library of 1.2.0 (`%s`), built from that "
           "commit's sources with this tree's benchmarks (`BUILD/baseline`), so that only "
           "the library differs." % BASELINE_COMMIT, ""]
    for b, head in zip(columns, heads):
        if not b or not b.fresh:
            md += ["%s: %s." % (head, NOT_MEASURED), ""]
            continue
        md += ["### %s, ns per entry" % head, "",
               "| Input | Entries | libCapability | RapidJSON | floor | 1.2.0 "
               "| library ÷ RapidJSON | library ÷ floor | library ÷ 1.2.0 "
               "| library, host's builder | host's builder ÷ floor "
               "| faults per page: library | RapidJSON | floor | 1.2.0 |",
               "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        titles = dict(FRESH_INPUTS)
        for r in fresh_rows(b.fresh):
            md += ["| %s |" % " | ".join([
                titles[r.input], human(r.n), number(r.library), number(r.rapidjson),
                number(r.floor), number(r.baseline), ratio_text(r.library, r.rapidjson),
                ratio_text(r.library, r.floor), ratio_text(r.library, r.baseline), number(r.host),
                ratio_text(r.host, r.floor)] + [number(f, "%.3f") for f in r.faults])]
        md += [""]
        # The first call of a process, and no huge pages, at 1M.
        variants = [("library:first", BASELINE_WRITER + ":first",
                     "the first call of a process (`--first`)"),
                    ("library:no-thp", BASELINE_WRITER + ":no-thp",
                     "no transparent huge pages for the process (`--no-thp`), steady state")]
        rows = []
        for inp, title in FRESH_INPUTS:
            for lib, base, what in variants:
                if (inp, 1000000, lib) not in b.fresh:
                    continue
                got = b.fresh[(inp, 1000000, lib)]
                was = b.fresh.get((inp, 1000000, base), [])
                rows += ["| %s | %s | %s | %s | %s | %s |" % (
                    title, what, ", ".join("%.0f" % r["ns_per_entry"] for r in got),
                    ", ".join("%.0f" % r["ns_per_entry"] for r in was),
                    ratio_text(min(r["ns_per_entry"] for r in got),
                          min(r["ns_per_entry"] for r in was)) if was else "",
                    fresh_loads(b.fresh, [(inp, 1000000, lib), (inp, 1000000, base)]))]
        if rows:
            md += ["#### %s at 1M: the first call, and no huge pages" % head, "",
                   "ns per entry of each of the three processes, in the order of the rounds; "
                   "the ratio is of the best of each.", "",
                   "| Input | What | libCapability | 1.2.0 | best ÷ best | load |",
                   "|---|---|---|---|---:|---|"] + rows + [""]

    md += ["## One capability", "",
           "The capability `camera-front`, state 2. To JSON: `convertCapabilityToJson` of a "
           "fresh variant against `QJsonDocument` building `{\"type\":\"Capability\","
           "\"value\":{\"name\":…,\"state\":…}}` and writing it compact. From JSON: "
           "`convertCapabilityFromJson` of a variant map already parsed, against reading the "
           "two members out of that map by hand; and the whole road from the text "
           "`{\"name\":\"camera-front\",\"state\":2}` (parse with `QJsonDocument`, "
           "`toVariantMap`, then the library or the fields by hand).", "",
           "| Operation | %s: libCapability | QJsonDocument / by hand | ratio | %s: "
           "libCapability | QJsonDocument / by hand | ratio |" % tuple(heads),
           "|---|---:|---:|---:|---:|---:|---:|"]
    pairs = [("To JSON", "OneToJson/library", "OneToJson/qjsondocument"),
             ("From a parsed variant map", "OneFromJson/library-from-variantmap",
              "OneFromJson/byhand-from-variantmap"),
             ("From text, parse included", "OneFromJson/library-from-text",
              "OneFromJson/qjsondocument-from-text")]
    for title, a, c in pairs:
        cells = []
        for b in columns:
            cells += (["%.0f ns" % b.ns(a), "%.0f ns" % b.ns(c), "%.2f×" % (b.ns(a) / b.ns(c))]
                      if b else ["", "", ""])
        md += ["| %s | %s |" % (title, " | ".join(cells))]
    md += [""]

    dbus = first.dbus
    md += ["## D-Bus read", "",
           "A %s-entry `a{s(si)}` sent from one connection and received by another over a "
           "unix socket (a `QDBusServer` peer in the same process), kept as the received, "
           "undecoded `QDBusArgument`; each iteration decodes it afresh. The unchecked read "
           "is `qdbus_cast` to a `QMap` of a plain structure read with `beginStructure >> "
           "name >> state >> endStructure`; under Qt 6 the library's own read fills a "
           "`QMultiMap`, so that a key sent twice keeps both entries, where the unchecked "
           "`QMap` keeps one." % human(dbus), "",
           "The targets are judged on the paired runs: both reads in every iteration, their "
           "order alternating, each timed on its own, so that other load and the state of the "
           "heap hit both alike. Separate runs of each read are shown too; on a busy machine "
           "their ratio wanders by several per cent from run to run.", "",
           "| Paired run, median of five | %s: checked ns per entry | unchecked | ÷ "
           "| %s: checked ns per entry | unchecked | ÷ |" % tuple(heads),
           "|---|---:|---:|---:|---:|---:|---:|"]
    for title, name in [("`qdbus_cast` with the class's checked `operator>>`", "DBusRead/paired"),
                        ("the JSON functions' own read (map signature checked once)",
                         "DBusRead/paired-library-cast")]:
        cells = []
        for b in columns:
            if not b:
                cells += ["", "", ""]
                continue
            full = "%s/%d" % (name, b.dbus)
            cells += ["%.0f" % b.counter(full, "checked_ns_per_entry"),
                      "%.0f" % b.counter(full, "unchecked_ns_per_entry"),
                      "**%.3f×**" % b.counter(full, "checked_over_unchecked")]
        md += ["| %s | %s |" % (title, " | ".join(cells))]
    md += ["", "| Separate runs, ns per entry | %s | ÷ unchecked | %s | ÷ unchecked |"
           % tuple(heads), "|---|---:|---:|---:|---:|"]
    md += per_entry_rows(columns, [
        ("`qdbus_cast<QMap<QString, Capability>>`, the library's checked `operator>>`",
         "DBusRead/checked"),
        ("the same with a plain `beginStructure >> name >> state >> endStructure`",
         "DBusRead/unchecked"),
        ("the library's own read for the JSON functions (map signature checked first)",
         "DBusRead/library-cast")], "DBusRead/unchecked", "%.3f×")
    md += [""]

    md += ["## End to end: a received reply to map text", "",
           "The road users take most: the %s-entry `a{s(si)}` as received (above) to JSON "
           "text. `convertQStringCapabilitymapToJson` of the received argument, against "
           "`qdbus_cast<QMap<QString, Capability>>` followed by `QJsonDocument` building and "
           "writing the equivalent object. No target; shown for scale." % human(dbus), "",
           "| Road | %s: ns per entry | ÷ library | %s: ns per entry | ÷ library |"
           % tuple(heads), "|---|---:|---:|---:|---:|"]
    md += per_entry_rows(columns, [
        ("`convertQStringCapabilitymapToJson`", "EndToEnd/library"),
        ("`qdbus_cast` + `QJsonDocument`", "EndToEnd/qdbuscast-qjsondocument")],
        "EndToEnd/library", "%.2f×")
    md += [""]

    libmem = next((m for m in first.memory if m["writer"] == "library"), first.memory[0])
    md += ["## Memory", "",
           "`capability_memory WRITER %s`, one process per writer: the map is built first, "
           "then one conversion runs. *Heap* is the highest live heap during the conversion "
           "above the live heap before it, counted by the program's own `malloc` family "
           "(forwarding to glibc, adding `malloc_usable_size` of each block); it includes the "
           "finished text and all its spare capacity. *Resident* is the rise of the peak "
           "resident set (`VmHWM`, reset through `/proc/self/clear_refs`): spare capacity "
           "that was never written does not count there. Text bytes are the text as the "
           "writer returns it: UTF-16 for the library, UTF-8 for the others."
           % human(libmem["entries"]), "",
           "| Build | Writer | text chars | text MB | heap peak MB | ÷ text | kept after MB "
           "| resident peak MB | ÷ text |", "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    names = dict(WRITERS)
    for b, head in zip(columns, heads):
        for m in (b.memory if b else []):
            md += ["| %s | %s | %d | %.1f | %.1f | %.2f× | %.1f | %.1f | %.2f× |" % (
                head, names.get(m["writer"], m["writer"]), m["text_chars"],
                m["text_bytes"] / 1e6, m["heap_peak_extra"] / 1e6, m["heap_ratio"],
                m["heap_kept"] / 1e6, m["rss_peak_extra"] / 1e6, m["rss_ratio"])]
    md += [""]

    md += ["## Input", "",
           "Keys such as `org.acme.device4711.camera` (10 vendors, 12 kinds of capability, "
           "numbered devices), names such as `camera-front`, `wifi-5ghz`, one in twelve with "
           "non-ASCII letters (`caméra-avant`), states mixed over -1, 0, 1 and 2. The same "
           "entries are built in two heap layouts: inserted in key order (as Qt D-Bus fills a "
           "map it reads from a dictionary, so walking the map walks memory forwards) and "
           "inserted in shuffled order (walking it jumps around the heap and misses the "
           "cache once the map outgrows it).", "",
           "Run it again with `benchmarks/run` (Qt 5, in `build-bench`) and "
           "`CAPABILITY_QT_MAJOR=6 benchmarks/run` (Qt 6, in `build-bench-qt6`): each "
           "measures its own build and rewrites this page with the other build's last "
           "figures beside it. `benchmarks/run --instructions` counts the instructions alone; "
           "`benchmarks/run --report` rewrites this page from the kept results; "
           "`benchmarks/run --smoke` is the quick CI run. Google Benchmark flags can be given "
           "to the binary directly, e.g. `build-bench/benchmarks/capability_bench "
           "--benchmark_filter=DBusRead`; `--sizes=1000,10000` and `--dbus-entries=N` choose "
           "the sizes.", ""]

    if args.analysis and os.path.exists(args.analysis):
        md += [open(args.analysis).read().rstrip(), ""]

    with open(args.markdown, "w") as f:
        f.write("\n".join(md))


def write_plot(path, builds):
    """The chart's data, a panel per build, and a file of gnuplot settings
    beside it (PATH.gp) naming the panels and the range that fits them all."""
    sizes = sorted(set(n for b in builds for n in b.sizes))
    values = []
    with open(path, "w") as f:
        f.write("# entries, then for each build: " +
                " ".join("%s_%s" % (l, w) for l, _ in LAYOUTS for w, _ in WRITERS) +
                "  (ns per entry)\n")
        for n in sizes:
            row = []
            for b in builds:
                for l, _ in LAYOUTS:
                    for w, _ in WRITERS:
                        name = "%s/%s/%d" % (l, w, n)
                        if name in b.median:
                            row.append("%.2f" % b.per_entry(name))
                            values.append(b.per_entry(name))
                        else:
                            row.append("NaN")
            f.write("%d %s\n" % (n, " ".join(row)))
    lo = 2 ** math.floor(math.log2(min(values))) if values else 100
    hi = 2 ** math.ceil(math.log2(max(values))) if values else 8000
    with open(path + ".gp", "w") as f:
        f.write("panels = %d\n" % len(builds))
        for i, b in enumerate(builds, 1):
            f.write("panel_title_%d = \"%s (%s)\"\n" % (i, b.label, b.meta["commit"]))
        f.write("ymin = %g\nymax = %g\n" % (lo, hi))


if __name__ == "__main__":
    main()
