#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# A writer that sends a Set and leaves the bus before the registry learns who
# it is: the change is refused, and the registry's log says so, with the key
# escaped. The registry is stopped while the writer sends and leaves, so that
# it asks the bus only once the writer is gone.
. "$(dirname "$0")/../demo/lib.sh"

start_bus
start_registry "$work/state"

# Each row: the key, how the writer sends and leaves.
rows=(
    $'noreply\x1b[31m:busctl --expect-reply=no'
    $'withreply\n:busctl, killed'
)
for row in "${rows[@]}"; do
    key=${row%%:*} how=${row#*:}
    shown=${key//$'\x1b'/\\x1b}
    shown=${shown//$'\n'/\\n}
    echo "== $how: the Set of \"$shown\""
    warnings_before=$(grep -c "left the bus before" "$work/registry.log" || true)
    kill -STOP "$registry_pid"
    if [ "$how" = "busctl --expect-reply=no" ]; then
        busctl --address="$DBUS_SESSION_BUS_ADDRESS" --expect-reply=no call "$SERVICE" /registry \
            "$SERVICE" Set 's(si)' "$key" camera 2 || fail "busctl did not send the Set"
    else
        busctl --address="$DBUS_SESSION_BUS_ADDRESS" --timeout=30 call "$SERVICE" /registry \
            "$SERVICE" Set 's(si)' "$key" camera 2 >/dev/null 2>&1 &
        writer=$!
        # The call is with the bus once the bus holds it for the stopped registry.
        sleep 0.5
        kill -9 "$writer"
        wait "$writer" 2>/dev/null || true
    fi
    kill -CONT "$registry_pid"
    warned() { grep -q "left the bus before the bus said who it was" "$work/registry.log"; }
    wait_until 10 warned || fail "no warning about the writer that left"
    line=$(grep "left the bus before" "$work/registry.log" | tail -1)
    expect_contains "$line" "capability-registry: warning: :1." "the warning names the writer"
    expect_contains "$line" "its change of the key \"$shown\" is refused" "the warning names the key, escaped"
    [[ $line == *$'\x1b'* ]] && fail "the key reached the log raw"
    expect_eq "$(grep -c "left the bus before" "$work/registry.log")" "$((warnings_before + 1))" \
        "one warning for the one change"
    client 5 get "$key"
done
# The registry goes on serving.
client 0 set camera '{"name":"camera","state":2}'
stop_registry
finish
