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
    p.add_argument("--instructions", help="JSON written by benchmarks/instructions.py")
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
    ins = json.load(open(args.instructions)) if args.instructions else []

    def count(case, n):
        return next((x for x in ins if x["case"] == case and x["entries"] == n), None)

    def time_ratio(n, layout="MapToJson"):
        return (per_entry(r, "%s/library/%d" % (layout, n)) /
                per_entry(r, "%s/rapidjson/%d" % (layout, n)))

    dbus = sorted(n for n in r if n.startswith("DBusRead/checked/"))[0].split("/")[2]
    paired = r["DBusRead/paired/" + dbus][1]
    paired_ratio = paired["checked_over_unchecked"]
    paired_cast = r["DBusRead/paired-library-cast/" + dbus][1]
    checked = r["DBusRead/checked/" + dbus][0]
    unchecked = r["DBusRead/unchecked/" + dbus][0]
    libcast = r["DBusRead/library-cast/" + dbus][0]
    libmem = next(m for m in memory if m["writer"] == "library")
    qt6 = "not measured in this run"
    md += ["## Targets", "",
           "Each target is a ratio measured in one run: times from `benchmarks/run` (medians "
           "of five interleaved repetitions), instruction counts from `benchmarks/run "
           "--instructions` (callgrind, one warm run then one counted run of each case, on the "
           "same input as the timed runs; other load on the machine does not move them).", "",
           "| Target | Qt 5 (%s) | | Qt 6 |" % args.qt, "|---|---|---|---|"]
    small = [n for n in (10, 1000, 10000, 100000) if n in sizes]
    ratios = [time_ratio(n) for n in small]
    md += ["| Map to JSON ≤ 1.0× RapidJSON per entry at %s entries, in time | %s | %s | %s |" % (
        ", ".join(human(n) for n in small),
        ", ".join("%.2f×" % x for x in ratios), verdict(all(x <= 1.0 for x in ratios)), qt6)]
    if ins:
        isizes = [n for n in (10, 1000, 10000, 100000) if count("map-library", n)]
        iratios = [count("map-library", n)["per_unit"] / count("map-rapidjson", n)["per_unit"]
                   for n in isizes]
        md += ["| The same ≤ 1.0× in instructions per entry (callgrind) | %s (%s instructions "
               "per entry against %s) | %s | %s |" % (
                   ", ".join("%.2f×" % x for x in iratios),
                   "/".join("%.0f" % count("map-library", n)["per_unit"] for n in isizes),
                   "/".join("%.0f" % count("map-rapidjson", n)["per_unit"] for n in isizes),
                   verdict(all(x <= 1.0 for x in iratios)), qt6)]
    if 1000000 in sizes:
        x = time_ratio(1000000)
        md += ["| Map to JSON at 1M ≤ 1.15× RapidJSON | %.0f ns vs %.0f ns: **%.2f×** | %s | "
               "%s |" % (per_entry(r, "MapToJson/library/1000000"),
                         per_entry(r, "MapToJson/rapidjson/1000000"), x, verdict(x <= 1.15), qt6)]
    if 1000 in sizes and 1000000 in sizes:
        lg = per_entry(r, "MapToJson/library/1000000") / per_entry(r, "MapToJson/library/1000")
        rg = (per_entry(r, "MapToJson/rapidjson/1000000") /
              per_entry(r, "MapToJson/rapidjson/1000"))
        md += ["| Growth: ns per entry at 1M ÷ at 1k ≤ 1.1× RapidJSON's own ratio | library "
               "%.2f×, RapidJSON %.2f×: **%.2f×** | %s | %s |" % (lg, rg, lg / rg,
                                                                verdict(lg / rg <= 1.1), qt6)]
    fj = r["OneFromJson/library-from-variantmap"][0] / r["OneFromJson/byhand-from-variantmap"][0]
    fji = ""
    if count("fromjson-library", 1):
        fji = "; %.2f× in instructions" % (count("fromjson-library", 1)["per_unit"] /
                                          count("fromjson-byhand", 1)["per_unit"])
    md += ["| `convertCapabilityFromJson` of a parsed map ≤ 1.15× reading the two members by "
           "hand with `QVariantMap::value`, the variant built | %.0f ns vs %.0f ns: **%.2f×**%s "
           "| %s | %s |" % (r["OneFromJson/library-from-variantmap"][0],
                            r["OneFromJson/byhand-from-variantmap"][0], fj, fji,
                            verdict(fj <= 1.15), qt6)]
    pc = paired_cast["checked_over_unchecked"]
    pci = ""
    if count("dbusread-library-cast", 10000):
        pci = "; %.3f× in instructions" % (count("dbusread-library-cast", 10000)["per_unit"] /
                                           count("dbusread-unchecked", 10000)["per_unit"])
    md += ["| The JSON functions' read of a received `a{s(si)}` ≤ 1.03× the unchecked read, "
           "paired | %.0f ns vs %.0f ns per entry, %s entries: **%.3f×**%s | %s | %s |" % (
               paired_cast["checked_ns_per_entry"], paired_cast["unchecked_ns_per_entry"],
               human(int(dbus)), pc, pci, verdict(pc <= 1.03), qt6)]
    one = count("one-from-dbus", 1)
    if one:
        lookups = one["signature_lookups_per_call"]
        md += ["| One capability from a received `(si)`: one signature lookup per call | "
               "%.2f `QDBusArgument::currentSignature()` calls per call (callgrind) | %s | %s |"
               % (lookups, verdict(abs(lookups - 1.0) < 1e-9), qt6)]
    md += ["| Peak extra memory, %s entries: ≤ 2.5× the output text (earlier target) | %.0f MB "
           "for %.0f MB of text: **%.2f×** | %s | %s |" % (
               human(libmem["entries"]), libmem["heap_peak_extra"] / 1e6,
               libmem["text_bytes"] / 1e6, libmem["heap_ratio"],
               verdict(libmem["heap_ratio"] <= 2.5), qt6)]
    md += ["| `qdbus_cast` read, %s entries: ≤ 1.10× the unchecked operator, paired (earlier "
           "target) | %.0f ns vs %.0f ns per entry: **%.3f×** | %s | %s |" % (
               human(int(dbus)), paired["checked_ns_per_entry"],
               paired["unchecked_ns_per_entry"], paired_ratio, verdict(paired_ratio <= 1.10),
               qt6)]
    md += [""]

    if ins:
        md += ["## Instructions per entry", "",
               "`benchmarks/run --instructions`: `valgrind --tool=callgrind "
               "--toggle-collect='*instructionsMeasured*'` around one run of each case after "
               "a warm-up run, divided by the entries (or calls) of that run. Keys in key "
               "order, as for the timed runs.", "",
               "| Case | Entries | Instructions per entry or call |", "|---|---:|---:|"]
        for x in ins:
            md += ["| %s | %s | %.0f |" % (x["case"], human(x["entries"]), x["per_unit"])]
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

    e2e_lib = "EndToEnd/library/" + dbus
    e2e_qt = "EndToEnd/qdbuscast-qjsondocument/" + dbus
    if e2e_lib in r and e2e_qt in r:
        md += ["## End to end: a received reply to map text", "",
               "The road users take most: the %s-entry `a{s(si)}` as received (above) to JSON "
               "text. `convertQStringCapabilitymapToJson` of the received argument, against "
               "`qdbus_cast<QMap<QString, Capability>>` followed by `QJsonDocument` building "
               "and writing the equivalent object. No target; shown for scale." % human(int(dbus)),
               "", "| Road | ms | ns per entry | ÷ library |", "|---|---:|---:|---:|"]
        for title, name in [("`convertQStringCapabilitymapToJson`", e2e_lib),
                            ("`qdbus_cast` + `QJsonDocument`", e2e_qt)]:
            md += ["| %s | %.1f | %.0f | %.2f× |" % (title, r[name][0] / 1e6,
                                                    r[name][0] / int(dbus),
                                                    r[name][0] / r[e2e_lib][0])]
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
           "Run it again with `benchmarks/run`; `benchmarks/run --instructions` counts the "
           "instructions alone; `benchmarks/run --smoke` is the quick CI "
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
