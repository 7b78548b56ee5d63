#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# The bus goes away under capability-registry and capability-client watch:
# both must notice and exit at once with their "no bus" codes (3 and 7) and
# a message, whether they were given --address or used the session bus, and
# the registry's message is a line of its log like any other, in the
# journal's form when its stderr is the journal's stream.
. "$(dirname "$0")/lib.sh"

# Each row: how the programs find the bus, and where the registry logs.
for how in address session journal; do
    echo "== the bus is killed under the registry and watch ($how)"
    start_bus
    options=()
    [ "$how" = address ] && options=(--address "$DBUS_SESSION_BUS_ADDRESS")
    # Emptied here, not by the redirection below: that one happens in the
    # background child, and the wait for "watching" could read the last
    # round's file before it does.
    : >"$work/registry.log"
    : >"$work/watch.err"
    journal=
    [ "$how" = journal ] && journal=$(stat -c '%d:%i' "$work/registry.log")
    JOURNAL_STREAM=$journal start_registry "$work/state-$how" "${options[@]}"
    "$CLIENT" "${options[@]}" watch >"$work/watch.out" 2>"$work/watch.err" &
    watch_pid=$!
    background_pids+=("$watch_pid")
    wait_until 10 grep -q watching "$work/watch.err" || fail "watch did not start: $(cat "$work/watch.err")"

    kill -9 "$bus_pid"
    begin=$(date +%s%N)
    registry_code=0 watch_code=0
    # Bounded: a program that misses the loss would otherwise hang the test.
    gone() { ! kill -0 "$registry_pid" 2>/dev/null && ! kill -0 "$watch_pid" 2>/dev/null; }
    wait_until 10 gone || kill -9 "$registry_pid" "$watch_pid" 2>/dev/null || true
    elapsed_ms=$((($(date +%s%N) - begin) / 1000000))
    wait "$registry_pid" || registry_code=$?
    wait "$watch_pid" || watch_code=$?
    registry_pid= bus_pid=
    background_pids=()
    echo "   both exited ${elapsed_ms} ms after the bus was killed"

    expect_eq "$registry_code" 3 "the registry's exit code after losing the bus ($how)"
    expect_eq "$watch_code" 7 "watch's exit code after losing the bus ($how)"
    [ "$watch_code" -eq 7 ] || { echo "--- watch stderr:" >&2; cat "$work/watch.err" >&2; }
    if [ "$how" = journal ]; then
        # Its priority, and no name of its own: the journal adds that.
        grep -qx '<4>the connection to the bus was lost; exiting' "$work/registry.log" ||
            fail "the registry's line in the journal's form: $(cat "$work/registry.log")"
        ! grep -q 'capability-registry:' "$work/registry.log" ||
            fail "a line with the program's name in the journal: $(cat "$work/registry.log")"
    else
        grep -qx 'capability-registry: warning: the connection to the bus was lost; exiting' \
            "$work/registry.log" || fail "the registry's line ($how): $(cat "$work/registry.log")"
    fi
    expect_contains "$(cat "$work/watch.err")" "the connection to the bus was lost" "watch ($how)"
    [ "$elapsed_ms" -le 1500 ] || fail "exiting took $elapsed_ms ms after the bus went away ($how)"
done

finish
