#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-client against capability-registry on a private bus: every
# command, every error path and its exit code.
. "$(dirname "$0")/lib.sh"

empty='{"type":"Capabilitymap", "value":{}}'
camera2='{ "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } }'

echo "== --help documents the commands and the exit codes"
client 0 --help
for word in list get set remove watch "3  JSON" "4  JSON" "5  no capability" "6  the registry" \
    "7  no session bus" "9  the output cannot be written" '"removed":true' "[--]"; do
    expect_contains "$out" "$word" "--help"
done

echo "== bad command lines: exit 2"
for args in "" "frobnicate" "get" "get a b" "set a" "remove" "list extra" "--no-such-option list"; do
    # shellcheck disable=SC2086
    client 2 $args
    expect_contains "$err" "see --help" "capability-client $args"
done

echo "== options: a missing or empty value is an error of its own; -- ends the options"
# Each row: the arguments, separated by |; the message expected on stderr.
rows=(
    "--address|the option --address needs a value"
    "--address=|list|the option --address needs a bus address, not an empty value"
    "--address||list|the option --address needs a bus address, not an empty value"
    "--|--help|unknown command \"--help\""
    "--|--address=x|list|unknown command \"--address=x\""
    "--|--|get|unknown command \"--\""
    "-x|list|unknown option -x"
)
for row in "${rows[@]}"; do
    IFS='|' read -r -a args <<<"$row"
    expected=${args[-1]}
    unset 'args[-1]'
    client 2 "${args[@]}"
    expect_contains "$err" "$expected" "capability-client ${args[*]}"
done

echo "== no session bus: exit 7, for every command"
no_bus() {
    local saved=${DBUS_SESSION_BUS_ADDRESS-}
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here"
    client 7 "$@"
    expect_contains "$err" "cannot connect to the session bus" "no bus, $1"
    if [ -n "$saved" ]; then export DBUS_SESSION_BUS_ADDRESS=$saved; else unset DBUS_SESSION_BUS_ADDRESS; fi
}
no_bus list
no_bus get camera
no_bus set camera '{"name":"camera","state":2}'
no_bus remove camera
no_bus watch
run env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$work/no-runtime-dir" "$CLIENT" list
expect_eq "$code" 7 "no DBUS_SESSION_BUS_ADDRESS at all"
client 7 --address "unix:path=$work/no-bus-here" list
expect_contains "$err" "bus at unix:path=$work/no-bus-here" "--address to nowhere"

start_bus

echo "== the service not running: exit 6, for every command"
for args in "list" "get camera" "set camera {}" "remove camera" "watch"; do
    # shellcheck disable=SC2086
    client 6 $args
    expect_contains "$err" "is not running" "no service, $args"
done

start_registry "$work/state"

echo "== a second registry on the same bus refuses to start (exit 4)"
run "$REGISTRY" --state-dir "$work/state2"
expect_eq "$code" 4 "second registry's exit code"
expect_contains "$err" "cannot own the name $SERVICE" "second registry"

echo "== list, set, get, replace, remove"
client 0 list
expect_eq "$out" "$empty" "list of an empty registry"
client 0 set camera '{"name":"camera","state":2}'
expect_eq "$out" "" "set prints nothing"
client 0 get camera
expect_eq "$out" "$camera2" "get camera"
client 0 set camera '{"name":"camera","state":1}'
client 0 get camera
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "camera", "state" : 1 } }' \
    "get after replacing"
client 0 set mic '{"state":-1,"name":"mic","extra":[1,2]}'
client 0 list
expect_eq "$out" '{"type":"Capabilitymap", "value":{"camera":{ "name" : "camera", "state" : 1 }, "mic":{ "name" : "mic", "state" : -1 }}}' \
    "list of two"
client 0 remove mic
expect_eq "$out" "" "remove prints nothing"
client 5 get mic
client 0 list
expect_eq "$out" '{"type":"Capabilitymap", "value":{"camera":{ "name" : "camera", "state" : 1 }}}' \
    "list after remove"

echo "== -- ends the options, so that a key may begin with -"
client 0 -- set -k '{"name":"dash","state":1}'
client 0 --address "$DBUS_SESSION_BUS_ADDRESS" -- get -k
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "dash", "state" : 1 } }' "get -k"
client 0 "--address=$DBUS_SESSION_BUS_ADDRESS" -- remove -k

echo "== output that cannot be written is an error (exit 9), for every command that prints"
for args in "list" "get camera" "--help"; do
    full_code=0
    # shellcheck disable=SC2086
    "$CLIENT" $args >/dev/full 2>"$work/err" || full_code=$?
    expect_eq "$full_code" 9 "capability-client $args >/dev/full"
    expect_contains "$(cat "$work/err")" "cannot write the output: No space left on device" \
        "capability-client $args >/dev/full"
done
"$CLIENT" watch >/dev/full 2>"$work/watch.err" &
watch_pid=$!
background_pids+=("$watch_pid")
wait_until 10 grep -q watching "$work/watch.err" || fail "watch did not start: $(cat "$work/watch.err")"
client 0 set full '{"name":"full","state":0}'
wait_until 10 eval '! kill -0 "$watch_pid" 2>/dev/null' || fail "watch >/dev/full did not stop"
kill -9 "$watch_pid" 2>/dev/null || true
watch_code=0
wait "$watch_pid" || watch_code=$?
expect_eq "$watch_code" 9 "capability-client watch >/dev/full"
expect_contains "$(cat "$work/watch.err")" "cannot write the output" "watch >/dev/full"
client 0 remove full

echo "== what get prints is taken back by set"
client 0 get camera
client 0 set copy "$out"
client 0 get copy
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "camera", "state" : 1 } }' "copy"

echo "== missing members take the library's defaults; the key is not the name"
client 0 set blank '{}'
client 0 get blank
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "", "state" : 0 } }' "empty object"
client 0 set textstate '{"name":"t","state":"7"}'
client 0 get textstate
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "t", "state" : 7 } }' \
    "state given as text"

echo "== keys and names outside ASCII, with quotes and backslashes, under LC_ALL=C"
key='Kämera "1" \ ✓'
LC_ALL=C client 0 set "$key" '{"name":"ü \"q\" \\ \n","state":2147483647}'
LC_ALL=C client 0 get "$key"
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "ü \"q\" \\ \n", "state" : 2147483647 } }' \
    "get of an odd key"
client 0 list
expect_contains "$out" '"Kämera \"1\" \\ ✓":{ "name" : "ü \"q\" \\ \n", "state" : 2147483647 }' \
    "list of an odd key"
client 0 remove "$key"
client 0 remove blank
client 0 remove textstate
client 0 remove copy

echo "== JSON that does not parse: exit 3; valid JSON that is no object: exit 4; nothing changes"
client 0 list
before=$out
for json in '{bad' '' '{"name":"x",}' '{"name":"x" "state":1}' 'camera'; do
    client 3 set camera "$json"
    expect_contains "$err" "not valid JSON" "set camera [$json]"
done
for json in '[1]' '[]' '5' '"camera"' 'null' 'true'; do
    client 4 set camera "$json"
    expect_contains "$err" "must be a JSON object" "set camera [$json]"
done
client 0 list
expect_eq "$out" "$before" "registry after refused sets"

echo "== unknown keys: exit 5"
client 5 get nothing
expect_contains "$err" 'no capability is registered under "nothing"' "get nothing"
client 5 remove nothing
expect_contains "$err" 'no capability is registered under "nothing"' "remove nothing"
client 5 get ""

echo "== watch prints every Set and Remove, and ends cleanly on SIGINT and on SIGTERM"
for signal in INT TERM; do
    "$CLIENT" watch >"$work/watch.out" 2>"$work/watch.err" &
    watch_pid=$!
    background_pids+=("$watch_pid")
    wait_until 10 grep -q watching "$work/watch.err" || fail "watch did not start: $(cat "$work/watch.err")"
    client 0 set "w$signal" '{"name":"watched","state":2}'
    client 0 remove "w$signal"
    wait_until 10 test "$(wc -l <"$work/watch.out")" -ge 2 || fail "watch printed too little"
    kill "-$signal" "$watch_pid"
    watch_code=0
    wait "$watch_pid" || watch_code=$?
    expect_eq "$watch_code" 0 "watch's exit code after SIG$signal"
    expect_eq "$(cat "$work/watch.out")" "{\"key\":\"w$signal\", \"capability\":{ \"type\" : \"Capability\", \"value\" : { \"name\" : \"watched\", \"state\" : 2 } }}
{\"key\":\"w$signal\", \"removed\":true}" \
        "watch output"
done

echo "== the registry stops cleanly on SIGTERM; then the client says it is not running"
stop_registry TERM
client 6 list
client 6 get camera

finish
