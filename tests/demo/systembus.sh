#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# capability-registry as a system service, on a private bus started from the
# system bus's own configuration with the shipped policy, and throwaway users
# in its roles: the registry's owner, a writer in the writers group, a reader.
# Each of them and root may do what the policy allows and nothing more; under
# a policy that lets everyone send, the registry still refuses a reader's Set
# itself. Also: --system's defaults, and the options around it.
#   systembus.sh REGISTRY CLIENT POLICY
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/users.sh"
POLICY=${3:?usage: systembus.sh REGISTRY CLIENT POLICY}
OBJ=/registry
IFACE=org.example.CapabilityRegistry

for tool in gdbus:libglib2.0-bin setpriv:util-linux useradd:passwd unshare:util-linux; do
    command -v "${tool%%:*}" >/dev/null ||
        { echo "FAIL: ${tool%%:*} is missing (Debian package ${tool#*:})" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "FAIL: this test needs root, to create users and act as them" >&2; exit 1; }

echo "== options: --version, --system with --address, an unknown writers group"
run "$REGISTRY" --version
[[ $code == 0 && $out =~ ^capability-registry\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "--version: exit $code, [$out]"
run "$REGISTRY" --help
for word in "on the system bus" "--writers-group" "capability-writers" "/var/lib/capability-registry" \
    "org.freedesktop.DBus.Error.AccessDenied"; do
    expect_contains "$out" "$word" "capability-registry --help"
done
run "$REGISTRY" --system --address unix:path=/nonexistent --state-dir "$work/unused"
expect_eq "$code" 2 "exit code of --system with --address"
run "$REGISTRY" --writers-group no-such-group-here --state-dir "$work/unused"
expect_eq "$code/$err" "2/capability-registry: --writers-group: there is no group \"no-such-group-here\"" \
    "--writers-group of a group that does not exist"

echo "== --system keeps its state in /var/lib/capability-registry, never in a home"
# In a mount namespace of its own, over an empty /var/lib; with no bus there,
# the registry stops after taking its state directory.
run unshare --mount --propagation private -- env -u HOME -u STATE_DIRECTORY \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus "$BASH" -c '
        mount -t tmpfs -o size=1m,mode=0755 tmpfs /var/lib || exit 99
        "$0" --system; echo "exit $?"; stat -c "%A %U" /var/lib/capability-registry' "$REGISTRY"
[ "$code" -ne 99 ] || { echo "FAIL: cannot mount a tmpfs over /var/lib in a mount namespace of its own: $err" >&2; exit 1; }
expect_eq "$out" "exit 3
drwx------ root" "--system without STATE_DIRECTORY or HOME"
expect_contains "$err" "cannot connect to the system bus" "--system without a system bus"

echo "== a private system bus with the shipped policy, and users in each role"
throwaway_group writers
throwaway_user owner
throwaway_user writer writers
throwaway_user reader
owner=${user_prefix}owner
registry=$(registry_copy)
export LD_LIBRARY_PATH=$work/bin
# Others must reach the bus's socket and the copied registry, nothing else.
chmod 0711 "$work"

# system_bus NAME [POLICY-FILE...]: a dbus-daemon from the system bus's
# configuration, its policy directory holding the shipped policy for the
# throwaway names, and the further files given. Sets address_NAME.
system_bus() {
    local name=$1 dir=$work/$1
    shift
    install -d -m 0755 "$dir" "$dir/policy" "$dir/services"
    # The policy and the configuration as the Python tests have them.
    /usr/bin/python3 "$(dirname "$0")/../common/registryrig.py" system-config "$dir" "$POLICY" \
        "$owner" "${user_prefix}writers" >"$dir/system.conf" ||
        { echo "FAIL: cannot make a system bus configuration" >&2; exit 1; }
    [ $# -eq 0 ] || cp "$@" "$dir/policy/"
    dbus-daemon --config-file="$dir/system.conf" --fork --nosyslog --print-address=3 --print-pid=4 \
        3>"$dir/address" 4>"$dir/pid" 2>"$dir/daemon.err" ||
        { echo "FAIL: cannot start a dbus-daemon from the system configuration: $(cat "$dir/daemon.err")" >&2; exit 1; }
    background_pids+=("$(cat "$dir/pid")")
    printf -v "address_$name" '%s' "$(head -n1 "$dir/address")"
}

# start_system_registry NAME: the registry as its owner on bus NAME, with
# --system and the state in $STATE_DIRECTORY, as systemd would start it.
start_system_registry() {
    local address_var=address_$1 state=$work/$1/state
    install -d -m 0700 -o "$owner" -g "$owner" "$state"
    as_user owner
    DBUS_SYSTEM_BUS_ADDRESS=${!address_var} STATE_DIRECTORY=$state \
        "${as_cmd[@]}" "$registry" --system --writers-group "${user_prefix}writers" 2>>"$work/registry.log" &
    registry_pid=$!
    background_pids+=("$registry_pid")
    wait_until 10 call root "$1" org.freedesktop.DBus.Peer.Ping ||
        { echo "FAIL: the registry did not serve on the bus $1 within 10 s" >&2; cat "$work/registry.log" >&2; exit 1; }
}

# call WHO BUS METHOD [ARGS...]: a gdbus call to the registry as WHO (root or
# a throwaway user), on bus BUS.
call() {
    local who=$1 address_var=address_$2 method=$3
    shift 3
    run as "$who" gdbus call --address "${!address_var}" --dest "$SERVICE" \
        --object-path "$OBJ" --method "$method" "$@"
    [ "$code" -eq 0 ]
}

# expect_call WHO BUS OUTCOME METHOD [ARGS...]: OUTCOME is ok, bus-denied (by
# the policy) or registry-denied (by the registry's own check).
expect_call() {
    local who=$1 bus=$2 outcome=$3 method=$4
    call "$who" "$bus" "${@:4}" || true
    local what="$who calls ${method##*.} on the $bus bus"
    case $outcome in
    ok) [ "$code" -eq 0 ] || fail "$what: refused: $err" ;;
    bus-denied)
        [[ $code != 0 && $err == *org.freedesktop.DBus.Error.AccessDenied:\ Rejected\ send\ message* ]] ||
            fail "$what: expected the bus to refuse it; exit $code: $out$err" ;;
    registry-denied)
        [[ $code != 0 && $err == *org.freedesktop.DBus.Error.AccessDenied:\ uid\ $(id -u "$user_prefix$who")\ may\ not\ change\ the\ registry* ]] ||
            fail "$what: expected the registry to refuse it; exit $code: $out$err"
        [ "$(wc -l <<<"$err")" -eq 1 ] || fail "$what: the refusal is not one line: $err" ;;
    esac
}

system_bus shipped
start_system_registry shipped
shipped_pid=$registry_pid
expect_contains "$(cat "$work/registry.log")" "on the system bus; 0 entries from $work/shipped/state/state.json" \
    "the registry's start on the system bus"

as_user reader
"${as_cmd[@]}" gdbus monitor --address "$address_shipped" --dest "$SERVICE" --object-path "$OBJ" \
    >"$work/monitor.out" 2>&1 &
background_pids+=($!)
wait_until 10 grep -q "is owned by" "$work/monitor.out" || fail "the reader's gdbus monitor did not start"

S=$IFACE.Set R=$IFACE.Remove G=$IFACE.Get A=$IFACE.GetAll
# Each row: who, what the shipped policy does with the call, the call.
# call_rows BUS ROW...: each row is "who|outcome|method [key [value]]".
call_rows() {
    local bus=$1 row who outcome request method key value
    shift
    for row in "$@"; do
        IFS='|' read -r who outcome request <<<"$row"
        read -r method key value <<<"$request"
        expect_call "$who" "$bus" "$outcome" "$method" ${key:+"$key"} ${value:+"$value"}
    done
}

rows=(
    "writer|ok|$S camera ('camera',2)"
    "root|ok|$S mic ('mic',1)"
    "owner|bus-denied|$S owner ('owner',0)"
    "reader|bus-denied|$S reader ('reader',0)"
    "reader|bus-denied|$R camera"
    "reader|ok|$A"
    "reader|ok|$G camera"
    "reader|ok|org.freedesktop.DBus.Introspectable.Introspect"
    "reader|bus-denied|org.freedesktop.DBus.Peer.Ping"
    "reader|bus-denied|org.freedesktop.DBus.Peer.GetMachineId"
    "writer|bus-denied|org.freedesktop.DBus.Peer.Ping"
    "owner|bus-denied|org.freedesktop.DBus.Peer.Ping"
    "root|ok|org.freedesktop.DBus.Peer.Ping"
    "reader|ok|org.freedesktop.DBus.Properties.GetAll $IFACE"
    "owner|ok|$A"
    "writer|ok|$R mic"
    "root|ok|$S mic ('mic',2)"
    "root|ok|$R mic"
    "writer|ok|$S mic ('mic',0)"
)
call_rows shipped "${rows[@]}"
call reader shipped "$A"
expect_eq "$out" "({'camera': ('camera', 2), 'mic': ('mic', 0)},)" "GetAll after the calls above"
wait_until 5 grep -q "'mic', 0" "$work/monitor.out" ||
    fail "the reader did not receive Changed: $(cat "$work/monitor.out")"
expect_contains "$(cat "$work/monitor.out")" "$IFACE.Changed ('camera', ('camera', 2))" "the reader's Changed"
expect_contains "$(cat "$work/monitor.out")" "$IFACE.Removed ('mic',)" "the reader's Removed"

echo "== only the owner may own the name"
for who in reader writer root; do
    as_user "$who"
    [ "$who" = root ] && user=root || user=$user_prefix$who
    install -d -m 0700 -o "$user" "$work/state-$who"
    run env DBUS_SYSTEM_BUS_ADDRESS="$address_shipped" timeout 10 "${as_cmd[@]}" "$registry" --system \
        --state-dir "$work/state-$who"
    expect_eq "$code" 4 "exit code of a registry started by $who"
    expect_contains "$err" "cannot own the name $SERVICE" "a registry started by $who"
done

echo "== under a policy that lets everyone send, the registry itself refuses a reader's change, and its owner's"
cat >"$work/everyone-may-send.conf" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="default">
    <allow send_destination="org.example.CapabilityRegistry"/>
  </policy>
</busconfig>
XML
system_bus open "$work/everyone-may-send.conf"
start_system_registry open
rows=(
    "reader|registry-denied|$S reader ('reader',0)"
    "reader|registry-denied|$R camera"
    "writer|ok|$S camera ('camera',2)"
    "owner|registry-denied|$S owner ('owner',0)"
    "root|ok|$S root ('root',1)"
    "reader|registry-denied|$R camera"
    "reader|ok|$A"
)
call_rows open "${rows[@]}"
call reader open "$A"
expect_eq "$out" "({'camera': ('camera', 2), 'root': ('root', 1)},)" \
    "GetAll on the open bus: the reader and the owner changed nothing"
expect_eq "$(stat -c '%a %U' "$work/open/state" "$work/open/state/state.json" | tr '\n' ' ')" \
    "700 $owner 600 $owner " "the state directory and file of the system registry"

echo "== capability-client --system as each of them: a refusal is one line that says who may write"
install -m 0755 "$CLIENT" "$work/bin/capability-client"
reader_uid=$(id -u "${user_prefix}reader")
# Each row: who, the bus, the exit code, the line expected on stderr (none
# when empty), the client's arguments.
rows=(
    "reader|shipped|1|capability-client: Remove was refused: access denied; on the system bus only root and the members of the registry's writers group (capability-writers unless the registry was started with --writers-group) may change the registry|remove camera"
    "reader|open|1|capability-client: Set was refused: uid $reader_uid may not change the registry: only root and the group ${user_prefix}writers may|set camera {}"
    "reader|shipped|0||get camera"
    "writer|shipped|0||set camera {\"name\":\"camera\",\"state\":1}"
)
for row in "${rows[@]}"; do
    IFS='|' read -r who bus expected line arguments <<<"$row"
    read -r -a arguments <<<"$arguments"
    address_var=address_$bus
    run as "$who" env DBUS_SYSTEM_BUS_ADDRESS="${!address_var}" "$work/bin/capability-client" --system \
        "${arguments[@]}"
    what="capability-client --system ${arguments[*]} as $who on the $bus bus"
    expect_eq "$code" "$expected" "$what: exit code (stderr: $err)"
    [ -z "$line" ] || expect_eq "$err" "$line" "$what"
done

kill -0 "$shipped_pid" 2>/dev/null || fail "the registry on the shipped policy's bus died"
finish
