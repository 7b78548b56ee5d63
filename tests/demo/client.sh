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
    "7  no session bus" "9  the output cannot be written" "10  no reply: the outcome is not known" \
    "11  a JSON object that is not a capability" '"removed":true' "[--]" "--timeout SECONDS" \
    "--system" "--version" "SIGPIPE"; do
    expect_contains "$out" "$word" "--help"
done

echo "== --version"
client 0 --version
[[ $out =~ ^capability-client\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed [$out]"

echo "== bad command lines: exit 2"
for args in "" "frobnicate" "get" "get a b" "set a" "remove" "list extra" "--no-such-option list"; do
    # shellcheck disable=SC2086
    client 2 $args
    expect_contains "$err" "see --help" "capability-client $args"
done

echo "== a wrong number of arguments names what the command takes, and where options go"
# Each row: the arguments, separated by |; the message expected on stderr.
rows=(
    "list|extra|list takes no arguments, not 1; see --help"
    "get|get takes 1 argument (KEY), not 0; see --help"
    "set|k|set takes 2 arguments (KEY JSON), not 1; see --help"
    "list|--timeout|5|list takes no arguments, not 2; options come before the command: capability-client --timeout 5 list; see --help"
    "get|camera|--system|get takes 1 argument (KEY), not 2; options come before the command: capability-client --system get camera; see --help"
    "--timeout=2|set|k|{\"name\": 1}|--address=unix:path=/x|set takes 2 arguments (KEY JSON), not 3; options come before the command: capability-client --timeout=2 --address=unix:path=/x set k '{\"name\": 1}'; see --help"
)
for row in "${rows[@]}"; do
    IFS='|' read -r -a args <<<"$row"
    expected=${args[-1]}
    unset 'args[-1]'
    client 2 "${args[@]}"
    expect_eq "$err" "capability-client: $expected" "capability-client ${args[*]}"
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
    "--timeout|the option --timeout needs a value"
    "--timeout=|list|needs a number of seconds above 0"
    "--timeout=0|list|needs a number of seconds above 0"
    "--timeout|-1|list|needs a number of seconds above 0"
    "--timeout=two|list|needs a number of seconds above 0"
    "--timeout=nan|list|needs a number of seconds above 0"
    "--timeout=inf|list|needs a number of seconds above 0"
    "--timeout=2147484|list|at most 2147483"
    "--system|--address=unix:path=/x|list|give one of them"
    # Any option with an empty value, wherever it stands, before any bus is tried.
    "--timeout=|list|the option --timeout needs a number of seconds above 0 and at most 2147483, not an empty value"
    "--timeout||list|not an empty value"
    "--address=unix:path=/x|--timeout=|list|not an empty value"
    "--timeout=5|--address=|get|k|the option --address needs a bus address, not an empty value"
    "--system=|list|the option --system takes no value"
    "--system=yes|list|the option --system takes no value"
    "--help=|the option --help takes no value"
    "-h=|the option -h takes no value"
    "--version=|the option --version takes no value"
    "|list|unknown command \"\""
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
    expect_contains "$err" "; for the system registry, give --system" "no bus, $1"
    if [ -n "$saved" ]; then export DBUS_SESSION_BUS_ADDRESS=$saved; else unset DBUS_SESSION_BUS_ADDRESS; fi
}
no_bus list
no_bus get camera
no_bus set camera '{"name":"camera","state":2}'
no_bus remove camera
no_bus watch
run env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$work/no-runtime-dir" "$CLIENT" list
expect_eq "$code" 7 "no DBUS_SESSION_BUS_ADDRESS at all"
# As in root's plain shell: libdbus's reason speaks only of X11.
expect_contains "$err" "cannot connect to the session bus: " "no DBUS_SESSION_BUS_ADDRESS at all"
expect_contains "$err" "; for the system registry, give --system" "no DBUS_SESSION_BUS_ADDRESS at all"
client 7 --address "unix:path=$work/no-bus-here" list
expect_contains "$err" "bus at unix:path=$work/no-bus-here" "--address to nowhere"
[[ $err != *--system* ]] || fail "--address to nowhere speaks of --system: $err"

# A bus of the test's own configuration, as clientbus.sh has: it reads only
# a service directory of its own, empty, so that the checks of a registry
# that is not running never start one installed on the machine.
mkdir -p "$work/services"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
if ! dbus-daemon --config-file="$work/bus.conf" --fork --nosyslog --print-address=3 \
    --print-pid=4 3>"$work/bus.address" 4>"$work/bus.pid"; then
    echo "FAIL: cannot start a private dbus-daemon; these tests need one" >&2
    exit 1
fi
bus_pid=$(cat "$work/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS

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
# A change on the session bus is named as such to root only, and only on the
# bus of a login (hostile.py checks that); a bus that the test started at an
# address of its own is none, so not even root hears of the system's.
expect_eq "$err" "" "stderr of set on the test's own bus as uid $(id -u)"
client 0 get camera
expect_eq "$out" "$camera2" "get camera"
client 0 set camera '{"name":"camera","state":1}'
client 0 get camera
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "camera", "state" : 1 } }' \
    "get after replacing"
client 0 set mic '{"state":-1,"name":"mic"}'
client 0 list
expect_eq "$out" '{"type":"Capabilitymap", "value":{"camera":{ "name" : "camera", "state" : 1 }, "mic":{ "name" : "mic", "state" : -1 }}}' \
    "list of two"
client 0 remove mic
expect_eq "$out" "" "remove prints nothing"
expect_eq "$err" "" "stderr of remove on the test's own bus as uid $(id -u)"
client 5 get mic
client 0 list
expect_eq "$out" '{"type":"Capabilitymap", "value":{"camera":{ "name" : "camera", "state" : 1 }}}' \
    "list after remove"

echo "== -- ends the options, so that a key may begin with -"
client 0 -- set -k '{"name":"dash","state":1}'
client 0 --address "$DBUS_SESSION_BUS_ADDRESS" -- get -k
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "dash", "state" : 1 } }' "get -k"
client 0 "--address=$DBUS_SESSION_BUS_ADDRESS" -- remove -k
expect_eq "$err" "" "stderr of remove with --address"

echo "== output that cannot be written is an error (exit 9), for every command that prints"
# More than a stdio buffer and more than a pipe holds, so that the first write
# already fails on /dev/full, and a reader that stops early leaves some unread.
big_name=$(printf 'n%.0s' {1..60000})
for i in 1 2 3; do client 0 set "big$i" "{\"name\":\"$big_name\"}"; done
for args in "list" "get camera" "get big1" "--help"; do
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
# 180 kB: more than a pipe holds and head reads before it stops.
"$CLIENT" list 2>"$work/err" | head -c 100 >/dev/null && pipe_codes=("${PIPESTATUS[@]}") ||
    pipe_codes=("${PIPESTATUS[@]}")
expect_eq "${pipe_codes[0]}" 9 "capability-client list | head -c 100"
expect_contains "$(cat "$work/err")" "cannot write the output: Broken pipe" \
    "capability-client list | head -c 100"
for i in 1 2 3; do client 0 remove "big$i"; done

echo "== what get prints is taken back by set, unchanged"
for json in '{"name":"camera","state":1}' '{"name":"ü \"q\" \\ \n \t \u0001 ✓ 😀","state":-2147483648}' \
    '{"name":"x\ufeffy\ud83d\ude00 \"a\":1, \\\":","state":2147483647}' '{"name":"","state":-1}'; do
    client 0 set original "$json"
    client 0 get original
    printed=$out
    client 0 set copy "$printed"
    client 0 get copy
    expect_eq "$out" "$printed" "get, set and get again of $json"
done
client 0 remove original

echo "== missing members take the library's defaults, and set says so; the key is not the name"
client 0 set blank '{}'
expect_eq "$err" 'capability-client: the JSON gives no "name" and no "state": stored the empty name and the state 0 (available)' \
    "stderr of set with neither member"
client 0 get blank
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "", "state" : 0 } }' "empty object"
client 0 set blank '{"name":""}'
expect_eq "$err" 'capability-client: the JSON gives no "state": stored the state 0 (available)' \
    "stderr of set without a state"
client 0 set blank '{"state":0}'
expect_eq "$err" 'capability-client: the JSON gives no "name": stored the empty name' \
    "stderr of set without a name"
client 0 set whole '{"type":"Capability","value":{"name":"w","state":2.0}}'
client 0 get whole
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "w", "state" : 2 } }' \
    "get's form, with the state written as 2.0"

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
client 0 remove whole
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

echo "== input that would reach the registry changed is refused, with its own exit code; nothing changes"
# reject CODE KEY JSON MESSAGE: set KEY JSON must exit with CODE and say MESSAGE.
reject() {
    client "$1" set "$2" "$3"
    expect_contains "$err" "$4" "set [$2] [$3]"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "set [$2] [$3] said more than one line: $err"
}
bom=$'\xef\xbb\xbf'
reject 2 $'cam\xff' '{"name":"camera"}' "the key is not valid UTF-8 (byte 0xff at offset 3)"
reject 2 $'cam\xfe' '{"name":"camera"}' "the key is not valid UTF-8 (byte 0xfe at offset 3)"
reject 2 $'cam\xc0\xaf' '{}' "the key is not valid UTF-8 (byte 0xc0 at offset 3)"   # overlong /
reject 2 $'cam\xed\xa0\x80' '{}' "the key is not valid UTF-8"                      # a surrogate
reject 2 $'cam\xf4\x90\x80\x80' '{}' "the key is not valid UTF-8"                  # above U+10FFFF
reject 2 $'cam\xe2\x9c' '{}' "the key is not valid UTF-8"                          # cut short
reject 2 camera $'{"name":"cam\xff"}' "the JSON is not valid UTF-8 (byte 0xff at offset 12)"
reject 2 "${bom}camera" '{}' "the key begins with U+FEFF"
reject 11 camera '{"name":"a\u0000b","state":1}' "the name holds U+0000"
reject 11 camera '{"name":"\ud800x"}' "the name holds a lone surrogate, \ud800"
reject 11 camera '{"name":"x\udc00"}' "the name holds a lone surrogate, \udc00"
reject 11 camera '{"name":"\ufeffcam"}' "the name begins with U+FEFF"
reject 11 camera "{\"name\":\"${bom}cam\"}" "the name begins with U+FEFF"
reject 11 camera '{"name":5}' '"name" is a number, not a string'
reject 11 camera '{"name":null}' '"name" is null, not a string'
reject 11 camera '{"state":99999999999}' '"state" is 99999999999, not an integer from -2147483648 to 2147483647'
reject 11 camera '{"state":2147483648}' '"state" is 2147483648, not an integer'
reject 11 camera '{"state":-2147483649}' '"state" is -2147483649, not an integer'
reject 11 camera '{"state":1.5}' '"state" is 1.5, not an integer from -2147483648 to 2147483647; the states are -1 (unknown)'
reject 11 camera '{"state":"two"}' '"state" is the string "two", not an integer from -2147483648 to 2147483647; the states are -1 (unknown), 0 (available), 1 (unavailable) and 2 (temporarily unavailable)'
reject 11 camera '{"state":"2"}' '"state" is the string "2", not an integer from -2147483648 to 2147483647; give 2, without the quotes; the states are'
reject 11 camera '{"state":"available"}' '"state" is the string "available", not an integer from -2147483648 to 2147483647; give 0 for available; the states are'
reject 11 camera '{"state":"TEMPORARY_UNAVAILABLE"}' 'give 2 for temporarily unavailable'
reject 11 camera '{"state":true}' '"state" is a boolean, not an integer'
reject 11 camera '{"state":null}' '"state" is null, not an integer'
reject 11 camera '{"state":[2]}' '"state" is an array, not an integer'
reject 11 camera '{"nme":"camera","stat":2}' 'unknown member "nme"'
reject 11 camera '{"name":"camera","state":2,"extra":[1,2]}' 'unknown member "extra"'
reject 11 camera "{\"${bom}name\":\"camera\"}" 'unknown member "\ufeffname"'
reject 11 camera '{"type":"Capability","value":{"name":"c","state":1},"x":0}' 'unknown member "x" beside "type" and "value"'
reject 11 camera '{"type":"Capability","value":{"nme":"c"}}' 'unknown member "nme"'
reject 11 camera '{"type":"Capability","value":{"state":"1"}}' '"state" is the string "1"'
reject 11 camera '{"type":"Capabilitymap","value":{}}' '"type" must be "Capability"'
reject 11 camera '{"type":"Capability","value":[]}' '"value" must be an object'
reject 11 camera '{"value":{"name":"c"}}' '"type" must be "Capability"'
reject 11 camera '{"name":"a","name":"b"}' "a member is written twice"
reject 11 camera '{"type":"Capability","value":{"name":"a","state":1,"state":2}}' "a member is written twice"
reject 3 camera '{"state":1e400}' "not valid JSON"
for command in get remove; do
    client 2 "$command" $'cam\xff'
    expect_contains "$err" "the key is not valid UTF-8" "$command of a key that is not UTF-8"
done
client 0 list
expect_eq "$out" "$before" "registry after refused sets"
[[ $out != *$'\xef\xbf\xbd'* ]] || fail "a refused key or name reached the registry as U+FFFD: $out"

echo "== unknown keys: exit 5, with the key shortened"
client 5 get nothing
expect_contains "$err" 'no capability is registered under "nothing"' "get nothing"
client 5 remove nothing
expect_contains "$err" 'no capability is registered under "nothing"' "remove nothing"
client 5 get ""
long_key=$(printf 'k%.0s' {1..4000})
for command in get remove; do
    client 5 "$command" "$long_key"
    expect_contains "$err" 'no capability is registered under "kkkk' "$command of a long key"
    [ "${#err}" -lt 200 ] || fail "$command of a 4000-byte unknown key says ${#err} characters"
done

echo "== no reply: the outcome is not known (exit 10), never a refusal"
kill -STOP "$registry_pid"
# Each row: the timeout, the command and its arguments, separated by |.
for row in '1|set|late|{"name":"late","state":1}' '0.3|get|late' '0.3|list'; do
    IFS='|' read -r -a args <<<"$row"
    started=$SECONDS
    client 10 --timeout "${args[@]}"
    expect_contains "$err" "got no reply (none came within ${args[0]} s); the outcome is not known" \
        "a stopped registry, ${args[*]}"
    [[ $err != *refused* ]] || fail "a call without a reply read as a refusal: $err"
    [ $((SECONDS - started)) -le 5 ] || fail "--timeout ${args[0]} took $((SECONDS - started)) s"
done
client 10 --timeout=0.2 remove never-set
expect_contains "$err" "the change may have been made all the same" "remove without a reply"
kill -CONT "$registry_pid"
# Once it goes on, the registry reads the Set: it may apply it, or refuse it
# because the caller has left the bus and with it the credentials that would
# show who may write. Either way get shows what came of it, which is why the
# client could only say that it does not know.
run "$CLIENT" get late
case $code in
0) expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "late", "state" : 1 } }' \
    "the set that got no reply, applied once the registry went on" ;;
5) expect_contains "$err" 'no capability is registered under "late"' "the set that got no reply, refused" ;;
*) fail "get after the set that got no reply exited with $code: $err" ;;
esac
"$CLIENT" remove late 2>/dev/null || true
# A registry that dies with the call unanswered: the bus answers NoReply at
# once. The monitor shows when the call has reached the bus.
dbus-monitor --session "type='method_call',member='Set'" >"$work/monitor.out" 2>&1 &
background_pids+=("$!")
wait_until 10 grep -q NameLost "$work/monitor.out" || fail "dbus-monitor did not start: $(cat "$work/monitor.out")"
kill -STOP "$registry_pid"
"$CLIENT" --timeout 60 set gone '{"name":"gone"}' 2>"$work/gone.err" &
gone_pid=$!
background_pids+=("$gone_pid")
wait_until 10 grep -q 'member=Set' "$work/monitor.out" || fail "the client's Set never reached the bus"
kill -9 "$registry_pid"
wait "$registry_pid" 2>/dev/null || true
registry_pid=
gone_code=0
wait "$gone_pid" || gone_code=$?
expect_eq "$gone_code" 10 "set to a registry killed before it replied"
expect_contains "$(cat "$work/gone.err")" "the outcome is not known" "set to a killed registry"
start_registry "$work/state"

echo "== watch prints every Set and Remove, and ends cleanly on SIGINT and on SIGTERM"
# Counted anew at every poll: an argument "$(wc -l ...)" to wait_until would
# be counted once, before the loop.
watch_printed_both() { [ "$(wc -l <"$work/watch.out")" -ge 2 ]; }
for signal in INT TERM; do
    # Emptied here, not by the redirection below: that one happens in the
    # background child, and the wait for "watching" could read the file of
    # the watch before (on /dev/full, or of the last round) first. The Set
    # would then go out before this watch has subscribed, and its Changed
    # would be missed.
    : >"$work/watch.out"
    : >"$work/watch.err"
    "$CLIENT" watch >"$work/watch.out" 2>"$work/watch.err" &
    watch_pid=$!
    background_pids+=("$watch_pid")
    wait_until 10 grep -q watching "$work/watch.err" || fail "watch did not start: $(cat "$work/watch.err")"
    client 0 set "w$signal" '{"name":"watched","state":2}'
    client 0 remove "w$signal"
    wait_until 10 watch_printed_both || fail "watch printed too little"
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
