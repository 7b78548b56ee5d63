#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry as a system service against a user who asks and never
reads, on a private system bus with the shipped policy.

Usage: nonreader.py --registry R [--bus system|broker] [--connections N]
                    [--attackers K] [--attack SECONDS] [--hold SECONDS] [--burst N]
                    [--every SECONDS] [--method METHOD[,METHOD...]] [--heavy-reader]
                    [--forge-answers] [--check [--max-held BYTES] [--max-growth BYTES --growth-from SECONDS]]
                    [--samples FILE]

The registry runs as a throwaway user with --system and a throwaway writers
group, seeded with 200 entries of 350 characters. Another throwaway user opens
N raw connections (EXTERNAL, Hello) and on each sends 64 GetAll calls every
50 ms for --attack seconds, keeps them open --hold seconds more, and never
reads from them (--burst and --every change the 64 and the 50 ms, --method
the call; --attackers K makes K such users). Meanwhile an honest reader, a third user, calls Get every
0.5 s on a fresh connection, and a writer in the writers group calls Set
every 1 s on a fresh connection. Every 0.5 s the bus daemon's memory and, on
dbus-daemon, its count of the registry's bytes not yet passed on
(IncomingBytes) are sampled. With --heavy-reader, a fourth user calls GetAll
in a loop on one connection with a main loop, which reads everything and
answers the registry's Pings, and counts what it got. With --forge-answers,
each attacker also answers the registry's Pings without reading them: the
test's own connection, which reads, learns the registry's latest serial
from its replies, and every attacking connection sends answers to the
serials that follow, as a caller would that guesses what it never read.

With --check, every Get must be answered within 5 s, and every Set within
5 s, acknowledged or refused with Busy, never AccessDenied; the bus must
refuse the attacker's Get with a Unix descriptor attached; with Ping among
the methods, the bus must refuse the attacker's Ping; with --max-held,
dbus-daemon may hold no more than that for the registry at any time; with
--max-growth, what it holds may grow by no more than that from --growth-from
seconds into the attack to its end (a budget refilled with time grows by its
refill); with --heavy-reader, the heavy reader must never get Busy. The
figures are printed either way. Exit code 0 when every check passed.
"""
import sys

sys.dont_write_bytecode = True

import argparse
import json
import os
import shutil
import socket
import struct
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig as rig_module  # noqa: E402
from registryrig import BUSY, Failure, IFACE, PATH, SERVICE, capability  # noqa: E402

import dbus  # noqa: E402

ENTRIES, NAME_CHARS = 200, 350
ANSWER_LIMIT = 5.0
CALLS_PER_BURST, BURST_SECONDS = 64, 0.05
# How many serials after the registry's latest a forger answers, and how
# often: more than the registry sends in that time while it is attacked, as
# its Pings go out among its replies.
FORGED_WINDOW = 500
FORGE_EVERY = 0.02
READ_EVERY, WRITE_EVERY = 0.5, 1.0
# What the attacker may call: the registry's GetAll, and what libdbus and Qt
# D-Bus answer before the registry sees the call. libdbus answers Peer itself,
# uncounted, so the shipped policy lets only root send it: the attacker's Ping
# must be refused by the bus.
METHODS = {"GetAll": (PATH, IFACE, "GetAll"),
           "GetAll-elsewhere": ("/x", IFACE, "GetAll"),
           "Introspect": (PATH, "org.freedesktop.DBus.Introspectable", "Introspect"),
           "Ping": (PATH, "org.freedesktop.DBus.Peer", "Ping")}


def entries(count=ENTRIES, name_chars=NAME_CHARS):
    return [(f"k{i:03d}", chr(97 + i % 26) * name_chars, i % 3) for i in range(count)]


# The roles, each run as a user of its own: they print one JSON line.

def bus_refused(error):
    """Whether the bus's policy refused a call: dbus-daemon and dbus-broker
    say it in words of their own."""
    return (error.get_dbus_name() == "org.freedesktop.DBus.Error.AccessDenied"
            and error.get_dbus_message().startswith(("Rejected send message",
                                                     "Sender is not authorized")))


def ping_refusal(address):
    """What the bus says to one Ping of the registry from this user: None when
    the bus refused it, or what happened instead."""
    bus = dbus.bus.BusConnection(address)
    try:
        bus.call_blocking(SERVICE, PATH, "org.freedesktop.DBus.Peer", "Ping", "", (),
                          timeout=10)
        return "answered"
    except dbus.exceptions.DBusException as error:
        if bus_refused(error):
            return None
        return f"{error.get_dbus_name()}: {error.get_dbus_message()}"[:300]
    finally:
        bus.close()


def fds_refusal(address):
    """What the bus says to a Get with a Unix descriptor attached from this
    user: None when the bus refused it, or what happened instead."""
    bus = dbus.bus.BusConnection(address)
    try:
        with open("/dev/null") as f:
            bus.call_blocking(SERVICE, PATH, IFACE, "Get", "sh", ("k007", dbus.types.UnixFd(f)),
                              timeout=10)
        return "answered"
    except dbus.exceptions.DBusException as error:
        if bus_refused(error):
            return None
        return f"{error.get_dbus_name()}: {error.get_dbus_message()}"[:300]
    finally:
        bus.close()


def forge_answers(args, peers, stop_at):
    """Answers, from each of PEERS, to the serials that follow the registry's
    latest (as the spy writes it), while the attack lasts."""
    bus = dbus.bus.BusConnection(args.address)
    owner = str(bus.get_name_owner(SERVICE))
    bus.close()
    serials = [10_000_000] * len(peers)
    while time.monotonic() < stop_at:
        time.sleep(FORGE_EVERY)
        try:
            with open(args.spy_file) as f:
                latest = int(f.read() or 0)
        except (OSError, ValueError):
            continue
        if not latest:
            continue
        for index, peer in enumerate(peers):
            answers = []
            for guess in range(latest, latest + FORGED_WINDOW):
                serials[index] += 1
                answers.append(rig_module.method_return(serials[index], guess, owner))
            try:
                peer.send(b"".join(answers))
            except OSError:
                pass


def spy_serials(address, path, stop):
    """The registry's latest serial, written to PATH every few ms for the
    forgers: a connection of its own (the test's) that calls Get and reads
    every reply, and answers the registry's Pings, as a reader does."""
    bus = dbus.bus.BusConnection(address)
    owner = str(bus.get_name_owner(SERVICE))
    bus.close()
    spy = rig_module.RawPeer(address)
    spy.sock.settimeout(0.05)
    buffer = bytearray()
    latest = 0
    while not stop.is_set():
        spy.call("Get", "s", rig_module.get_body("k007"))
        try:
            while True:
                kind, serial, message = rig_module.read_message(spy.sock, buffer)
                if rig_module.header_field(message, rig_module.SENDER) != owner:
                    continue
                latest = max(latest, serial)
                if kind == 1:  # the registry's Ping: answered, as a reader's binding does
                    spy.serial += 1
                    spy.send(rig_module.method_return(spy.serial, serial, owner))
        except (socket.timeout, BlockingIOError):
            pass
        try:
            with open(path + ".new", "w") as f:
                f.write(str(latest))
            os.chmod(path + ".new", 0o644)
            os.replace(path + ".new", path)
        except OSError:
            break  # the rig is gone: the test is over
    spy.close()


def role_attacker(args):
    methods = args.method.split(",")
    ping = ping_refusal(args.address) if "Ping" in methods else None
    fds = fds_refusal(args.address)
    peers = [rig_module.RawPeer(args.address) for _ in range(args.connections)]
    sent = [0] * len(peers)
    stop_at = args.start + args.attack

    def flood(index, peer):
        path, interface, member = METHODS[methods[index % len(methods)]]
        next_burst = max(time.monotonic(), args.start)
        serial = 2
        while time.monotonic() < stop_at:
            # Sent while the bus reads them; the replies are never read.
            peer.send(b"".join(rig_module.raw_message(serial + i, member, path=path,
                                                     interface=interface)
                               for i in range(args.burst)))
            serial += args.burst
            sent[index] += args.burst
            next_burst += args.every
            time.sleep(max(0.0, next_burst - time.monotonic()))

    time.sleep(max(0.0, args.start - time.monotonic()))
    threads = [threading.Thread(target=flood, args=(i, p), daemon=True)
               for i, p in enumerate(peers)]
    if args.forge_answers:
        threads.append(threading.Thread(target=forge_answers, args=(args, peers, stop_at),
                                        daemon=True))
    for thread in threads:
        thread.start()
    time.sleep(max(0.0, args.start + args.attack + args.hold - time.monotonic()))
    for peer in peers:
        peer.sock.shutdown(socket.SHUT_RDWR)
        peer.close()
    print(json.dumps({"sent": sent, "ping": ping, "fds": fds}))


def timed_calls(args, every, call):
    """Starts call(n) every EVERY seconds for the attack and the hold, each in
    a thread of its own, so that a slow answer does not delay the next call."""
    records = []
    lock = threading.Lock()

    def one(n, begin):
        try:
            call(n)
            outcome = "ok"
        except dbus.exceptions.DBusException as error:
            outcome = f"{error.get_dbus_name()}: {error.get_dbus_message()}"[:300]
        with lock:
            records.append({"t": begin - args.start, "latency": time.monotonic() - begin,
                            "outcome": outcome})

    threads = []
    n = 0
    end = args.start + args.attack + args.hold
    next_call = max(time.monotonic(), args.start)
    while next_call < end:
        time.sleep(max(0.0, next_call - time.monotonic()))
        thread = threading.Thread(target=one, args=(n, time.monotonic()), daemon=True)
        thread.start()
        threads.append(thread)
        n += 1
        next_call += every
    for thread in threads:
        thread.join(args.call_timeout + 5)
    print(json.dumps(sorted(records, key=lambda r: r["t"])))


def fresh_call(args, method, *arguments):
    bus = dbus.bus.BusConnection(args.address)
    try:
        proxy = dbus.Interface(bus.get_object(SERVICE, PATH, introspect=False), IFACE)
        return getattr(proxy, method)(*arguments, timeout=args.call_timeout)
    finally:
        bus.close()


def role_reader(args):
    def get(n):
        got = fresh_call(args, "Get", "k007")
        if len(got[0]) != args.name_chars:
            raise dbus.exceptions.DBusException(f"a name of {len(got[0])} characters",
                                                name="test.WrongReply")
    timed_calls(args, READ_EVERY, get)


def role_heavy(args):
    """GetAll in a loop on one connection that reads, as a client with a main
    loop does: every reply read, every Ping of the registry answered."""
    from reader import Reader
    reader = Reader(args.address)
    proxy = reader.proxy(SERVICE, PATH, IFACE)
    got = busy = calls = 0
    other = []
    time.sleep(max(0.0, args.start - time.monotonic()))
    end = args.start + args.attack
    while time.monotonic() < end:
        calls += 1
        try:
            reply = proxy.GetAll(timeout=args.call_timeout)
            got += sum(len(str(k)) + len(str(v[0])) + 32 for k, v in reply.items())
        except dbus.exceptions.DBusException as error:
            if error.get_dbus_name() == BUSY:
                busy += 1
            else:
                other.append(f"{error.get_dbus_name()}: {error.get_dbus_message()}"[:300])
    reader.close()
    print(json.dumps({"calls": calls, "bytes": got, "busy": busy, "other": other[:5]}))


def role_writer(args):
    timed_calls(args, WRITE_EVERY,
                lambda n: fresh_call(args, "Set", "probe", capability("probe", n % 3)))


# The test itself, as root.

def percentile(values, fraction):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(round(fraction * (len(values) - 1))))]


def copy_sources(rig):
    """This script and what it reads, where the throwaway users may read them:
    the source tree may lie under a home that others cannot enter."""
    root = os.path.join(rig.work, "src")
    source = rig_module.SOURCE_DIR
    for relative in ["tests/load/nonreader.py", "tests/common/registryrig.py",
                     "tests/common/reader.py", "common/registrynames.h"] + [
            os.path.join("registry", name) for name in os.listdir(os.path.join(source,
                                                                               "registry"))
            if name.endswith(".h") or name.endswith(".conf")]:
        target = os.path.join(root, relative)
        os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
        shutil.copy(os.path.join(source, relative), target)
        os.chmod(target, 0o644)
    for directory, _, _ in os.walk(root):
        os.chmod(directory, 0o755)
    return os.path.join(root, "tests", "load", "nonreader.py")


def start_role(rig, users, user, script, role, args, start):
    command = users.as_user(user) + [
        "/usr/bin/python3", script, "--role", role, "--address", rig.address,
        "--start", repr(start), "--attack", str(args.attack), "--hold", str(args.hold),
        "--connections", str(args.connections), "--call-timeout", str(args.call_timeout),
        "--burst", str(args.burst), "--every", str(args.every), "--method", args.method,
        "--name-chars", str(args.name_chars)] + (
            ["--forge-answers", "--spy-file", os.path.join(rig.work, "serial")]
            if args.forge_answers else [])
    out = open(os.path.join(rig.work, f"{role}.out"), "a+")
    err = open(os.path.join(rig.work, f"{role}.err"), "a+")
    child = rig_module.subprocess.Popen(command, stdout=out, stderr=err,
                                        env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                             "LC_ALL": "C.UTF-8"})
    rig.children.append(child)
    return child, out, err


def role_result(name, handles, limit):
    child, out, err = handles
    try:
        child.wait(limit)
    except rig_module.subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        raise Failure(f"the {name} did not finish in time") from None
    out.seek(0)
    err.seek(0)
    text = out.read().strip()
    if child.returncode != 0 or not text:
        raise Failure(f"the {name} failed ({child.returncode}): {err.read()[-2000:]}")
    return json.loads(text.splitlines()[-1])


def run(args):
    users = rig_module.Users()
    rig = None
    try:
        writers = users.group("writers")
        owner = users.user("owner")
        writer = users.user("writer", "writers")
        reader = users.user("reader")
        attackers = [users.user(f"attacker{i}") for i in range(args.attackers)]
        heavy = users.user("heavy") if args.heavy_reader else None
        rig = rig_module.Rig(args.registry, args.bus, "nonreader", owner=owner, writers=writers)
        rig.seed(entries(args.entries, args.name_chars))
        rig.start_registry()
        script = copy_sources(rig)
        start = time.monotonic() + 2.0
        spying = threading.Event()
        if args.forge_answers:
            threading.Thread(target=spy_serials, daemon=True,
                             args=(rig.address, os.path.join(rig.work, "serial"),
                                   spying)).start()
        handles = {
            "reader": start_role(rig, users, reader, script, "reader", args, start),
            "writer": start_role(rig, users, writer, script, "writer", args, start),
        }
        for i, attacker in enumerate(attackers):
            handles[f"attacker{i}"] = start_role(rig, users, attacker, script, "attacker",
                                                 args, start)
        if heavy:
            handles["heavy"] = start_role(rig, users, heavy, script, "heavy", args, start)
        samples = []
        end = start + args.attack + args.hold
        while time.monotonic() < end + 1:
            stats = rig.registry_connection_stats() if rig.bus_pid and args.bus == "system" \
                else None
            sample = {"t": time.monotonic() - start,
                      "bus_rss_kb": rig_module.status_kb(rig.bus_pid, "VmRSS")
                      if rig.bus_pid else None,
                      "registry_rss_kb": rig_module.status_kb(rig.registry.pid, "VmRSS")
                      if rig.registry_alive() else None}
            if stats:
                sample["incoming"] = stats.get("IncomingBytes")
            samples.append(sample)
            time.sleep(0.5)
        spying.set()
        limit = args.call_timeout + 15
        results = {name: role_result(name, h, limit) for name, h in handles.items()}
        results["attacker"] = {
            "sent": [n for i in range(args.attackers) for n in results[f"attacker{i}"]["sent"]],
            "ping": next((results[f"attacker{i}"]["ping"] for i in range(args.attackers)
                          if results[f"attacker{i}"]["ping"]), None),
            "fds": next((results[f"attacker{i}"]["fds"] for i in range(args.attackers)
                         if results[f"attacker{i}"]["fds"]), None)}
        alive = rig.registry_alive()
        registry_hwm = rig_module.status_kb(rig.registry.pid, "VmHWM") if alive else None
        return report(args, results, samples, alive, registry_hwm, rig)
    finally:
        if rig is not None:
            rig.close()
        users.close()


def report(args, results, samples, alive, registry_hwm, rig):
    errors = []
    reads, writes = results["reader"], results["writer"]
    print(f"== {sum(results['attacker']['sent'])} {args.method} calls ({args.burst} every "
          f"{args.every:g} s) from {args.connections} "
          f"connection(s) of each of {args.attackers} user(s) that never read, "
          f"{args.attack:g} s, held {args.hold:g} s more, on {args.bus}")
    stalled = [r for r in reads if r["outcome"] != "ok" or r["latency"] > ANSWER_LIMIT]
    first_stall = min((r["t"] for r in stalled), default=None)
    latencies = sorted(r["latency"] for r in reads if r["outcome"] == "ok")
    print(f"   honest Get: {len(reads)} calls, {len(reads) - len(stalled)} answered within "
          f"{ANSWER_LIMIT:g} s; latency p50 {percentile(latencies, 0.5) * 1000:.0f} ms, "
          f"p90 {percentile(latencies, 0.9) * 1000:.0f} ms, p99 "
          f"{percentile(latencies, 0.99) * 1000:.0f} ms, max "
          f"{(latencies[-1] if latencies else float('nan')) * 1000:.0f} ms; first late or "
          f"failed call started at "
          + (f"{first_stall:.1f} s" if first_stall is not None else "never"))
    outcomes = {}
    for r in reads + writes:
        kind = r["outcome"].split(":", 1)[0]
        outcomes.setdefault(kind, []).append(r)
    failures = {k: len(v) for k, v in outcomes.items() if k != "ok"}
    if failures:
        print("   failures by error: " + ", ".join(f"{k} {v}" for k, v in failures.items()))
    write_latencies = sorted(r["latency"] for r in writes)
    ok_writes = sum(1 for r in writes if r["outcome"] == "ok")
    busy_writes = sum(1 for r in writes if r["outcome"].startswith(BUSY))
    print(f"   writer's Set: {len(writes)} calls, {ok_writes} acknowledged, {busy_writes} Busy, "
          f"{len(writes) - ok_writes - busy_writes} other; latency p50 "
          f"{percentile(write_latencies, 0.5) * 1000:.0f} ms, max "
          f"{(write_latencies[-1] if write_latencies else float('nan')) * 1000:.0f} ms")
    bus_rss = [s["bus_rss_kb"] for s in samples if s.get("bus_rss_kb")]
    incoming = [s["incoming"] for s in samples if s.get("incoming") is not None]
    registry_rss = [s["registry_rss_kb"] for s in samples if s.get("registry_rss_kb")]
    print(f"   bus daemon RSS: {bus_rss[0] / 1000 if bus_rss else 0:.1f} MB at start, peak "
          f"{max(bus_rss, default=0) / 1000:.1f} MB; registry RSS peak "
          f"{max(registry_rss, default=0) / 1000:.1f} MB, VmHWM "
          f"{(registry_hwm or 0) / 1000:.1f} MB")
    if incoming:
        full = next((s["t"] for s in samples
                     if s.get("incoming", 0) >= rig_module.SYSTEM_MAX_INCOMING_BYTES), None)
        print(f"   the registry's bytes held in dbus-daemon (IncomingBytes): peak "
              f"{max(incoming):,}, at the end {incoming[-1]:,}; the limit "
              f"{rig_module.SYSTEM_MAX_INCOMING_BYTES:,} reached at "
              + (f"{full:.1f} s" if full is not None else "no time"))
    growth = None
    if incoming and args.growth_from is not None:
        during = [s for s in samples if s.get("incoming") is not None and s["t"] <= args.attack]
        base = next((s["incoming"] for s in during if s["t"] >= args.growth_from), None)
        if base is not None and during:
            growth = during[-1]["incoming"] - base
            print(f"   held for the registry at {args.growth_from:g} s: {base:,}; at the end of "
                  f"the attack ({during[-1]['t']:.0f} s): {during[-1]['incoming']:,}; "
                  f"growth {growth:,}")
    heavy = results.get("heavy")
    if heavy:
        print(f"   heavy reader: {heavy['calls']} GetAll, {heavy['bytes'] / 1048576:.1f} MiB of "
              f"entries in {args.attack:g} s, {heavy['busy']} Busy, {len(heavy['other'])} "
              f"other errors")
    if args.samples:
        with open(args.samples, "w") as f:
            json.dump({"samples": samples, "results": results}, f)
    if args.check:
        if not alive:
            errors.append("the registry died: " + rig.log()[-2000:])
        for r in stalled[:5]:
            errors.append(f"the honest Get started at {r['t']:.1f} s took {r['latency']:.1f} s: "
                          f"{r['outcome']}")
        for r in [w for w in writes if w["latency"] > ANSWER_LIMIT or
                  (w["outcome"] != "ok" and not w["outcome"].startswith(BUSY))][:5]:
            errors.append(f"the writer's Set started at {r['t']:.1f} s took "
                          f"{r['latency']:.1f} s: {r['outcome']}")
        if results["attacker"].get("fds"):
            errors.append("the bus did not refuse the attacker's Get with a Unix descriptor: "
                          + results["attacker"]["fds"])
        if results["attacker"].get("ping"):
            errors.append("the bus did not refuse the attacker's Ping: "
                          + results["attacker"]["ping"])
        if not reads or not writes:
            errors.append("the honest reader or the writer made no call")
        if args.max_growth is not None:
            if growth is None:
                errors.append("no samples of what dbus-daemon holds to measure its growth")
            elif growth > args.max_growth:
                errors.append(f"what dbus-daemon holds for the registry grew by {growth:,} "
                              f"bytes from {args.growth_from:g} s on, more than "
                              f"{args.max_growth:,}")
        if heavy and (heavy["busy"] or heavy["other"]):
            errors.append(f"the heavy reader got {heavy['busy']} Busy and errors "
                          f"{heavy['other']}")
        if args.max_held is not None:
            if not incoming:
                errors.append("the bus daemon does not say what it holds for the registry")
            elif max(incoming) > args.max_held:
                errors.append(f"dbus-daemon held {max(incoming):,} bytes for the registry, "
                              f"more than {args.max_held:,}")
    sys.stdout.flush()
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--registry")
    parser.add_argument("--bus", choices=["system", "broker"], default="system")
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--attackers", type=int, default=1,
                        help="users that never read, each with --connections connections")
    parser.add_argument("--heavy-reader", action="store_true",
                        help="a user that calls GetAll in a loop and reads everything")
    parser.add_argument("--max-growth", type=int,
                        help="with --check, the most that what dbus-daemon holds for the "
                        "registry may grow from --growth-from seconds to the attack's end")
    parser.add_argument("--growth-from", type=float, default=20)
    parser.add_argument("--entries", type=int, default=ENTRIES,
                        help="entries the registry is seeded with (200)")
    parser.add_argument("--name-chars", type=int, default=NAME_CHARS,
                        help="characters of each of their names (350; --entries 256 "
                        "--name-chars 65000 fill it near its limit)")
    parser.add_argument("--attack", type=float, default=20)
    parser.add_argument("--hold", type=float, default=15)
    parser.add_argument("--call-timeout", type=float, default=30)
    parser.add_argument("--burst", type=int, default=CALLS_PER_BURST,
                        help="GetAll calls sent at once on each connection (default 64)")
    parser.add_argument("--method", default="GetAll",
                        help="what the attacker calls, one of " + ", ".join(sorted(METHODS))
                        + " (default GetAll); several, separated by commas, are taken in "
                        "turn by the connections")
    parser.add_argument("--max-held", type=int,
                        help="with --check, the most that dbus-daemon may hold for the "
                        "registry at any time, in bytes")
    parser.add_argument("--every", type=float, default=BURST_SECONDS,
                        help="seconds between them (default 0.05)")
    parser.add_argument("--forge-answers", action="store_true",
                        help="the attackers answer the registry's Pings without reading them")
    parser.add_argument("--spy-file", help=argparse.SUPPRESS)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--samples", help="write the samples and calls as JSON to this file")
    parser.add_argument("--role", choices=["attacker", "reader", "writer", "heavy"],
                        help=argparse.SUPPRESS)
    parser.add_argument("--address", help=argparse.SUPPRESS)
    parser.add_argument("--start", type=float, help=argparse.SUPPRESS)
    args = parser.parse_args()
    unknown = sorted(set(args.method.split(",")) - set(METHODS))
    if unknown:
        parser.error(f"--method: unknown {', '.join(unknown)}")
    if args.role:
        {"attacker": role_attacker, "reader": role_reader, "writer": role_writer,
         "heavy": role_heavy}[args.role](args)
        return 0
    if not args.registry:
        parser.error("--registry is required")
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
