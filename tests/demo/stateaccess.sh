#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# capability-registry's state directory is its own: created 0700 with files
# 0600 whatever the umask, refused when another uid owns it or others may
# write it, closed when others may read it, and never a path to somewhere
# else: links are not followed and no setuid or setgid bit is copied. A
# directory removed or replaced under a running registry makes every change
# fail with the reason, so that a second registry on the new directory cannot
# be overwritten. Each row is a way in which this went wrong once.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/users.sh"

[ "$(id -u)" -eq 0 ] || { echo "FAIL: this test needs root, to create a user and act as it" >&2; exit 1; }
command -v setpriv >/dev/null || { echo "FAIL: setpriv is missing (Debian package util-linux)" >&2; exit 1; }

start_bus
throwaway_user other
other=${user_prefix}other
chmod 0711 "$work"
ENTRY='{"type":"Capabilitymap", "value":{"old":{ "name" : "old", "state" : 1 }}}'
passwd_before=$(stat -c '%a %s %Y %i' /usr/bin/passwd)

# umask_prefix MASK: the registry started under that umask.
umask_prefix() { registry_prefix=("$BASH" -c 'umask "$0"; exec "$@"' "$1"); }

# modes PATH...: "MODE OWNER" of each, on one line.
modes() { stat -c '%a %U' "$@" | tr '\n' ' ' | sed 's/ $//'; }

# other_cannot COMMAND...: the throwaway user fails to run COMMAND.
other_cannot() { ! as other "$@" 2>/dev/null; }

echo "== at the start"
# Each row: a label, the umask, how to prepare DIR (before the registry
# creates it), "serves" or the exit code with the message, and a check run
# once the registry has served a Set and stopped, or exited.
rows=(
    "created-under-umask-000|000|:|serves|
        expect_eq \"\$(modes DIR DIR/state.json)\" '700 root 600 root' modes; [ ! -e DIR/lock ] || fail 'a lock file'"
    "others-may-read-as-an-older-registry-left-it|022|mkdir -m 0755 DIR; echo \"\$ENTRY\" >DIR/state.json; chmod 0644 DIR/state.json; touch DIR/lock|serves|
        expect_eq \"\$(modes DIR)\" '700 root' 'the directory'
        other_cannot cat DIR/state.json || fail 'another user reads the state'
        other_cannot flock -n -s DIR true || fail 'another user locks the directory'
        other_cannot flock -n -s DIR/lock true || fail 'another user locks DIR/lock'"
    "group-may-write|022|mkdir -m 0770 DIR|5 the state directory DIR may be written by its group or by others (mode 0770); not using it|"
    "others-may-write-sticky|022|mkdir -m 1777 DIR|5 may be written by its group or by others (mode 01777)|"
    "owned-by-another-user|022|mkdir -m 0700 DIR; chown \"\$other\" DIR|5 the state directory DIR belongs to uid $(id -u "$other"), not to uid 0 that runs the registry|"
    "lock-a-link-elsewhere|000|mkdir -m 0700 DIR; ln -s \"\$work/planted\" DIR/lock|serves|
        [ ! -e \"\$work/planted\" ] || fail 'the registry created the link target'"
    "state-file-a-link-to-a-setuid-file|000|mkdir -m 0700 DIR; ln -s /usr/bin/passwd DIR/state.json|5 the state file DIR/state.json is a symbolic link, which the registry does not follow|
        [ -L DIR/state.json ] || fail 'the link is gone'"
    "state-file-setuid|000|mkdir -m 0700 DIR; echo \"\$ENTRY\" >DIR/state.json; chmod 6755 DIR/state.json|serves|
        expect_eq \"\$(modes DIR/state.json)\" '755 root' 'the new state file'"
    "state-file-a-fifo|022|mkdir -m 0700 DIR; mkfifo DIR/state.json|5 the state file DIR/state.json is not a regular file|"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label mask prepare expected check <<<"${row//$'\n'/;}"
    check=${check#"${check%%[![:space:];]*}"}
    dir=$work/$label
    (eval "${prepare//DIR/\$dir}") || fail "$label: cannot prepare: $prepare"
    umask_prefix "$mask"
    if [ "$expected" = serves ]; then
        start_registry "$dir"
        client 0 set camera '{"name":"camera","state":2}'
        stop_registry TERM
    else
        run timeout 10 "${registry_prefix[@]}" "$REGISTRY" --state-dir "$dir"
        expect_eq "$code" "${expected%% *}" "$label: exit code"
        expected=${expected#* }
        expect_contains "$err" "${expected//DIR/$dir}" "$label: message"
    fi
    eval "${check//DIR/\$dir}"
done
registry_prefix=()

echo "== while it runs"
# Each row: a label, what is done to DIR under the running registry, and the
# outcome of the next Set: "ok" or the message of its WriteFailed.
rows=(
    "state-file-replaced-by-a-link|rm DIR/state.json; ln -s /usr/bin/passwd DIR/state.json|ok"
    "directory-removed|rm -rf DIR|the state directory DIR was removed while the registry ran"
    "directory-replaced|rm -rf DIR; mkdir -m 0700 DIR|the state directory DIR was replaced by another directory while the registry ran"
)
for row in "${rows[@]}"; do
    IFS='|' read -r label change outcome <<<"$row"
    dir=$work/$label
    start_registry "$dir"
    client 0 set camera '{"name":"camera","state":2}'
    eval "${change//DIR/\$dir}"
    if [ "$outcome" = ok ]; then
        client 0 set mic '{"name":"mic","state":1}'
        expect_eq "$(modes "$dir/state.json")" "600 root" "$label: the state file"
        [ -f "$dir/state.json" ] && [ ! -L "$dir/state.json" ] || fail "$label: the state file is not a file"
    else
        client 1 set mic '{"name":"mic","state":1}'
        expect_contains "$err" "org.example.CapabilityRegistry.Error.WriteFailed" "$label"
        expect_contains "$err" "${outcome//DIR/$dir}" "$label"
        client 1 remove camera
        expect_contains "$err" "${outcome//DIR/$dir}" "$label: Remove"
        client 0 list
        expect_eq "$out" '{"type":"Capabilitymap", "value":{"camera":{ "name" : "camera", "state" : 2 }}}' \
            "$label: the registry after the refused changes"
    fi
    first=$registry_pid
    if [ "$label" = directory-replaced ]; then
        # A second registry, on a bus of its own, takes the new directory;
        # the first one can no longer overwrite what it saves.
        saved=$DBUS_SESSION_BUS_ADDRESS
        background_pids+=("$bus_pid")
        start_bus
        start_registry "$dir"
        client 0 set second '{"name":"second","state":0}'
        DBUS_SESSION_BUS_ADDRESS=$saved client 1 set camera '{"name":"camera","state":1}'
        expect_eq "$(cat "$dir/state.json")" '{"type":"Capabilitymap", "value":{"second":{ "name" : "second", "state" : 0 }}}' \
            "$label: the new directory's state"
        stop_registry TERM
        DBUS_SESSION_BUS_ADDRESS=$saved
        registry_pid=$first
    fi
    stop_registry TERM
done
expect_eq "$(stat -c '%a %s %Y %i' /usr/bin/passwd)" "$passwd_before" "/usr/bin/passwd"

finish
