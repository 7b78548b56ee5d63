#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Load and big maps on capability-registry, on a private bus of their own.

Usage: load.py --registry R --client C --load-client L --seed-tool S MODE

MODE load    32 load clients make 1,000 calls each; no call may fail, and the
             registry, its GetAll and its state file must hold exactly what
             the acknowledged calls imply.
MODE kill    the same, with kill -9 of the registry about halfway and a
             restart on the same state directory: calls may fail only while
             it is away, and no acknowledged change may be lost.
MODE bigmap  registries of 10k and 100k entries, seeded through the state
             file, go through GetAll and `capability-client list` intact, in
             CPU time that grows roughly linearly.

The figures go to stdout. Exit code 0 when every check passed.
"""
import sys

sys.dont_write_bytecode = True

import argparse
import ctypes
import glob
import json
import os
import resource
import subprocess
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig  # noqa: E402
from registryrig import IFACE, PATH, SERVICE, Failure  # noqa: E402
from reader import Reader  # noqa: E402

KEYS_PER_CLIENT = 8


def utf16_order(key):
    # QMap<QString, ...> sorts by UTF-16 code units, not by code points.
    return key.encode("utf-16-be")


def client_key(client, index):
    if index == 7:
        return f'c{client:02d}-ключ "7"'
    return f"c{client:02d}-k{index}"


def parse_map_text(text, what):
    """The entries of a map text as a list of (key, (name, state)), in order,
    repeated keys kept."""
    try:
        top = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    except ValueError as error:
        raise Failure(f"{what} is not JSON: {error}") from None
    if [k for k, _ in top] != ["type", "value"] or top[0][1] != "Capabilitymap":
        raise Failure(f"{what}: unexpected top level {str(top)[:200]}")
    entries = []
    for key, value in top[1][1]:
        if not isinstance(value, list) or [k for k, _ in value] != ["name", "state"]:
            raise Failure(f"{what}: entry {key!r} is {value!r}")
        entries.append((key, (value[0][1], value[1][1])))
    return entries


class Rig(registryrig.Rig):
    """A dbus-daemon on a unix socket in a temporary directory, and the registry."""

    def __init__(self, args, label):
        super().__init__(args.registry, "session", label)
        self.args = args

    def registry_log(self):
        return self.log()

    def list_text(self, timeout=60):
        """`capability-client list`: its output, without the line feed, and its time."""
        begin = time.monotonic()
        done = subprocess.run([self.args.client, "--address", self.address, "list"],
                              env=self.env, capture_output=True, timeout=timeout)
        seconds = time.monotonic() - begin
        if done.returncode != 0:
            raise Failure(f"capability-client list exited with {done.returncode}: "
                          + done.stderr.decode(errors="replace"))
        text = done.stdout.decode()
        if not text.endswith("\n") or text.count("\n") != 1:
            raise Failure("capability-client list printed more or less than one line")
        return text[:-1], seconds


def percentile(sorted_values, fraction):
    if not sorted_values:
        return float("nan")
    index = min(len(sorted_values) - 1, int(round(fraction * (len(sorted_values) - 1))))
    return sorted_values[index]


class Model:
    """What each key may hold, after the calls that were made on it.

    A key's possibilities are a set of values, None for absent. An
    acknowledged call leaves one. A call whose reply was lost (NoReply: the
    registry died with it) may or may not have been carried out, so it adds
    its outcome to the set; one that the bus refused for want of an owner of
    the name never reached a registry and changes nothing. A reply that is
    read (Get, GetAll, or Remove's UnknownKey) must be among the
    possibilities, and narrows them to itself.
    """

    UNDELIVERED = ("org.freedesktop.DBus.Error.ServiceUnknown",
                   "org.freedesktop.DBus.Error.NameHasNoOwner")

    def __init__(self, keys):
        self.possible = {key: {None} for key in keys}
        self.errors = []
        # Keys with a lost reply not yet read back: what they held before it.
        self.before_lost = {}
        self.lost = {"carried out": 0, "not carried out": 0, "overwritten unread": 0}

    def observe(self, key, value, where):
        if value not in self.possible[key]:
            self.errors.append(f"{where}: {key!r} holds {value!r}, but the calls before allow "
                               f"only {sorted(self.possible[key], key=repr)!r}")
        if key in self.before_lost:
            before = self.before_lost.pop(key)
            self.lost["not carried out" if value in before else "carried out"] += 1
        self.possible[key] = {value}

    def overwrite(self, key, value):
        if self.before_lost.pop(key, None) is not None:
            self.lost["overwritten unread"] += 1
        self.possible[key] = {value}

    def replay(self, client, record, failure_allowed):
        key = record.get("key")
        where = f"client {client} call {record['i']} ({record['op']} {key!r})"
        result = record["r"]
        if "bad" in record:
            self.errors.append(f"{where}: malformed reply: {record['bad']}")
        if result == "failed":
            if not failure_allowed(record):
                self.errors.append(f"{where}: failed with {record.get('err')} while the "
                                   "registry was up")
            if record["op"] in ("set", "remove") and record.get("err") not in self.UNDELIVERED:
                self.before_lost.setdefault(key, set(self.possible[key]))
                self.possible[key].add(tuple(record["value"]) if record["op"] == "set" else None)
            return
        op = record["op"]
        if op == "set":
            if result != "ok":
                self.errors.append(f"{where}: Set answered {result}")
            self.overwrite(key, tuple(record["value"]))
        elif op == "remove":
            if result == "ok":
                if self.possible[key] == {None}:
                    self.errors.append(f"{where}: Remove acknowledged for an absent key")
                self.overwrite(key, None)
            else:
                # The client removes only keys that may be there.
                self.observe(key, None, where)
        elif op == "get" and key.startswith(f"c{client:02d}-"):
            self.observe(key, tuple(record["value"]) if result == "ok" else None, where)
        elif op == "get":
            # Another client's key: whatever it holds, it is named after its key.
            if result == "ok" and not record["value"][0].startswith(key + "#"):
                self.errors.append(f"{where}: got {record['value']!r}")
        elif op == "getall":
            own = record["own"]
            for k in range(KEYS_PER_CLIENT):
                mine = client_key(client, k)
                self.observe(mine, tuple(own[mine]) if mine in own else None, where)


def run_load(args, kill):
    rig = Rig(args, "load")
    try:
        return load_on(rig, args, kill)
    finally:
        rig.close()


def load_on(rig, args, kill):
    rig.start_registry()
    logs = [os.path.join(rig.work, f"client{c:02d}.log") for c in range(args.clients)]
    total_calls = args.clients * args.calls
    begin = time.monotonic()
    for c in range(args.clients):
        rig.children.append(subprocess.Popen(
            [args.load_client, "--address", rig.address, "--client", str(c),
             "--clients", str(args.clients), "--calls", str(args.calls),
             "--timeout-ms", "5000", "--deadline-s", str(args.deadline), "--seed", str(args.seed),
             "--log", logs[c]], env=rig.env))

    kill_ns = ready_ns = None
    kills_at = None
    followed = {}
    lines = 0
    deadline = begin + args.deadline + 15
    while any(child.poll() is None for child in rig.children):
        if time.monotonic() > deadline:
            raise Failure(f"the load clients did not finish within {args.deadline + 15} s")
        if kill and kill_ns is None:
            # Follow the progress in the logs, and kill once half the calls are made.
            for path in logs:
                if path not in followed and os.path.exists(path):
                    followed[path] = open(path, "rb")
            for f in followed.values():
                lines += f.read().count(b"\n")
            if lines >= total_calls // 2:
                kills_at = lines
                kill_ns = time.monotonic_ns()
                rig.kill_registry()
                time.sleep(args.outage)
                rig.start_registry()
                ready_ns = time.monotonic_ns()
        time.sleep(0.01)
    wall = time.monotonic() - begin
    for f in followed.values():
        f.close()

    errors = []
    codes = [child.returncode for child in rig.children]
    if any(codes):
        errors.append(f"load client exit codes: {codes}")
    if not rig.registry_alive():
        raise Failure("the registry died under load:\n" + rig.registry_log())
    if kill and kill_ns is None:
        errors.append("the registry was never killed: the clients finished first")

    def failure_allowed(record):
        # Only a call that was under way while the registry was away may fail.
        return kill_ns is not None and record["t1"] >= kill_ns and record["t0"] <= ready_ns

    keys = [client_key(c, k) for c in range(args.clients) for k in range(KEYS_PER_CLIENT)]
    model = Model(keys)
    latencies = {}
    counts = {"ok": 0, "unknown": 0, "failed": 0}
    failures = {}
    first = last = None
    for c, path in enumerate(logs):
        with open(path, "rb") as f:
            records = [json.loads(line) for line in f]
        if len(records) != args.calls:
            errors.append(f"client {c} logged {len(records)} calls, not {args.calls}")
        for record in records:
            model.replay(c, record, failure_allowed)
            counts[record["r"]] += 1
            if record["r"] == "failed":
                kind = f"{record['op']} {record.get('err')}"
                failures[kind] = failures.get(kind, 0) + 1
            first = record["t0"] if first is None else min(first, record["t0"])
            last = record["t1"] if last is None else max(last, record["t1"])
            if record["r"] != "failed":
                latencies.setdefault(record["op"], []).append((record["t1"] - record["t0"]) / 1e6)
    errors += model.errors

    # The registry, read by a peer that is not Qt, and its state file.
    reply = rig.proxy().GetAll(timeout=30)
    got = [(str(k), (str(v[0]), int(v[1]))) for k, v in reply.items()]
    if [k for k, _ in got] != sorted((k for k, _ in got), key=utf16_order):
        errors.append("GetAll's keys are not in the registry's order")
    held = dict(got)
    for key in sorted(set(held) - set(keys)):
        errors.append(f"GetAll holds {key!r}, which no client sets")
    unsure = 0
    for key in keys:
        if len(model.possible[key]) > 1:
            unsure += 1
        if held.get(key) not in model.possible[key]:
            errors.append(f"after the load {key!r} holds {held.get(key)!r}, but the calls allow "
                          f"only {sorted(model.possible[key], key=repr)!r}")
    if not kill and unsure:
        errors.append(f"{unsure} keys left unsure without a failed call")
    with open(rig.state_file, encoding="utf-8") as f:
        file_text = f.read()
    if not file_text.endswith("\n"):
        errors.append("the state file does not end with a line feed")
    if parse_map_text(file_text, "the state file") != got:
        errors.append("the state file does not hold what GetAll returns")
    listed, _ = rig.list_text()
    if listed != file_text[:-1]:
        errors.append("capability-client list differs from the state file")
    damaged = glob.glob(rig.state_file + ".damaged-*")
    if damaged:
        errors.append(f"state files were moved aside as damaged: {damaged}")
    # The registry's lock file stays, by design; a temporary file left by
    # kill -9 is removed by the next start.
    leftovers = sorted(set(os.listdir(rig.state_dir)) - {"state.json", "lock"})
    if leftovers:
        errors.append(f"left in the state directory: {leftovers}")
    rig.stop_registry()

    done = counts["ok"] + counts["unknown"]
    span = (last - first) / 1e9
    print(f"== {'kill -9 halfway' if kill else 'load'}: {args.clients} clients x {args.calls} "
          f"calls on {rig.address}")
    print(f"   total {wall:.2f} s (first call to last reply {span:.2f} s), "
          f"{counts['ok'] + counts['unknown'] + counts['failed']} calls, "
          f"{(done + counts['failed']) / span:.0f} calls/s")
    print(f"   answered {done} ({counts['unknown']} of them UnknownKey, as expected), "
          f"failed {counts['failed']}")
    for kind in sorted(failures):
        print(f"   failed {kind}: {failures[kind]}")
    every = sorted(x for values in latencies.values() for x in values)
    print(f"   latency all: p50 {percentile(every, 0.5):.2f} ms, "
          f"p99 {percentile(every, 0.99):.2f} ms, max {every[-1]:.2f} ms")
    for op in sorted(latencies):
        values = sorted(latencies[op])
        print(f"   latency {op:6s} ({len(values):5d}): p50 {percentile(values, 0.5):.2f} ms, "
              f"p99 {percentile(values, 0.99):.2f} ms")
    print(f"   final registry: {len(held)} entries; GetAll, the state file and list agree")
    if kill:
        print(f"   killed after {kills_at} logged calls; away for "
              f"{(ready_ns - kill_ns) / 1e9:.2f} s")
        print("   Sets and Removes whose reply was lost in the kill, as read back later: "
              + ", ".join(f"{model.lost[k]} {k}" for k in model.lost)
              + f"; {unsure} keys never read again, where either outcome is allowed")
        print(f"   left in the state directory besides state.json and lock: "
              f"{leftovers or 'nothing'}")
    if errors:
        for error in errors[:50]:
            print("FAIL:", error, file=sys.stderr)
        print(f"{len(errors)} check(s) failed", file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


def big_entries(count):
    """count entries, each with a key, a name and a state that are easy to tell
    apart, some with quotation marks, reverse solidi, control and non-ASCII
    characters."""
    extremes = [0, 1, 2, -1, -2147483648, 2147483647, 123456789]
    entries = []
    for i in range(count):
        key = f"k{i:06d}"
        name = f"name {i}"
        if i % 10 == 1:
            key += " ключ"
            name += " имя 😀"
        elif i % 10 == 2:
            key += ' "q" \\'
            name += ' "q" \\ /'
        elif i % 10 == 3:
            key += "\n\t\x01"
            name += "\x1f\r"
        entries.append((key, (name, extremes[i % len(extremes)])))
    return sorted(entries, key=lambda entry: utf16_order(entry[0]))


_libc = ctypes.CDLL(None, use_errno=True)


def cpu_seconds(pid):
    """The CPU time, user and system, that process PID has used in all its
    threads, those that have ended included, to the nanosecond: unlike the
    wall clock, it does not grow when other work takes the cores."""
    clock = ctypes.c_int()
    error = _libc.clock_getcpuclockid(pid, ctypes.byref(clock))
    if error != 0:
        raise Failure(f"no CPU clock for process {pid}: {os.strerror(error)}")
    return time.clock_gettime(clock.value)


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_bigmap(args):
    figures = {}
    errors = []
    for count in args.sizes:
        rig = Rig(args, "bigmap")
        try:
            figures[count] = bigmap_on(rig, args, count, errors)
        finally:
            rig.close()
    # The seed tool's wall time is shown, not checked. The checked phases are
    # CPU time: the registry's from its start until it owns its name, the
    # registry's in a GetAll, and the registry's and the client's together in
    # a `list`. Their wall times are shown beside them.
    print("== big maps: CPU seconds (wall seconds), best of", args.repeat)
    phases = ["start", "getall", "list"]
    print("   entries      seed  " + "  ".join(f"{p:>17s}" for p in phases))
    for count in args.sizes:
        row = figures[count]
        print(f"   {count:7d}  {row['seed']:8.3f}  "
              + "  ".join(f"{row[p][0]:8.3f} ({row[p][1]:6.3f})" for p in phases))
    small, big = args.sizes[0], args.sizes[-1]
    for phase in phases:
        ratio = figures[big][phase][0] / max(figures[small][phase][0], 1e-6)
        print(f"   {phase}: {big // small}x the entries took {ratio:.1f}x the CPU time")
        if ratio > args.max_ratio:
            errors.append(f"{phase} of {big} entries took {ratio:.1f}x the CPU time of {small}, "
                          f"more than {args.max_ratio}x: not linear")
    if errors:
        for error in errors:
            print("FAIL:", error, file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


def bigmap_on(rig, args, count, errors):
    """The figures of one size: the seed's wall time, and for each checked
    phase its (CPU seconds, wall seconds), the best of args.repeat."""
    expected = big_entries(count)
    entries_path = os.path.join(rig.work, "entries.json")
    with open(entries_path, "w", encoding="utf-8") as f:
        json.dump([[k, n, s] for k, (n, s) in expected], f, ensure_ascii=False)
    os.makedirs(rig.state_dir)
    begin = time.monotonic()
    subprocess.run([args.seed_tool, entries_path, rig.state_file], check=True, timeout=60)
    seed = time.monotonic() - begin
    with open(rig.state_file, encoding="utf-8") as f:
        file_text = f.read()
    if parse_map_text(file_text, f"the seeded file of {count}") != expected:
        raise Failure(f"the seeded state file of {count} entries does not hold them")

    begin = time.monotonic()
    rig.start_registry(limit=60)
    # What the registry used up to here: it has loaded its state and owns its
    # name, and does nothing more until it is called.
    start = (cpu_seconds(rig.registry.pid), time.monotonic() - begin)
    pid = rig.registry.pid

    # Many big replies on one connection: it answers the registry's Pings,
    # as a client with a main loop does.
    reader = Reader(rig.address)
    proxy = reader.proxy(SERVICE, PATH, IFACE)
    getall = []
    for _ in range(args.repeat):
        cpu, begin = cpu_seconds(pid), time.monotonic()
        reply = proxy.GetAll(timeout=60)
        getall.append((cpu_seconds(pid) - cpu, time.monotonic() - begin))
        got = [(str(k), (str(v[0]), int(v[1]))) for k, v in reply.items()]
        if got != expected:
            missing = len(set(expected) - set(got))
            errors.append(f"GetAll of {count} entries returned {len(got)} entries, "
                          f"{missing} of the expected ones missing or changed")
        if reply.signature != "s(si)" or reply.variant_level != 0:
            errors.append(f"GetAll of {count}: a dictionary of signature {reply.signature}")
    reader.close()
    listing = []
    for _ in range(args.repeat):
        cpu, client_cpu = cpu_seconds(pid), children_cpu_seconds()
        listed, seconds = rig.list_text()
        listing.append((cpu_seconds(pid) - cpu + children_cpu_seconds() - client_cpu, seconds))
        if parse_map_text(listed, f"list of {count}") != expected:
            errors.append(f"capability-client list of {count} entries does not parse to them")
        if listed != file_text[:-1]:
            errors.append(f"capability-client list of {count} differs from the seeded file")
    rig.stop_registry()
    return {"seed": seed, "start": start, "getall": min(getall), "list": min(listing)}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["load", "kill", "bigmap"])
    parser.add_argument("--registry", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--load-client", required=True)
    parser.add_argument("--seed-tool", required=True)
    parser.add_argument("--clients", type=int, default=32)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--deadline", type=int, default=75,
                        help="seconds that each load client may run at most")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of the load clients' choice of calls")
    parser.add_argument("--outage", type=float, default=0.5,
                        help="seconds between kill -9 and the restart")
    parser.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--max-ratio", type=float, default=20.0)
    args = parser.parse_args()
    try:
        if args.mode == "bigmap":
            return run_bigmap(args)
        return run_load(args, kill=args.mode == "kill")
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
