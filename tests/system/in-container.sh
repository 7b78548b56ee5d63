#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# Run by tests/system/boot.sh inside a booted container, as a unit of the
# container's systemd, with the packages in $1: installs them, uses the
# system registry as an operator and its users would, removes, purges and
# installs them again and upgrades them in place. Every check says what it
# found; the last line counts them. The unit's exit status stops the
# container with this script's.
#
# The checks are shell texts, run by check() and wait_for() when they are due.
# shellcheck disable=SC2016
set -uo pipefail
export LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive
debs=${1:?usage: in-container.sh DIRECTORY_WITH_THE_DEBS}
name=org.example.CapabilityRegistry
unit=capability-registry.service
state_dir=/var/lib/capability-registry
passed=0
failed=0

pass() {
    echo "ok: $*"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
step() { printf '\n== %s\n' "$*"; }
# check DESCRIPTION SHELL-TEXT: passes when the text, run here, succeeds.
check() {
    if eval "$2"; then pass "$1"; else fail "$1"; fi
}

dbus() {
    busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "$@"
}
has_owner() { [ "$(dbus NameHasOwner s "$name")" = "b true" ]; }
activatable() { dbus ListActivatableNames | grep -q "\"$name\""; }
unit_prop() { systemctl show -P "$1" "$unit"; }
empty_map() { grep -q '"value" *: *{ *}' <<<"$1" && ! grep -q '"name"' <<<"$1"; }
# cursor: where in the journal to read what comes next from, with
# journalctl --cursor: a mark of our own, which no filter below matches.
# (--after-cursor, given a filter, drops the first entry that matches it.)
cursor() {
    local mark found
    mark="mark $(date +%s%N)"
    logger -t capability-boot-test "$mark"
    wait_for 5 'found=$(journalctl -q -o export -t capability-boot-test MESSAGE="$mark" |
        sed -n "s/^__CURSOR=//p") && [ -n "$found" ]' || return 1
    echo "$found"
}
as() {
    local user=$1
    shift
    runuser -u "$user" -- "$@"
}
# The processes that run the registry's binary, even a deleted one.
registry_processes() {
    local exe pid
    for exe in /proc/[0-9]*/exe; do
        pid=${exe#/proc/}
        pid=${pid%/exe}
        case "$(readlink "$exe" 2>/dev/null)" in
        /usr/bin/capability-registry | "/usr/bin/capability-registry (deleted)") echo "$pid" ;;
        esac
    done
}
# wait_for SECONDS SHELL-TEXT
wait_for() {
    local tenths=$(($1 * 10))
    while ! eval "$2"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}
# The bus reloads its configuration when a file in its directories changes,
# a moment after dpkg has put it there.
reloaded_since() {
    journalctl --cursor "$1" -u dbus.service -o cat -q | grep -q 'Reloaded configuration'
}
# no_bus_warnings CURSOR WHAT: nothing from the bus at warning or above, and
# no name in a policy that it does not know.
no_bus_warnings() {
    local since=$1 what=$2 warnings
    wait_for 10 'reloaded_since "$since"' || fail "$what: the bus did not reload its configuration"
    warnings=$(journalctl --cursor "$since" -u dbus.service -o cat -q -p warning
        journalctl --cursor "$since" -u dbus.service -o cat -q | grep -i 'unknown')
    if [ -z "$warnings" ]; then
        pass "$what: the bus logged no warning"
    else
        fail "$what: the bus logged:"
        printf '%s\n' "$warnings" | sort -u | sed 's/^/    /'
    fi
}
install_packages() {
    apt-get install -y -q --no-install-recommends \
        "$debs"/libcapability1_*.deb "$debs"/capability-registry_*.deb >/tmp/apt.log 2>&1 ||
        {
            tail -n 30 /tmp/apt.log
            return 1
        }
}

step "the container"
echo "systemd $(systemctl --version | sed -n '1s/^systemd //p'), PID 1: $(cat /proc/1/comm)"
check "systemd is PID 1" '[ "$(cat /proc/1/comm)" = systemd ]'
check "the system bus runs" 'systemctl -q is-active dbus.service'

step "install"
since=$(cursor)
check "apt-get install of libcapability1 and capability-registry" install_packages
no_bus_warnings "$since" "install"
check "the user capability-registry is a system user" \
    '[ "$(id -u capability-registry 2>/dev/null || echo 65535)" -lt 1000 ]'
check "the group capability-writers exists" 'getent group capability-writers >/dev/null'
check "installing started nothing" '[ "$(unit_prop ActiveState)" = inactive ]'
check "the bus can activate $name" activatable
registry_uid=$(id -u capability-registry)

step "activation through systemd"
since=$(cursor)
list=$(capability-client --system list 2>&1)
check "the first call, a list, starts the registry and gets an empty map (got: $list)" \
    'empty_map "$list"'
check "the unit is active" '[ "$(unit_prop ActiveState)" = active ]'
main_pid=$(unit_prop MainPID)
bus_pid=$(dbus GetConnectionUnixProcessID s "$name" | sed -n 's/^u //p')
check "the name's owner (pid $bus_pid) is the unit's main process ($main_pid)" \
    '[ -n "$bus_pid" ] && [ "$bus_pid" = "$main_pid" ]'
check "the bus activated it through systemd" \
    'journalctl --cursor "$since" -u dbus.service -o cat -q |
        grep -q "Activating via systemd: service name=.$name. unit=.$unit."'
check "the name's owner runs as capability-registry (uid $registry_uid)" \
    '[ "$(dbus GetConnectionUnixUser s "$name")" = "u $registry_uid" ]'
check "its process runs as that uid with no capabilities" \
    '[ "$(stat -c %u "/proc/$main_pid")" = "$registry_uid" ] &&
        grep -q "^CapEff:[[:space:]]*0*$" "/proc/$main_pid/status"'
exposure=$(systemd-analyze security "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
check "systemd-analyze security: exposure ${exposure:-unknown}, at most 1.0" \
    'awk -v e="$exposure" "BEGIN { exit !(e != \"\" && e <= 1.0) }"'

step "a writer and a reader"
useradd --no-create-home --groups capability-writers writer
useradd --no-create-home reader
camera='{"name":"camera","state":2}'
check "the writer sets camera" 'as writer capability-client --system set camera "$camera"'
check "the writer sets microphone" \
    'as writer capability-client --system set microphone "{\"name\":\"microphone\",\"state\":1}"'
check "the writer removes microphone" 'as writer capability-client --system remove microphone'
got=$(as reader capability-client --system get camera 2>&1)
check "the reader gets camera (got: $got)" 'grep -q "\"name\" : \"camera\", \"state\" : 2" <<<"$got"'
out=$(as reader capability-client --system set camera '{"name":"camera","state":0}' 2>&1)
rc=$?
check "the reader may not set (exit $rc: $out)" '[ "$rc" = 1 ]'
out=$(as reader capability-client --system remove camera 2>&1)
rc=$?
check "the reader may not remove (exit $rc: $out)" '[ "$rc" = 1 ]'
out=$(as capability-registry capability-client --system set camera "$camera" 2>&1)
rc=$?
check "the registry's own user may not set (exit $rc: $out)" '[ "$rc" = 1 ]'
got=$(as reader capability-client --system list 2>&1)
check "the reader lists camera alone, as the writer left it (got: $got)" \
    'grep -q "\"state\" : 2" <<<"$got" && grep -q camera <<<"$got" && ! grep -q microphone <<<"$got"'
check "the state is in $state_dir/state.json, 0600 in a 0700 directory, the registry's" \
    '[ "$(stat -c "%a %U" "$state_dir")" = "700 capability-registry" ] &&
        [ "$(stat -c "%a %U" "$state_dir/state.json")" = "600 capability-registry" ] &&
        grep -q camera "$state_dir/state.json"'

step "another writers group, as the policy's comment and README.Debian tell"
groupadd ops
useradd --no-create-home --groups ops opsmember
cat >/etc/dbus-1/system.d/org.example.CapabilityRegistry-ops.conf <<'POLICY'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy group="ops">
    <allow send_destination="org.example.CapabilityRegistry"
           send_interface="org.example.CapabilityRegistry" send_member="Set"/>
    <allow send_destination="org.example.CapabilityRegistry"
           send_interface="org.example.CapabilityRegistry" send_member="Remove"/>
  </policy>
  <policy group="capability-writers">
    <deny send_destination="org.example.CapabilityRegistry"
          send_interface="org.example.CapabilityRegistry" send_member="Set"/>
    <deny send_destination="org.example.CapabilityRegistry"
          send_interface="org.example.CapabilityRegistry" send_member="Remove"/>
  </policy>
</busconfig>
POLICY
mkdir -p "/etc/systemd/system/$unit.d"
printf '[Service]\nExecStart=\nExecStart=/usr/bin/capability-registry --system --writers-group=ops\n' \
    >"/etc/systemd/system/$unit.d/ops.conf"
systemctl daemon-reload
systemctl restart "$unit"
dbus ReloadConfig >/dev/null
check "a member of ops sets camera" \
    'as opsmember capability-client --system set camera "{\"name\":\"camera\",\"state\":1}"'
out=$(as writer capability-client --system set camera "$camera" 2>&1)
rc=$?
check "a member of capability-writers no longer may (exit $rc: $out)" '[ "$rc" = 1 ]'
# The bus's refusal, not the registry's, in its own words (which busctl
# does not show).
out=$(as writer dbus-send --system --print-reply --dest="$name" /registry "$name.Remove" string:camera 2>&1)
check "the bus itself refuses them ($out)" 'grep -q "Rejected send message" <<<"$out"'
rm -r /etc/dbus-1/system.d/org.example.CapabilityRegistry-ops.conf "/etc/systemd/system/$unit.d"
systemctl daemon-reload
systemctl restart "$unit"
dbus ReloadConfig >/dev/null
check "without them, the writer sets camera again" \
    'as writer capability-client --system set camera "$camera"'

step "an error reaches the journal at warning level"
since=$(cursor)
chmod 0500 "$state_dir"
out=$(as writer capability-client --system set door '{"name":"door","state":1}' 2>&1)
rc=$?
chmod 0700 "$state_dir"
check "a set that cannot be saved is refused (exit $rc: $out)" '[ "$rc" = 1 ]'
warnings=$(journalctl --cursor "$since" -u "$unit" -p warning -o cat -q)
check "journalctl -p warning -u $unit shows it (got: ${warnings:-nothing})" \
    'grep -q "cannot write the state file" <<<"$warnings"'
check "with the directory writable again, the set goes through" \
    'as writer capability-client --system set door "{\"name\":\"door\",\"state\":1}"'

step "the bus goes away"
# ended_well WHAT CURSOR: the registry has stopped and its unit ended
# inactive with the result "success". systemd unloads an inactive unit that
# nothing refers to, and its result and exit status with it, so systemd's own
# lines in the journal tell: "Deactivated successfully" for a success,
# "Failed with result" for anything else, and "Main process exited" with the
# status when it was not 0 (3, the bus lost, is a success for this unit).
# Other lines of systemd's are no verdict on the unit: in a machine without
# cgroup controllers it logs "Failed to kill control group" and still ends
# the unit as a success.
ended_well() {
    local what=$1 since=$2 log status
    wait_for 10 '[ "$(unit_prop ActiveState)" = inactive ]' || true
    log=$(journalctl --cursor "$since" -u "$unit" -o cat -q)
    status=$(sed -n 's/.*Main process exited, code=[a-z]*, status=\([^ ,]*\).*/\1/p' <<<"$log" | tail -n 1)
    check "$what: the unit ends inactive with success, exit status ${status:-0} ($(unit_prop ActiveState); its journal: $(tr '\n' ' ' <<<"$log"))" \
        'grep -q "Deactivated successfully" <<<"$log" && ! grep -q "Failed with result" <<<"$log" &&
            case ${status:-0} in 0 | 3 | 3/*) true ;; *) false ;; esac'
}
# A restart: the registry sees its bus go and exits with code 3, unless
# systemd, which stops a Type=dbus service whose name is gone, stops it
# first.
since=$(cursor)
systemctl restart dbus.service
ended_well "dbus.service restarted" "$since"
got=$(as reader capability-client --system get door 2>&1)
check "the next call starts it again, with its state (got: $got)" \
    'grep -q "\"name\" : \"door\"" <<<"$got" && [ "$(unit_prop ActiveState)" = active ]'
# The bus daemon killed: systemd loses the bus too, and only the registry
# sees it go, with code 3. The next call brings the bus back through its
# socket.
since=$(cursor)
systemctl kill --signal=SIGKILL dbus.service
ended_well "the bus daemon killed" "$since"
# Its own words reach the journal through a stream, which may come later.
check "the registry saw the bus go (code 3)" \
    'wait_for 10 "journalctl --cursor \"\$since\" -u \"\$unit\" -o cat -q |
        grep -q \"connection to the bus was lost\""'
got=$(as reader capability-client --system get door 2>&1)
check "the next call starts the bus and the registry again (got: $got)" \
    'grep -q "\"name\" : \"door\"" <<<"$got" && [ "$(unit_prop ActiveState)" = active ]'
check "the writer sets camera" 'as writer capability-client --system set camera "$camera"'

step "apt remove"
check "the registry runs before the removal" has_owner
check "apt-get remove capability-registry" \
    'apt-get remove -y -q capability-registry >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; false; }'
check "the unit is stopped ($(unit_prop ActiveState), $(unit_prop LoadState))" \
    '[ "$(unit_prop ActiveState)" = inactive ]'
left=$(registry_processes)
check "no registry process is left${left:+ (left: $left)}" '[ -z "$left" ]'
check "the name has no owner" '! has_owner'
wait_for 10 '! activatable' || true
check "the bus no longer activates the name" '! activatable'
out=$(busctl --system call "$name" /registry "$name" GetAll 2>&1)
rc=$?
check "a call to the name fails (exit $rc: $out)" '[ "$rc" != 0 ]'
check "removal keeps the state" '[ -s "$state_dir/state.json" ]'

step "apt purge"
check "apt-get purge capability-registry" \
    'apt-get purge -y -q capability-registry >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; false; }'
check "purge removed $state_dir" '[ ! -e "$state_dir" ]'

step "install again"
since=$(cursor)
check "apt-get install again" install_packages
no_bus_warnings "$since" "reinstall"
list=$(as reader capability-client --system list 2>&1)
check "the new registry starts empty (got: $list)" 'empty_map "$list"'
check "the writer sets camera" 'as writer capability-client --system set camera "$camera"'
got=$(as reader capability-client --system get camera 2>&1)
check "the reader gets it (got: $got)" 'grep -q "\"name\" : \"camera\", \"state\" : 2" <<<"$got"'
check "the unit is active, as capability-registry" \
    '[ "$(unit_prop ActiveState)" = active ] &&
        [ "$(dbus GetConnectionUnixUser s "$name")" = "u $(id -u capability-registry)" ]'
# An upgrade, as dpkg sees it: the running registry is restarted on the new
# binary, with its state.
old_pid=$(unit_prop MainPID)
check "apt-get install --reinstall, while it runs" \
    'apt-get install -y -q --reinstall --no-install-recommends "$debs"/capability-registry_*.deb >/tmp/apt.log 2>&1 ||
        { tail -n 30 /tmp/apt.log; false; }'
new_pid=$(unit_prop MainPID)
got=$(as reader capability-client --system get camera 2>&1)
check "it restarted the registry (pid $old_pid, now $new_pid), which kept its state (got: $got)" \
    '[ "$new_pid" != 0 ] && [ "$new_pid" != "$old_pid" ] && [ "$(unit_prop ActiveState)" = active ] &&
        grep -q "\"name\" : \"camera\", \"state\" : 2" <<<"$got"'
check "apt-get purge at the end" \
    'apt-get purge -y -q capability-registry libcapability1 >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; false; }'
left=$(registry_processes)
check "no registry process is left${left:+ (left: $left)}" '[ -z "$left" ]'

printf '\ncontainer: %d passed, %d failed\n' "$passed" "$failed"
[ "$failed" = 0 ]
