#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-registry on a full disk: a change is acknowledged only once it
# is on disk. One that does not fit is refused with the real reason, and the
# registry, its state file and its directory stay exactly as they were, also
# across kill -9 and a restart; and a damaged state file whose readable
# entries cannot be saved stops the start, left as it was.
. "$(dirname "$0")/lib.sh"

start_bus
disk=$work/disk
mount_tmpfs "$disk" 16k
state=$disk/state
file=$state/state.json
start_registry "$state"

acknowledged=
# remember: what the registry and its file must hold from now on.
remember() {
    client 0 list
    acknowledged=$out
    expect_eq "$(cat "$file")" "$acknowledged" "the state file after an acknowledged change"
}

# unchanged WHAT: nothing of the refused change is anywhere.
unchanged() {
    client 0 list
    expect_eq "$out" "$acknowledged" "list after $1"
    expect_eq "$(cat "$file")" "$acknowledged" "the state file after $1"
    local left
    left=$(cd "$state" && ls -A | grep -v -x -e state.json -e lock) || true
    expect_eq "$left" "" "files left in the state directory after $1"
}

# refused WHAT ARGS...: the client call fails with WriteFailed and ENOSPC.
refused() {
    local what=$1
    shift
    client 1 "$@"
    expect_contains "$err" "org.example.CapabilityRegistry.Error.WriteFailed" "$what"
    expect_contains "$err" "cannot write the state file $file" "$what"
    expect_contains "$err" "No space left on device" "$what"
    [[ $err != *"Unknown error"* ]] || fail "$what: the reason is unknown: $err"
    unchanged "$what"
}

name_of() { printf '{"name":"%s","state":1}' "$(head -c "$1" /dev/zero | tr '\0' n)"; }

echo "== payloads smaller and larger than the free space of a 16 KiB tmpfs"
client 0 set small "$(name_of 100)"
remember
# Each row: the payload's name in bytes, the expected exit code.
for row in "20000 1" "2000 0" "30000 1" "4000 0" "12000 1"; do
    read -r bytes expected <<<"$row"
    if [ "$expected" -eq 0 ]; then
        client 0 set "p$bytes" "$(name_of "$bytes")"
        remember
    else
        refused "a Set of $bytes bytes" set "p$bytes" "$(name_of "$bytes")"
    fi
done

echo "== a full disk refuses every change, small ones and removals included"
dd if=/dev/zero of="$disk/filler" bs=1k 2>/dev/null || true
[ "$(df --output=avail -k "$disk" | tail -1 | tr -d ' ')" -eq 0 ] || fail "the disk is not full"
refused "a small Set on a full disk" set tiny '{"name":"t","state":0}'
refused "a Set of the same value on a full disk" set small "$(name_of 100)"
refused "a Remove on a full disk" remove small
# Changes that wait while a save fails were checked against a state that is
# not on disk: every one is refused, with the same reason.
pids=()
for i in 1 2 3 4 5 6 7 8; do
    "$CLIENT" set "at-once-$i" '{"name":"a","state":1}' >"$work/at-once-$i.out" 2>&1 &
    pids+=($!)
done
for i in 1 2 3 4 5 6 7 8; do
    code=0
    wait "${pids[$((i - 1))]}" || code=$?
    expect_eq "$code" 1 "exit code of one of 8 Sets at once on a full disk"
    expect_contains "$(cat "$work/at-once-$i.out")" "No space left on device" "Set $i of 8 at once"
done
unchanged "8 Sets at once on a full disk"

# kill -9, then a new registry on the same state directory.
restart_after_kill() {
    kill -9 "$registry_pid"
    wait "$registry_pid" 2>/dev/null || true
    registry_pid=
    wait_until 5 name_is_free || fail "the name outlived kill -9"
    start_registry "$state"
}

echo "== kill -9 and a restart find the last acknowledged state"
restart_after_kill
unchanged "a restart on the full disk"

echo "== once there is room again, changes go through and survive a restart"
rm "$disk/filler"
client 0 set tiny '{"name":"t","state":0}'
client 0 remove p2000
remember
restart_after_kill
unchanged "a restart after the disk had room again"
stop_registry TERM

echo "== a damaged state file on a full disk: no start, and the file as it was"
# Its readable entries cannot be saved apart from it, and it cannot be
# replaced without them: the registry stops before it touches anything.
printf '%s' "${acknowledged%\}\}}, \"cut\":{ \"name\" : \"c" >"$file"
cp "$file" "$work/damaged"
dd if=/dev/zero of="$disk/filler" bs=1k 2>/dev/null || true
run timeout 10 "$REGISTRY" --state-dir "$state"
expect_eq "$code" 5 "exit code on a damaged state file on a full disk"
expect_contains "$err" "the state file $file is damaged" "a damaged state file on a full disk"
expect_contains "$err" "No space left on device" "a damaged state file on a full disk"
expect_contains "$err" "not starting, so that nothing is lost" "a damaged state file on a full disk"
cmp -s "$file" "$work/damaged" || fail "the damaged state file changed on a full disk"
left=$(cd "$state" && ls -A | grep -v -x -e state.json -e lock) || true
expect_eq "$left" "" "files left in the state directory by a start on a full disk"
name_is_free || fail "the registry took its name on a full disk"
rm "$disk/filler"
start_registry "$state"
client 0 list
expect_eq "$out" "$acknowledged" "list once the damaged file could be set aside"
stop_registry TERM

finish
