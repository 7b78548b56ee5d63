#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# The order of capability-registry's system calls for a Set and a Remove, as
# strace sees them: the temporary file written, synced and closed, renamed
# over the state file, the directory synced, and only then the reply sent.
# Then 16 clients set at once: the changes that wait while a save runs go
# into one save, and every reply still follows a save that is durable.
. "$(dirname "$0")/lib.sh"

command -v strace >/dev/null || { echo "FAIL: strace is missing (Debian package strace)" >&2; exit 1; }

start_bus
state=$work/state
trace=$work/trace
# LeakSanitizer cannot run in a process that is already traced.
registry_prefix=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -qq -o "$trace" -s 8 -xx
    -e trace=openat,write,writev,sendmsg,fsync,fdatasync,close,rename,renameat,renameat2)
start_registry "$state"
client 0 set camera '{"name":"camera","state":2}'
client 0 set mic '{"name":"mic","state":1}'
client 0 remove camera
concurrent=16
pids=()
for i in $(seq 1 $concurrent); do
    "$CLIENT" set "writer$i" "{\"name\":\"w$i\",\"state\":1}" >/dev/null 2>"$work/writer$i.err" &
    pids+=($!)
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || fail "a concurrent capability-client set failed: $(cat "$work/writer$((i + 1)).err")"
done
# strace's own pid is $registry_pid; the registry is its only child.
traced=$(pgrep -P "$registry_pid")
[ -n "$traced" ] || fail "no registry under strace"
kill -TERM "$traced"
wait "$registry_pid" || fail "strace or the registry exited with $?"
registry_pid=

run /usr/bin/python3 - "$trace" "$state" 3 "$concurrent" <<'PY'
import re, sys

trace, state_dir, calls, concurrent = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def text(hex_string):
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", hex_string)).decode(
        errors="replace")

# Every call as (name, arguments, result), in the order in which it ended;
# a bus message is taken where it began, so that the order is never flattered.
events, pending = [], {}
for line in open(trace):
    m = re.match(r"(\d+)\s+(?:<\.\.\. (\w+) resumed>(.*)|(\w+)\((.*))$", line.rstrip("\n"))
    if not m:
        continue
    pid, resumed_name, resumed_rest, name, rest = m.groups()
    if resumed_name:
        name, rest = resumed_name, pending.pop(pid, "") + resumed_rest
    elif rest.endswith("<unfinished ...>"):
        pending[pid] = rest[: -len("<unfinished ...>")]
        if name in ("sendmsg", "write", "writev") and re.search(r'"\\x6c\\x02', rest):
            events.append(("reply", rest, ""))
        continue
    result = rest.rsplit("= ", 1)[-1].split()[0] if "= " in rest else ""
    if name in ("sendmsg", "write", "writev") and re.search(r'"\\x6c\\x02', rest):
        if not resumed_name:
            events.append(("reply", rest, result))
        continue
    events.append((name, rest, result))

errors = []
step = "idle"   # what the registry has done towards the next acknowledgement
temporary = directory = None
replies = saves = phase_saves = 0
for name, rest, result in events:
    first = re.split(r"[,)]", rest, 1)[0].strip()
    # Files are opened relative to the state directory, opened once at the start.
    if name == "openat" and "O_EXCL" in rest and text(rest).startswith("state.json.tmp-"):
        temporary, step = result, "opened"
    elif name == "openat" and "O_DIRECTORY" in rest and text(rest.split(",")[1]) == state_dir:
        directory = result
    elif name == "write" and first == temporary and step in ("opened", "written"):
        step = "written"
    elif name == "fsync" and first == temporary and step == "written":
        step = "synced"
    elif name == "close" and first == temporary:
        step = "closed" if step == "synced" else "idle"
        temporary = None
    elif name.startswith("rename") and step == "closed":
        paths = [text(p) for p in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', rest)]
        if paths[-1:] == ["state.json"] and result == "0":
            step = "renamed"
    elif name == "fsync" and first == directory and step == "renamed" and result == "0":
        step = "durable"
        saves += 1
        phase_saves += 1
    elif name == "reply":
        replies += 1
        if replies <= calls:
            # One call at a time: each reply right after its own save.
            if step != "durable":
                errors.append(f"reply {replies} went out with the state only {step}")
            step = "idle"
            phase_saves = 0
        elif phase_saves == 0:
            # Calls at once: a save acknowledges every change it holds, and
            # the connection's thread may write those replies while the next
            # save runs; none may come before the first durable save.
            errors.append(f"reply {replies} went out before any save of its changes")
if replies != calls + concurrent:
    errors.append(f"{replies} replies seen, expected {calls + concurrent}")
if saves >= calls + concurrent:
    errors.append(f"{saves} saves for {calls + concurrent} changes: none was saved together")
for error in errors:
    print(error)
sys.exit(1 if errors else 0)
PY
expect_eq "$code" 0 "order of write, fsync, rename, fsync of the directory, reply ($out $err)"

finish
