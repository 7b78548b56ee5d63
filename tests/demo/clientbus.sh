#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-client on a private bus configured like a real one: the bus
# starts the registry on demand (for watch as for list), its policy refuses a
# method, and the client reaches it as the system bus too.
. "$(dirname "$0")/lib.sh"

services=$work/services
mkdir -p "$services"
# service_file EXEC...: the bus starts EXEC for the registry's name.
service_file() {
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$SERVICE" "$*" >"$services/$SERVICE.service"
}
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny send_destination="$SERVICE" send_interface="$SERVICE" send_member="Remove"/>
  </policy>
</busconfig>
EOF
# The bus's stderr is the activated registry's.
dbus-daemon --config-file="$work/bus.conf" --nofork --nosyslog --print-address=3 \
    3>"$work/bus.address" 2>>"$work/registry.log" &
bus_pid=$!
disown "$bus_pid"   # killed at the end; no word from the shell about it
wait_until 10 test -s "$work/bus.address" ||
    { echo "FAIL: cannot start a private dbus-daemon; these tests need one" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS

# The activated registry is the bus's child, not ours: found by its name.
registry_of_bus() {
    registry_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "string:$SERVICE" |
        awk '{print $2}')
    [ -n "$registry_pid" ] || fail "no process owns $SERVICE"
}
# Its exit code goes to the bus; that it ends and frees the name is what shows.
registry_ended() {
    [ ! -e "/proc/$registry_pid" ] || [[ $(cat "/proc/$registry_pid/stat" 2>/dev/null) =~ ^[0-9]+\ \(.*\)\ Z ]]
}
stop_activated() {
    kill -TERM "$registry_pid"
    wait_until 10 registry_ended || fail "the registry outlived SIGTERM"
    registry_pid=
    wait_until 5 name_is_free || fail "the registry's name outlived the registry"
}

echo "== a registry that the bus cannot start: exit 6, with the reason"
service_file /bin/false
for args in list watch; do
    client 6 "$args"
    expect_contains "$err" "the bus could not start the registry service $SERVICE" "$args, /bin/false"
done

service_file "$REGISTRY" --state-dir "$work/state"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig >/dev/null || fail "the bus did not reload its configuration"

echo "== watch starts the registry, and sees the first change"
name_is_free || fail "the registry runs before anything asked for it"
"$CLIENT" watch >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
background_pids+=("$watch_pid")
wait_until 10 grep -q watching "$work/watch.err" || fail "watch did not start: $(cat "$work/watch.err")"
name_has_owner || fail "watch did not start the registry"
client 0 set camera '{"name":"camera","state":2}'
wait_until 10 test -s "$work/watch.out" || fail "watch printed nothing"
expect_eq "$(cat "$work/watch.out")" \
    '{"key":"camera", "capability":{ "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } }}' \
    "watch of the registry it started"
kill -TERM "$watch_pid"
watch_code=0
wait "$watch_pid" || watch_code=$?
expect_eq "$watch_code" 0 "watch's exit code after SIGTERM"

echo "== list starts it as well"
registry_of_bus
stop_activated
client 0 list
expect_eq "$out" '{"type":"Capabilitymap", "value":{"camera":{ "name" : "camera", "state" : 2 }}}' \
    "list of a registry that the bus started again"
registry_of_bus

echo "== a call the bus refuses: one line that says who may change the registry (exit 1)"
# Each row: the options, separated by |; the line expected on stderr.
rows=(
    "|Remove was refused: access denied; on a session bus only root and the user the registry runs as may change the registry"
    "--system|Remove was refused: access denied; on the system bus only root and the members of the registry's writers group (capability-writers unless the registry was started with --writers-group) may change the registry"
    "--address=$DBUS_SESSION_BUS_ADDRESS|Remove was refused: access denied; on a session bus only root and the user the registry runs as, on the system bus only root and the members of the registry's writers group"
)
for row in "${rows[@]}"; do
    IFS='|' read -r -a options <<<"$row"
    expected=${options[-1]}
    unset 'options[-1]'
    [ -n "${options[0]:-}" ] || options=()
    DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS client 1 "${options[@]}" remove camera
    expect_contains "$err" "capability-client: $expected" "remove ${options[*]}"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "remove ${options[*]} said more than one line: $err"
    [[ $err != *"matched rules"* ]] || fail "remove ${options[*]} shows the bus's rules: $err"
done
DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS client 0 --system get camera
expect_contains "$out" '"name" : "camera"' "--system reaches the bus at DBUS_SYSTEM_BUS_ADDRESS"
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus-here" client 7 --system list
expect_contains "$err" "cannot connect to the system bus" "--system without a system bus"

stop_activated
finish
