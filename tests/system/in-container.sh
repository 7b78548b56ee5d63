#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# Run by tests/system/boot.sh inside a booted container, as a unit of the
# container's systemd, with this release's packages and source package in
# $1 and 1.2.0's packages in $2: upgrades 1.2.0's packages to these, installs
# the client alone, installs, removes, purges and installs the packages
# again and upgrades them in place, and then runs the packages' own tests
# (debian/tests) with autopkgtest, the container as the testbed. Every check
# says what it found; the last line counts them. The unit's exit status
# stops the container with this script's.
#
# shellcheck disable=SC2016
set -uo pipefail
export LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive
debs=${1:?usage: in-container.sh DIRECTORY_WITH_THE_DEBS DIRECTORY_WITH_1.2.0S_DEBS}
old_debs=${2:?usage: in-container.sh DIRECTORY_WITH_THE_DEBS DIRECTORY_WITH_1.2.0S_DEBS}
# shellcheck source=tests/system/checks.sh
. "$(dirname "$0")/checks.sh"
camera='{"name":"camera","state":2}'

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
# apt_install DEB...: the packages, with apt, as an operator installs them.
apt_install() {
    apt-get install -y -q --no-install-recommends "$@" >/tmp/apt.log 2>&1 ||
        {
            tail -n 30 /tmp/apt.log
            return 1
        }
}
apt_purge() {
    apt-get purge -y -q "$@" >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; false; }
}
install_packages() {
    apt_install "$debs"/libcapability1_*.deb "$debs"/capability-client_*.deb \
        "$debs"/capability-registry_*.deb
}

step "the container"
echo "systemd $(systemctl --version | sed -n '1s/^systemd //p'), PID 1: $(cat /proc/1/comm)"
check "systemd is PID 1" '[ "$(cat /proc/1/comm)" = systemd ]'
check "the system bus runs" 'systemctl -q is-active dbus.service'

step "an upgrade from 1.2.0, whose capability-registry held the client"
check "apt-get install of 1.2.0's libcapability1 and capability-registry" \
    'apt_install "$old_debs"/libcapability1_*.deb "$old_debs"/capability-registry_*.deb'
check "1.2.0's registry holds the client" \
    '[ "$(dpkg-query -S /usr/bin/capability-client 2>/dev/null)" = "capability-registry: /usr/bin/capability-client" ]'
check "1.2.0's client sets camera" 'capability-client --system set camera "$camera"'
old_pid=$(unit_prop MainPID)
check "apt-get install of this release's libcapability1, capability-client and capability-registry" \
    install_packages
check "the packages are this release's ($(dpkg-query -W -f '${Version} ' libcapability1 capability-client capability-registry))" \
    '[ "$(dpkg-query -W -f "\${Version}\n" libcapability1 capability-client capability-registry | sort -u)" = \
        "$(dpkg-deb -f "$debs"/capability-registry_*.deb Version)" ]'
check "capability-client now holds the client" \
    '[ "$(dpkg-query -S /usr/bin/capability-client 2>/dev/null)" = "capability-client: /usr/bin/capability-client" ]'
new_pid=$(unit_prop MainPID)
got=$(capability-client --system get camera 2>&1)
check "the upgrade restarted the registry (pid $old_pid, now $new_pid), which kept its state (got: $got)" \
    '[ "$new_pid" != "$old_pid" ] && grep -q "\"name\" : \"camera\", \"state\" : 2" <<<"$got"'
check "apt-get purge of all three" 'apt_purge capability-registry capability-client libcapability1'
check "purge removed $state_dir" '[ ! -e "$state_dir" ]'

step "the client alone"
check "apt-get install of libcapability1 and capability-client alone" \
    'apt_install "$debs"/libcapability1_*.deb "$debs"/capability-client_*.deb'
check "capability-registry is not installed" \
    '! dpkg-query -W -f "\${Status}\n" capability-registry 2>/dev/null | grep -q "ok installed"'
out=$(capability-client --version 2>&1)
check "capability-client --version runs ($out)" '[[ $out == "capability-client "[0-9]* ]]'
out=$(capability-client --system list 2>&1)
rc=$?
check "without a registry, --system list says so with exit code 6 (exit $rc: $out)" '[ "$rc" = 6 ]'

step "install"
since=$(cursor)
check "apt-get install of libcapability1, capability-client and capability-registry" install_packages
no_bus_warnings "$since" "install"
check "the user capability-registry is a system user" \
    '[ "$(id -u capability-registry 2>/dev/null || echo 65535)" -lt 1000 ]'
check "the group capability-writers exists" 'getent group capability-writers >/dev/null'
check "installing started nothing" '[ "$(unit_prop ActiveState)" = inactive ]'
check "the bus can activate $name" activatable
useradd --no-create-home --groups capability-writers writer
check "a writer sets camera, and the bus starts the registry for it" \
    'as writer capability-client --system set camera "$camera"'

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
list=$(capability-client --system list 2>&1)
check "the new registry starts empty (got: $list)" 'empty_map "$list"'
check "a writer sets camera" 'as writer capability-client --system set camera "$camera"'
got=$(capability-client --system get camera 2>&1)
check "it gets it back (got: $got)" 'grep -q "\"name\" : \"camera\", \"state\" : 2" <<<"$got"'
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
got=$(capability-client --system get camera 2>&1)
check "it restarted the registry (pid $old_pid, now $new_pid), which kept its state (got: $got)" \
    '[ "$new_pid" != 0 ] && [ "$new_pid" != "$old_pid" ] && [ "$(unit_prop ActiveState)" = active ] &&
        grep -q "\"name\" : \"camera\", \"state\" : 2" <<<"$got"'
check "apt-get purge at the end" 'apt_purge capability-registry capability-client libcapability1'
left=$(registry_processes)
check "no registry process is left${left:+ (left: $left)}" '[ -z "$left" ]'

userdel writer

step "the packages' own tests (debian/tests), with autopkgtest in this container"
# The container is the testbed, with systemd as PID 1 and a real system bus:
# the null runner, as root, offers the tests what they need. The packages
# come from this release's files; whatever the tests need besides was
# installed before the container was booted, without a network.
# Its log, its summary and the tests' output stay beside this script, where
# the host finds them (autopkgtest/log, summary, and one directory a test).
out=$(dirname "$0")/autopkgtest
dsc=("$debs"/libcapability_*.dsc)
status=0
rm -rf "$out"
mkdir -p "$out"
autopkgtest --output-dir "$out/output" --summary-file "$out/summary" \
    "${dsc[0]}" "$debs"/*.deb -- null >"$out/log" 2>&1 || status=$?
check "autopkgtest exit status $status" '[ "$status" = 0 ]'
while read -r test result _; do
    check "autopkgtest: $test $result" '[ "$result" = PASS ]'
done <"$out/summary"
if [ "$status" != 0 ]; then
    tail -n 80 "$out/log"
fi
check "autopkgtest ran all of the packages' tests" \
    '(for test in consumer-qt5 consumer-qt6 activation system-service; do
        grep -q -E "^$test +PASS" "$out/summary" || exit 1
    done)'

finish container
