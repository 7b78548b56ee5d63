#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-registry's state directory is checked at start: an empty
# --state-dir is a usage error, a directory in which no file can be created
# stops the start with exit code 5 and the reason, and a directory that
# another registry uses, even on another bus, stops it with exit code 5 too.
. "$(dirname "$0")/lib.sh"

echo "== --help promises the checks, the limits and the exit codes"
run "$REGISTRY" --help
expect_eq "$code" 0 "exit code of --help"
for word in "must allow creating files" "a key: at most 4096 bytes" "a name: at most 65536 bytes" \
    "at most 16777216 bytes" "Error.TooLarge" "Error.WriteFailed" "3 no bus or the bus was lost" \
    "5 the state" "another registry uses it"; do
    expect_contains "$out" "$word" "capability-registry --help"
done

echo "== an empty --state-dir is a usage error, not the current directory"
run "$REGISTRY" --state-dir ""
expect_eq "$code" 2 "exit code of --state-dir \"\""
expect_contains "$err" "--state-dir needs a directory" "--state-dir \"\""
run "$REGISTRY" --state-dir
expect_eq "$code" 2 "exit code of --state-dir without a value"

start_bus

echo "== a directory in which no file can be created: exit 5 with the reason, before serving"
# Each row: a label, the tmpfs options, what to do to it once mounted, the reason.
rows=(
    "read-only|ro||Read-only file system"
    "made read-only after use|rw|touch lock; mount -o remount,ro DIR|Read-only file system"
    "no inode left for a file|nr_inodes=2|touch lock|No space left on device"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label options prepare reason <<<"$row"
    dir=$work/mount-${label// /-}
    mount_tmpfs "$dir" 16k "$options"
    if [ -n "$prepare" ]; then
        (cd "$dir" && eval "${prepare//DIR/$dir}") || fail "$label: cannot prepare: $prepare"
    fi
    run timeout 10 "$REGISTRY" --state-dir "$dir"
    expect_eq "$code" 5 "exit code, $label"
    expect_contains "$err" "$dir" "message, $label"
    expect_contains "$err" "$reason" "message, $label"
    name_is_free || fail "$label: the registry took its name"
done

echo "== two registries on one state directory: the second one exits with 5"
start_registry "$work/shared"
# A bus of its own for the second one, so that only the directory is shared.
dbus-daemon --session --fork --nosyslog --print-address=3 --print-pid=4 \
    3>"$work/bus2.address" 4>"$work/bus2.pid" || { echo "FAIL: cannot start a second dbus-daemon" >&2; exit 1; }
background_pids+=("$(cat "$work/bus2.pid")")
second=(--address "$(cat "$work/bus2.address")")
for dir in "$work/shared" "$work/shared/" "$work/shared/../shared"; do
    run timeout 10 "$REGISTRY" --state-dir "$dir" "${second[@]}"
    expect_eq "$code" 5 "exit code of a second registry on $dir"
    expect_contains "$err" "another capability-registry uses the state directory $work/shared" \
        "second registry on $dir"
done
client 0 set camera '{"name":"camera","state":2}'
client 0 list
before=$out

echo "== the lock goes with the registry, however it ends"
for signal in TERM KILL; do
    kill "-$signal" "$registry_pid"
    wait "$registry_pid" 2>/dev/null || true
    registry_pid=
    wait_until 5 name_is_free || fail "the name outlived SIG$signal"
    start_registry "$work/shared"
    client 0 list
    expect_eq "$out" "$before" "list after SIG$signal and a restart on the same directory"
done
stop_registry TERM

finish
