# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# Sourced by the checks of the installed system service under a booted
# systemd: tests/system/in-container.sh and debian/tests/system-service.
# Every check says what it found; finish counts them in the last line.
#
# The checks are shell texts, run by check() and wait_for() when they are due.
# shellcheck disable=SC2016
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
# finish WHAT: the count, and the exit status of the whole.
finish() {
    printf '\n%s: %d passed, %d failed\n' "$1" "$passed" "$failed"
    [ "$failed" = 0 ]
}

dbus() {
    busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "$@"
}
has_owner() { [ "$(dbus NameHasOwner s "$name")" = "b true" ]; }
activatable() { dbus ListActivatableNames | grep -q "\"$name\""; }
unit_prop() { systemctl show -P "$1" "$unit"; }
empty_map() { grep -q '"value" *: *{ *}' <<<"$1" && ! grep -q '"name"' <<<"$1"; }
as() {
    local user=$1
    shift
    runuser -u "$user" -- "$@"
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
# cursor: where in the journal to read what comes next from, with
# journalctl --cursor: a mark of our own, which no filter below matches.
# (--after-cursor, given a filter, drops the first entry that matches it.)
cursor() {
    local mark found
    mark="mark $(date +%s%N)"
    logger -t capability-system-test "$mark"
    wait_for 5 'found=$(journalctl -q -o export -t capability-system-test MESSAGE="$mark" |
        sed -n "s/^__CURSOR=//p") && [ -n "$found" ]' || return 1
    echo "$found"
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
