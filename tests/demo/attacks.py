#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-registry against calls that cost it to read, from peers that
never read their replies, on a private bus with the system bus's limits and
an open policy (as root, which it needs).

Usage: attacks.py [--sanitized] REGISTRY [ROW...]

Each row floods the registry from raw connections of root that never read,
while an honest caller of another user (nobody, through gdbus) calls Get
every 100 ms on a fresh connection:

  fds      Get("k0") with 16 Unix file descriptors attached, on 4 connections,
           on a session bus, which refuses no descriptors: the registry takes
           none, so it must neither hold them (its open descriptors stay few,
           under a soft limit of 1024) nor die; the honest caller is the
           attacker's own user there, whose replies the attacker's refusals
           take, so Busy is an answer too;
  fds-policy  the same on the system bus's own configuration with the shipped
           policy, the registry as a user of its own: the bus refuses them
           all, and dbus-daemon's queue of descriptors towards the registry
           (64 on a system bus) never fills;
  bodies   Introspectable.Foo of 30 MB of one-character strings (as), and a
           Get of a 30 MB key, which no method takes as it is: refused before
           Qt D-Bus takes them apart, and the registry's resident memory is
           back under 64 MB afterwards;
  leavers  300 writers that each send a Set and leave the bus at once, which
           the log tells of: no more than a dozen lines of it.

Every honest Get must be answered within 5 s, and the registry must be up at
the end. With --sanitized (a registry built with AddressSanitizer, whose
quarantine keeps what was freed), the resident memory afterwards is only
printed. Exit code 0 when every row passed.
"""
import sys

sys.dont_write_bytecode = True

import array  # noqa: E402
import os  # noqa: E402
import resource  # noqa: E402
import socket  # noqa: E402
import struct  # noqa: E402
import subprocess  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import registryrig  # noqa: E402
from registryrig import IFACE, PATH, SERVICE, Failure, status_kb  # noqa: E402


ANSWER_LIMIT = 5.0
RSS_AFTER_KB = 64 * 1000
# What the registry may keep after a flood beyond what it held before: less
# than one of the flood's calls, so that memory kept by the heap for any
# thread that read them shows.
RSS_KEPT_KB = 16 * 1000
FDS_EACH = 16


def method_call(serial, member, interface, signature="", body=b"", unix_fds=0):
    """A little-endian METHOD_CALL to the registry, marshalled by hand, with a
    UNIX_FDS header field when it carries descriptors."""
    pad, string, sig = registryrig._pad, registryrig._string, registryrig._signature
    fields = b""
    for code, type_code, value in ((1, "o", PATH), (2, "s", interface), (3, "s", member),
                                   (6, "s", SERVICE), (8, "g", signature), (9, "u", unix_fds)):
        if (code == 8 and not signature) or (code == 9 and not unix_fds):
            continue
        fields = pad(fields, 8)
        fields += bytes([code]) + sig(type_code)
        if type_code == "g":
            fields += sig(value)
        elif type_code == "u":
            fields += struct.pack("<I", value)
        else:
            fields += string(value)
    header = struct.pack("<cBBBII", b"l", 1, 0, 1, len(body), serial)
    header += struct.pack("<I", len(fields)) + fields
    return pad(header, 8) + body


class FdPeer:
    """A raw connection that may pass Unix descriptors, and never reads."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(dict(p.split("=", 1) for p in address.split(":", 1)[1].split(","))
                          ["path"])
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode()
                          + b"\r\n")
        self.expect(b"OK ")
        self.sock.sendall(b"NEGOTIATE_UNIX_FD\r\n")
        self.expect(b"AGREE_UNIX_FD")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 1
        hello = registryrig.raw_message(1, "Hello", destination="org.freedesktop.DBus",
                                        path="/org/freedesktop/DBus",
                                        interface="org.freedesktop.DBus")
        self.sock.sendall(hello)

    def expect(self, start):
        answer = b""
        while not answer.endswith(b"\r\n"):
            chunk = self.sock.recv(256)
            if not chunk:
                raise Failure("the bus closed a raw peer's connection during AUTH")
            answer += chunk
        if not answer.startswith(start):
            raise Failure(f"the bus answered {answer!r}, not {start!r}")

    def send(self, data, fds=()):
        self.serial += 1
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        sent = self.sock.sendmsg([data], ancillary)
        if sent < len(data):
            self.sock.sendall(data[sent:])

    def close(self):
        self.sock.close()


def flood_fds(rig, stop):
    peers = [FdPeer(rig.address) for _ in range(4)]
    extra = [os.open("/dev/null", os.O_RDONLY) for _ in range(FDS_EACH)]

    def send(peer):
        while not stop.is_set():
            try:
                peer.send(method_call(peer.serial + 1, "Get", IFACE, "s",
                                      registryrig.get_body("k0"), unix_fds=FDS_EACH), extra)
            except OSError:
                return  # the bus dropped this peer, or stopped reading it
    threads = [threading.Thread(target=send, args=(p,), daemon=True) for p in peers]
    for thread in threads:
        thread.start()
    return peers, threads, extra


def flood_bodies(rig, stop):
    peers = [registryrig.RawPeer(rig.address) for _ in range(2)]
    strings = b"".join(struct.pack("<I", 1) + b"x\0" + b"\0\0" for _ in range(30_000_000 // 8))
    many = struct.pack("<I", len(strings)) + strings
    big_key = registryrig.get_body("k" * 30_000_000)

    def send(peer, member, interface, signature, body):
        for _ in range(3):
            if stop.is_set():
                return
            try:
                peer.call(member, signature, body) if interface == IFACE else peer.send(
                    method_call(peer.serial + 1, member, interface, signature, body))
                peer.serial += 1
            except OSError:
                return
    threads = [threading.Thread(target=send, args=(peers[0], "Foo",
                                                   "org.freedesktop.DBus.Introspectable",
                                                   "as", many), daemon=True),
               threading.Thread(target=send, args=(peers[1], "Get", IFACE, "s", big_key),
                                daemon=True)]
    for thread in threads:
        thread.start()
    return peers, threads, []


HONEST = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


def flood_leavers(rig, stop):
    def send():
        for i in range(300):
            if stop.is_set():
                return
            peer = registryrig.RawPeer(rig.address)
            peer.call("Set", "s(si)", registryrig.set_body(f"gone{i}", "n", 1))
            peer.close()
    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    return [], [thread], []


def honest_gets(rig, stop, records, as_nobody=True, busy_is_an_answer=False):
    while not stop.is_set():
        begin = time.monotonic()
        done = subprocess.run((HONEST if as_nobody else []) + [
            "gdbus", "call", "--address", rig.address, "--dest", SERVICE, "--object-path", PATH,
            "--timeout", "30", "--method", IFACE + ".Get", "k0"],
            capture_output=True, text=True)
        outcome = "ok" if done.returncode == 0 and "'camera'" in done.stdout else \
            (done.stdout + done.stderr).strip()[:200]
        if busy_is_an_answer and registryrig.BUSY in outcome:
            outcome = "ok"
        records.append((begin, time.monotonic() - begin, outcome))
        stop.wait(0.1)


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def run_row(registry, row, seconds, sanitized):
    # The registry gets the soft limit that systemd gives a service that
    # sets none, whatever this shell has.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
    if os.geteuid() != 0:
        raise Failure("this test needs root, to call as another user")
    users = None
    errors = []
    if row == "fds-policy":
        users = registryrig.Users()
        try:
            rig = registryrig.Rig(registry, "system", f"attacks-{row}",
                                  owner=users.user("owner"), writers=users.group("writers"))
        except BaseException:
            users.close()
            raise
    else:
        rig = registryrig.Rig(registry, "session" if row == "fds" else "system-limits",
                              f"attacks-{row}")
    try:
        rig.seed([("k0", "camera", 2)])
        rig.start_registry()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        pid = rig.registry.pid
        before_kb = status_kb(pid, "VmRSS")
        after_limit_kb = min(RSS_AFTER_KB, before_kb + RSS_KEPT_KB)
        stop = threading.Event()
        records = []
        prober = threading.Thread(target=honest_gets, args=(rig, stop, records, row != "fds",
                                                            row == "fds"), daemon=True)
        prober.start()
        flood = {"fds": flood_fds, "fds-policy": flood_fds, "bodies": flood_bodies,
                 "leavers": flood_leavers}[row]
        peers, senders, extra = flood(rig, stop)
        most_fds = 0
        peak_kb = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and rig.registry_alive():
            most_fds = max(most_fds, open_fds(pid))
            peak_kb = max(peak_kb, status_kb(pid, "VmRSS"))
            time.sleep(0.05)
        stop.set()
        for peer in peers:
            peer.close()
        for fd in extra:
            os.close(fd)
        prober.join(40)
        for sender in senders:
            sender.join(10)
        alive = rig.registry_alive()
        after_kb = None
        if alive:
            # What was read of the flood is let go once its peers are gone.
            settle = time.monotonic() + 10
            while True:
                after_kb = status_kb(pid, "VmRSS")
                if after_kb <= after_limit_kb or time.monotonic() > settle:
                    break
                time.sleep(0.1)
        late = [r for r in records if r[1] > ANSWER_LIMIT or r[2] != "ok"]
        latencies = sorted(r[1] for r in records) or [0]
        print(f"== {row}: {len(records)} honest Gets, {len(records) - len(late)} answered within "
              f"{ANSWER_LIMIT:g} s, max {latencies[-1] * 1000:.0f} ms; the registry's open "
              f"descriptors at most {most_fds}, resident memory at most {peak_kb / 1000:.1f} MB, "
              f"before {before_kb / 1000:.1f} MB, afterwards {(after_kb or 0) / 1000:.1f} MB; "
              + ("up" if alive else f"exited with {rig.registry.returncode}"))
        if not alive:
            errors.append(f"the registry exited with {rig.registry.returncode}: "
                          + rig.log()[-1500:])
        for begin, latency, outcome in late[:5]:
            errors.append(f"an honest Get took {latency:.1f} s: {outcome}")
        if not records:
            errors.append("the honest caller made no call")
        if row.startswith("fds") and most_fds > 256:
            errors.append(f"the registry held {most_fds} open descriptors")
        if alive and after_kb is not None and after_kb > after_limit_kb and not sanitized:
            errors.append(f"the registry's resident memory stayed at {after_kb} kB after the "
                          f"flood, from {before_kb} kB before it; more than {after_limit_kb} kB")
        gone_lines = rig.log().count("left the bus before the bus said who it was")
        if row == "leavers":
            print(f"   {gone_lines} log lines of writers that left")
            if gone_lines > 12:
                errors.append(f"{gone_lines} log lines of writers that left at once")
        if "QDBusArgument:" in rig.log():
            errors.append("the registry warned about a D-Bus argument")
    finally:
        rig.close()
        if users is not None:
            users.close()
    return [f"{row}: {e}" for e in errors]


def main():
    arguments = sys.argv[1:]
    sanitized = "--sanitized" in arguments
    arguments = [a for a in arguments if a != "--sanitized"]
    if not arguments:
        sys.exit(__doc__)
    registry = arguments[0]
    rows = arguments[1:] or ["fds", "fds-policy", "bodies", "leavers"]
    errors = []
    try:
        for row in rows:
            errors += run_row(registry, row, 8 if row.startswith("fds") else 10, sanitized)
    except Failure as failure:
        errors.append(str(failure))
    for error in errors:
        print("FAIL:", error, file=sys.stderr)
    if not errors:
        print("all checks passed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
