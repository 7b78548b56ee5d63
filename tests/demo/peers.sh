#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-registry called by D-Bus tools that no one here wrote: gdbus,
# busctl and dbus-send. Their replies are checked as they print them, wrong
# signatures included, after which the same service must still answer.
. "$(dirname "$0")/lib.sh"

for tool in gdbus:libglib2.0-bin busctl:systemd dbus-send:dbus-bin; do
    command -v "${tool%%:*}" >/dev/null ||
        { echo "FAIL: ${tool%%:*} is missing (Debian package ${tool#*:})" >&2; exit 1; }
done

start_bus
start_registry "$work/state"
OBJ=/registry
IFACE=org.example.CapabilityRegistry

g() { run gdbus call --session --dest "$SERVICE" --object-path "$OBJ" --method "$IFACE.$1" "${@:2}"; }
# "--" so that a negative number is an argument, not an option.
b() { run busctl --address="$DBUS_SESSION_BUS_ADDRESS" call -- "$SERVICE" "$OBJ" "$IFACE" "$@"; }
d() { run dbus-send --session --print-reply=literal --dest="$SERVICE" "$OBJ" "$IFACE.$1" "${@:2}"; }

still_answers() {
    kill -0 "$registry_pid" 2>/dev/null || fail "the registry died after $1"
    b GetAll
    expect_eq "$code" 0 "GetAll after $1"
    expect_eq "$out" "$2" "GetAll after $1"
}

echo "== introspection carries the Qt type names"
run gdbus introspect --session --xml --dest "$SERVICE" --object-path "$OBJ"
# has_xml ELEMENT ATTRIBUTE=VALUE...: one line of the XML holds them all, in any order.
has_xml() {
    local lines
    lines=$(grep -F "<$1 " <<<"$out")
    shift
    local attribute
    for attribute in "$@"; do
        lines=$(grep -F " $attribute" <<<"$lines") || true
    done
    [ -n "$lines" ] || fail "introspection lacks <$*>"
}
has_xml annotation 'name="org.qtproject.QtDBus.QtTypeName.Out0"' 'value="QMap&lt;QString,Capability&gt;"'
has_xml annotation 'name="org.qtproject.QtDBus.QtTypeName.Out0"' 'value="Capability"'
has_xml annotation 'name="org.qtproject.QtDBus.QtTypeName.In1"' 'value="Capability"'
has_xml annotation 'name="org.qtproject.QtDBus.QtTypeName.Out1"' 'value="Capability"'
has_xml arg 'type="a{s(si)}"' 'direction="out"'
has_xml arg 'type="(si)"' 'direction="in"'
has_xml signal 'name="Changed"'
has_xml signal 'name="Removed"'

echo "== Changed and Removed are seen by gdbus monitor"
gdbus monitor --session --dest "$SERVICE" --object-path "$OBJ" >"$work/monitor.out" 2>&1 &
background_pids+=($!)
wait_until 10 grep -q "is owned by" "$work/monitor.out" || fail "gdbus monitor did not start"

echo "== gdbus call"
g GetAll
expect_eq "$out" "(@a{s(si)} {},)" "gdbus GetAll of nothing"
g Set camera "('camera', 2)"
expect_eq "$code/$out" "0/()" "gdbus Set"
g Get camera
expect_eq "$out" "(('camera', 2),)" "gdbus Get"
g Set "ключ" "('имя \"q\"', -1)"
g GetAll
expect_eq "$out" "({'camera': ('camera', 2), 'ключ': ('имя \"q\"', -1)},)" "gdbus GetAll"
g Get nothing
expect_eq "$code" 1 "gdbus Get of an unknown key"
expect_contains "$err" "GDBus.Error:org.example.CapabilityRegistry.Error.UnknownKey" "gdbus Get nothing"
g Remove nothing
expect_contains "$err" "GDBus.Error:org.example.CapabilityRegistry.Error.UnknownKey" "gdbus Remove nothing"
g Remove "ключ"
expect_eq "$code/$out" "0/()" "gdbus Remove"

# A Set of ("", -1) and a Remove of the same key must be told apart.
g Set "ключ" "('', -1)"
g Remove "ключ"
# Counted again at every try: a count taken once, before the wait, would
# keep failing however soon the monitor printed the rest.
monitor_saw_all() { [ "$(grep -c '\.\(Changed\|Removed\) ' "$work/monitor.out")" -ge 5 ]; }
wait_until 10 monitor_saw_all ||
    fail "gdbus monitor saw $(grep -c '\.\(Changed\|Removed\) ' "$work/monitor.out") signals, expected 5"
expect_eq "$(grep -o "$IFACE\.\(Changed\|Removed\) .*" "$work/monitor.out")" \
    "$IFACE.Changed ('camera', ('camera', 2))
$IFACE.Changed ('ключ', ('имя \"q\"', -1))
$IFACE.Removed ('ключ',)
$IFACE.Changed ('ключ', ('', -1))
$IFACE.Removed ('ключ',)" "Changed and Removed signals"

echo "== busctl call"
b Set "s(si)" mic "" -2147483648
expect_eq "$code" 0 "busctl Set"
b Get s mic
expect_eq "$out" '(si) "" -2147483648' "busctl Get of INT32 minimum"
b Set "s(si)" camera camera 2147483647
b GetAll
expect_eq "$out" 'a{s(si)} 2 "camera" "camera" 2147483647 "mic" "" -2147483648' "busctl GetAll"
b Remove s mic
b Get s mic
expect_contains "$err" "no capability is registered" "busctl Get after Remove"
state='a{s(si)} 1 "camera" "camera" 2147483647'

echo "== dbus-send --print-reply"
d Get string:camera
expect_eq "$(echo "$out" | tr -s ' \n' ' ')" " struct { camera int32 2147483647 } " "dbus-send Get"
d Remove string:nothing
expect_contains "$err" "org.example.CapabilityRegistry.Error.UnknownKey" "dbus-send Remove nothing"

echo "== wrong signatures get Qt D-Bus's error, and the service still answers"
# Each row: the tool, its arguments; the error must name the signature sent.
# gdbus checks its arguments against the introspection data before sending,
# so the wrong shapes come from busctl and dbus-send.
b Set "s(ss)" camera camera two
expect_contains "$err" "No such method 'Set'" "busctl Set (ss)"
expect_contains "$err" "signature 's(ss)'" "busctl Set (ss)"
still_answers "busctl Set s(ss)" "$state"
b Get i 5
expect_contains "$err" "signature 'i'" "busctl Get int"
still_answers "busctl Get i" "$state"
b Set "s(sis)" camera camera 1 extra
expect_contains "$err" "signature 's(sis)'" "busctl Set (sis)"
still_answers "busctl Set s(sis)" "$state"
b Set "s" camera
expect_contains "$err" "signature 's'" "busctl Set with one argument"
still_answers "busctl Set s" "$state"
b Set "sv" camera "(si)" camera 1
expect_contains "$err" "signature 'sv'" "busctl Set with a variant"
still_answers "busctl Set sv" "$state"
b Set "a{s(si)}" 1 camera camera 1
expect_contains "$err" "signature 'a{s(si)}'" "busctl Set with a map"
still_answers "busctl Set a{s(si)}" "$state"
d Set string:camera int32:1
expect_contains "$err" "org.freedesktop.DBus.Error.UnknownMethod" "dbus-send Set si"
still_answers "dbus-send Set si" "$state"
d GetAll string:extra
expect_contains "$err" "signature 's'" "dbus-send GetAll s"
still_answers "dbus-send GetAll s" "$state"

finish
