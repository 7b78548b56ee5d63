#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# A short walk through the capability registry on a private session bus:
#   examples/demo.sh BUILD_DIR
# Starts its own dbus-daemon and capability-registry (with a temporary state
# directory), runs a client session, prints the JSON, and stops everything it
# started, whatever happens.
set -euo pipefail

build=${1:?usage: demo.sh BUILD_DIR}
registry=$build/registry/capability-registry
client=$build/client/capability-client
for program in "$registry" "$client"; do
    [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/capability-demo.XXXXXX")
bus_pid= registry_pid= watch_pid=
cleanup() {
    local pid
    for pid in $watch_pid $registry_pid $bus_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $watch_pid $registry_pid; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A bus of our own, so that the demo touches nothing of the user's session.
dbus-daemon --session --fork --nosyslog --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid"
bus_pid=$(cat "$work/pid")
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/address")
export DBUS_SESSION_BUS_ADDRESS
echo "== private session bus: $DBUS_SESSION_BUS_ADDRESS"

"$registry" --state-dir "$work/state" 2>"$work/registry.log" &
registry_pid=$!
# Bounded wait for the service's name: 10 s.
for _ in $(seq 100); do
    code=0
    "$client" list >/dev/null 2>&1 || code=$?
    [ "$code" -ne 6 ] && break
    kill -0 "$registry_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$code" -ne 0 ]; then
    echo "demo.sh: the registry did not come up:" >&2
    cat "$work/registry.log" >&2
    exit 1
fi
echo "== registry running (pid $registry_pid), state in $work/state"

"$client" watch >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
for _ in $(seq 100); do
    grep -q watching "$work/watch.err" && break
    sleep 0.1
done

failed=0
# step EXPECTED-EXIT-CODE ARGS...: runs the client, shows what it printed.
step() {
    local expected=$1 code=0
    shift
    local shown=() arg
    for arg in "$@"; do
        if [[ $arg =~ ^[A-Za-z0-9_./-]+$ ]]; then shown+=("$arg"); else shown+=("'$arg'"); fi
    done
    printf '\n$ capability-client %s\n' "${shown[*]}"
    "$client" "$@" 2>&1 || code=$?
    if [ "$code" -ne "$expected" ]; then
        echo "demo.sh: expected exit code $expected, got $code" >&2
        failed=1
    elif [ "$code" -ne 0 ]; then
        echo "(exit code $code, as expected)"
    fi
}

step 0 set camera '{"name": "camera", "state": 0}'
step 0 set microphone '{"name": "microphone", "state": 2}'
step 0 list
step 0 get camera
step 0 remove microphone
step 0 list
echo
echo "== bad input: JSON that does not parse, then a key that is not there"
step 3 set speaker '{"name": "speaker", "state": }'
step 5 get microphone

echo
echo "== state file $work/state/state.json"
cat "$work/state/state.json"

kill -TERM "$watch_pid"
wait "$watch_pid" || failed=1
watch_pid=
echo
echo "== what 'capability-client watch' saw meanwhile"
cat "$work/watch.out"

kill -TERM "$registry_pid"
wait "$registry_pid" || failed=1
registry_pid=
[ "$failed" -eq 0 ] && echo && echo "== demo finished"
exit "$failed"
