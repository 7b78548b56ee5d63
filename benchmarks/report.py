#!/usr/bin/env python3
"""Turns the results of benchmarks/run into docs/benchmarks.md and the data
file of the chart. Standard library only."""

import argparse
import datetime
import json
import os
import platform
import re
import subprocess

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
WRITERS = [("library", "libCapability"), ("qjsondocument", "QJsonDocument"),
           ("rapidjson", "RapidJSON")]
LAYOUTS = [("MapToJson", "keys inserted in key order (as a map read from D-Bus)"),
           ("MapToJsonShuffled", "keys inserted in shuffled order")]


def medians(path):
    """name (without /real_time) -> (ns per iteration, counters)."""
    data = json.load(open(path))
    result = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        if run.get("error_occurred"):
            raise SystemExit("benchmark %s failed: %s" % (run["name"], run.get("error_message")))
        name = re.sub(r"/real_time$", "", run.get("run_name", run["name"]))
        result[name] = (run["real_time"] * UNIT_NS[run["time_unit"]], run)
    return data.get("context", {}), result


def per_entry(results, name):
    ns, run = results[name]
    return ns / run["entries"]


def machine(context, args):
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
    rows = [
        ("CPU", cpu + (" (virtual machine, %s)" % hypervisor if hypervisor else "")),
        ("Cores", "%d online, benchmarks single-threaded" % (os.cpu_count() or 0)),
        ("Clock (reported)", "%.0f MHz" % context["mhz_per_cpu"] if "mhz_per_cpu" in context
         else "unknown"),
        ("Caches", caches or "unknown"),
        ("Memory", "%.1f GiB" % (mem_kib / 1048576.0) if mem_kib else "unknown"),
        ("OS", "%s, kernel %s" % (os_name, platform.release())),
        ("Compiler", args.compiler),
        ("Qt", args.qt),
        ("Load average at start", args.loadavg + " (1, 5, 15 min; other work on the machine "
         "adds noise)"),
        ("Build", "Release (-O3), libCapability and the stand-in builder as shared libraries"),
    ]
    return rows


def verdict(ok):
    return "met" if ok else "**not met**"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bench", required=True)
    p.add_argument("--memory", required=True)
    p.add_argument("--qt", default="unknown")
    p.add_argument("--compiler", default="unknown")
    p.add_argument("--commit", default="unknown")
    p.add_argument("--analysis")
    p.add_argument("--loadavg", default="unknown")
    p.add_argument("--plot-data", required=True)
    p.add_argument("--markdown", required=True)
    args = p.parse_args()

    context, r = medians(args.bench)
    memory = [json.loads(line) for line in open(args.memory) if line.strip()]
    sizes = sorted({int(n.split("/")[2]) for n in r if n.startswith("MapToJson/library/")})

    with open(args.plot_data, "w") as f:
        f.write("# entries " + " ".join("%s_%s" % (l, w) for l, _ in LAYOUTS for w, _ in WRITERS)
                + "  (ns per entry)\n")
        for n in sizes:
            f.write("%d %s\n" % (n, " ".join("%.2f" % per_entry(r, "%s/%s/%d" % (l, w, n))
                                            for l, _ in LAYOUTS for w, _ in WRITERS)))

    md = []
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    md += ["# Benchmarks", "",
           "Written by `benchmarks/run` on %s, at commit `%s`. Every figure is the median of "
           "five repetitions, interleaved in random order, of a Google Benchmark run, wall-clock time, one thread; all peers "
           "run in the same binary and the same run, on the same input. These are measurements, "
           "not tests: nothing here is asserted." % (now, args.commit), ""]

    md += ["## Machine", "", "| | |", "|---|---|"]
    md += ["| %s | %s |" % row for row in machine(context, args)]
    md += [""]

    # Targets.
    lib100 = per_entry(r, "MapToJson/library/100000") if 100000 in sizes else None
    rj100 = per_entry(r, "MapToJson/rapidjson/100000") if 100000 in sizes else None
    growth = (per_entry(r, "MapToJson/library/%d" % sizes[-1]) /
              per_entry(r, "MapToJson/library/%d" % sizes[0]))
    dbus = sorted(n for n in r if n.startswith("DBusRead/checked/"))[0].split("/")[2]
    paired = r["DBusRead/paired/" + dbus][1]
    paired_ratio = paired["checked_over_unchecked"]
    checked = r["DBusRead/checked/" + dbus][0]
    unchecked = r["DBusRead/unchecked/" + dbus][0]
    libcast = r["DBusRead/library-cast/" + dbus][0]
    libmem = next(m for m in memory if m["writer"] == "library")
    md += ["## Targets", "",
           "| Target | Measured | |", "|---|---|---|"]
    if lib100 is not None:
        md += ["| Map to JSON, 100k entries: ≤ 1.0× RapidJSON per entry | %.0f ns vs %.0f ns: "
               "**%.2f×** | %s |" % (lib100, rj100, lib100 / rj100, verdict(lib100 <= rj100))]
    md += ["| Linear growth: ns per entry at %s ≤ 1.5× that at %s | %.0f ns vs %.0f ns: "
           "**%.2f×** | %s |" % (
               human(sizes[-1]), human(sizes[0]),
               per_entry(r, "MapToJson/library/%d" % sizes[-1]),
               per_entry(r, "MapToJson/library/%d" % sizes[0]), growth, verdict(growth <= 1.5))]
    md += ["| Peak extra memory, %s entries: ≤ 2.5× the output text | %.0f MB for %.0f MB of "
           "text: **%.2f×** | %s |" % (
               human(libmem["entries"]), libmem["heap_peak_extra"] / 1e6,
               libmem["text_bytes"] / 1e6, libmem["heap_ratio"],
               verdict(libmem["heap_ratio"] <= 2.5))]
    md += ["| D-Bus read, %s entries: ≤ 1.10× the unchecked operator | %.0f ns vs %.0f ns per "
           "entry, the two reads alternating in one loop: **%.3f×** | %s |" % (
               human(int(dbus)), paired["checked_ns_per_entry"],
               paired["unchecked_ns_per_entry"], paired_ratio, verdict(paired_ratio <= 1.10))]
    md += [""]

    md += ["## Map to JSON", "",
           "![ns per entry against map size](benchmarks.png)", "",
           "`convertQStringCapabilitymapToJson` of a variant holding the map; `QJsonDocument` "
           "building the equivalent object (`{\"type\":\"Capabilitymap\",\"value\":{key:"
           "{\"name\":…,\"state\":…}}}`) and writing it compact; RapidJSON's "
           "`Writer<StringBuffer>` fed from the same `QMap`, every key and name converted to "
           "UTF-8 with `QString::toUtf8()` on the way. The library's text is UTF-16 in a "
           "`QString` and holds the builder's blanks; the other two are compact UTF-8. All "
           "three are checked to be the same JSON value before timing.", ""]
    for layout, title in LAYOUTS:
        md += ["### Nanoseconds per entry, %s" % title, "",
               "| Entries | libCapability | QJsonDocument | RapidJSON | library ÷ RapidJSON "
               "| QJsonDocument ÷ library |", "|---:|---:|---:|---:|---:|---:|"]
        for n in sizes:
            lib, qt, rj = (per_entry(r, "%s/%s/%d" % (layout, w, n)) for w, _ in WRITERS)
            md += ["| %s | %.0f | %.0f | %.0f | %.2f× | %.2f× |" % (human(n), lib, qt, rj,
                                                                  lib / rj, qt / lib)]
        md += [""]

    md += ["## One capability", "",
           "The capability `camera-front`, state 2. To JSON: `convertCapabilityToJson` of a "
           "fresh variant against `QJsonDocument` building `{\"type\":\"Capability\","
           "\"value\":{\"name\":…,\"state\":…}}` and writing it compact. From JSON: "
           "`convertCapabilityFromJson` of a variant map already parsed, against reading the "
           "two members out of that map by hand; and the whole road from the text "
           "`{\"name\":\"camera-front\",\"state\":2}` (parse with `QJsonDocument`, "
           "`toVariantMap`, then the library or the fields by hand).", "",
           "| Operation | libCapability | QJsonDocument / by hand | ratio |",
           "|---|---:|---:|---:|"]
    pairs = [("To JSON", "OneToJson/library", "OneToJson/qjsondocument"),
             ("From a parsed variant map", "OneFromJson/library-from-variantmap",
              "OneFromJson/byhand-from-variantmap"),
             ("From text, parse included", "OneFromJson/library-from-text",
              "OneFromJson/qjsondocument-from-text")]
    for title, a, b in pairs:
        md += ["| %s | %.0f ns | %.0f ns | %.2f× |" % (title, r[a][0], r[b][0], r[a][0] / r[b][0])]
    md += [""]

    md += ["## D-Bus read", "",
           "A %s-entry `a{s(si)}` sent from one connection and received by another over a "
           "unix socket (a `QDBusServer` peer in the same process), kept as the received, "
           "undecoded `QDBusArgument`; each iteration decodes it afresh." % human(int(dbus)), "",
           "The target is judged on the paired run: both reads in every iteration, their order "
           "alternating, each timed on its own, so that other load and the state of the heap "
           "hit both alike. Separate runs of each read are shown too; on a busy machine their "
           "ratio wanders by several per cent from run to run.", "",
           "| Paired run | checked ns per entry | unchecked ns per entry | checked ÷ unchecked |",
           "|---|---:|---:|---:|",
           "| median of five | %.0f | %.0f | **%.3f×** |" % (
               paired["checked_ns_per_entry"], paired["unchecked_ns_per_entry"], paired_ratio),
           "",
           "| Separate runs | ms | ns per entry | ÷ unchecked |", "|---|---:|---:|---:|"]
    for title, ns in [("`qdbus_cast<QMap<QString, Capability>>`, the library's checked "
                       "`operator>>`", checked),
                      ("the same with a plain `beginStructure >> name >> state >> endStructure`",
                       unchecked),
                      ("the library's own cast for the JSON functions (map signature checked "
                       "first)", libcast)]:
        md += ["| %s | %.1f | %.0f | %.3f× |" % (title, ns / 1e6, ns / int(dbus), ns / unchecked)]
    md += [""]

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
           "| Writer | text chars | text MB | heap peak MB | ÷ text | kept after MB "
           "| resident peak MB | ÷ text |", "|---|---:|---:|---:|---:|---:|---:|---:|"]
    names = dict(WRITERS)
    for m in memory:
        md += ["| %s | %d | %.1f | %.1f | %.2f× | %.1f | %.1f | %.2f× |" % (
            names.get(m["writer"], m["writer"]), m["text_chars"], m["text_bytes"] / 1e6,
            m["heap_peak_extra"] / 1e6, m["heap_ratio"], m["heap_kept"] / 1e6,
            m["rss_peak_extra"] / 1e6, m["rss_ratio"])]
    md += [""]

    md += ["## Input", "",
           "Keys such as `org.acme.device4711.camera` (10 vendors, 12 kinds of capability, "
           "numbered devices), names such as `camera-front`, `wifi-5ghz`, one in twelve with "
           "non-ASCII letters (`caméra-avant`), states mixed over -1, 0, 1 and 2. The same "
           "entries are built in two heap layouts: inserted in key order (as Qt D-Bus fills a "
           "map it reads from a dictionary, so walking the map walks memory forwards) and "
           "inserted in shuffled order (walking it jumps around the heap and misses the "
           "cache once the map outgrows it).", "",
           "Run it again with `benchmarks/run`; `benchmarks/run --smoke` is the quick CI "
           "run. Google Benchmark flags can be given to the binary directly, e.g. "
           "`build-bench/benchmarks/capability_bench --benchmark_filter=DBusRead`; "
           "`--sizes=1000,10000` and `--dbus-entries=N` choose the sizes.", ""]

    if args.analysis and os.path.exists(args.analysis):
        md += [open(args.analysis).read().rstrip(), ""]

    with open(args.markdown, "w") as f:
        f.write("\n".join(md))


def human(n):
    if n >= 1000000 and n % 1000000 == 0:
        return "%dM" % (n // 1000000)
    if n >= 1000 and n % 1000 == 0:
        return "%dk" % (n // 1000)
    return str(n)


if __name__ == "__main__":
    main()
