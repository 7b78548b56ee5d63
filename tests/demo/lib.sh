# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# Shared by the demo's end-to-end tests: sourced as  . lib.sh REGISTRY CLIENT
# Every test gets a dbus-daemon of its own and stops everything it started.
set -euo pipefail

REGISTRY=${1:?usage: TEST REGISTRY CLIENT}
CLIENT=${2:?usage: TEST REGISTRY CLIENT}
# The bus name, from the header that the registry and the client take it from.
SERVICE=$(sed -n 's/^const char serviceName\[\] = "\(.*\)";$/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../../common/registrynames.h")
[ -n "$SERVICE" ] || { echo "FAIL: no serviceName in common/registrynames.h" >&2; exit 1; }
export LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/capability-demo-test.XXXXXX")
bus_pid=
registry_pid=
background_pids=()
mounts=()
failures=0
# Put before the registry's command line by start_registry, e.g. (strace -f -o FILE).
registry_prefix=()

cleanup() {
    local pid mount
    for pid in "${background_pids[@]}" $registry_pid $bus_pid; do
        kill -9 "$pid" 2>/dev/null || true
    done
    for pid in "${background_pids[@]}" $registry_pid; do
        wait "$pid" 2>/dev/null || true
    done
    for mount in "${mounts[@]}"; do
        umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        if [ -s "$work/registry.log" ]; then
            echo "--- registry stderr:" >&2
            cat "$work/registry.log" >&2
        fi
        exit 1
    fi
    echo "all checks passed"
}

start_bus() {
    if ! dbus-daemon --session --fork --nosyslog --print-address=3 --print-pid=4 \
        3>"$work/bus.address" 4>"$work/bus.pid"; then
        echo "FAIL: cannot start a private dbus-daemon; these tests need one" >&2
        exit 1
    fi
    bus_pid=$(cat "$work/bus.pid")
    DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.address")
    export DBUS_SESSION_BUS_ADDRESS
}

# mount_tmpfs DIR SIZE [OPTIONS]: a real small file system, gone at the end.
# A test that needs one fails when it cannot have it. Its root is 0700, as
# the registry takes no state directory that others may write.
mount_tmpfs() {
    mkdir -p "$1"
    if ! mount -t tmpfs -o "size=$2,mode=0700${3:+,$3}" tmpfs "$1" 2>"$work/mount.err"; then
        echo "FAIL: cannot mount a tmpfs of $2 at $1 (this test needs root): $(cat "$work/mount.err")" >&2
        exit 1
    fi
    mounts+=("$1")
}

name_has_owner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$SERVICE" 2>/dev/null | grep -q true
}

name_is_free() {
    ! name_has_owner
}

# wait_until SECONDS COMMAND...: polls every 50 ms, false on timeout.
wait_until() {
    local limit=$(($1 * 20))
    shift
    local i
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# start_registry STATE_DIR [OPTIONS...]: starts the service and waits (10 s at
# most) for its name.
start_registry() {
    "${registry_prefix[@]}" "$REGISTRY" --state-dir "$@" 2>>"$work/registry.log" &
    registry_pid=$!
    if ! wait_until 10 name_has_owner; then
        echo "FAIL: capability-registry did not take $SERVICE within 10 s" >&2
        cat "$work/registry.log" >&2
        exit 1
    fi
}

# stop_registry [SIGNAL]: stops it and checks its exit code (0 after TERM or INT).
stop_registry() {
    local signal=${1:-TERM} code=0
    kill "-$signal" "$registry_pid"
    wait "$registry_pid" || code=$?
    case $signal in
    TERM | INT) [ "$code" -eq 0 ] || fail "registry exited with $code after SIG$signal" ;;
    esac
    registry_pid=
    wait_until 5 name_is_free || fail "the registry's name outlived the registry"
}

# run CMD...: runs CMD, sets $code, $out and $err.
run() {
    code=0
    "$@" >"$work/out" 2>"$work/err" || code=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# client EXPECTED-CODE ARGS...: runs the client, checks its exit code.
client() {
    local expected=$1
    shift
    run "$CLIENT" "$@"
    [ "$code" -eq "$expected" ] ||
        fail "capability-client $* exited with $code, expected $expected (stderr: $err)"
}

expect_eq() {
    [ "$1" == "$2" ] || fail "$3: got [$1], expected [$2]"
}

expect_contains() {
    [[ $1 == *"$2"* ]] || fail "$3: [${1:0:400}] does not contain [$2]"
}
