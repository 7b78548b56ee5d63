# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# Throwaway users and groups for the demo's tests, sourced after lib.sh. Their
# names carry the test's pid, so that tests running at once never share one;
# all of them are removed when the test ends, however it ends.
user_prefix=${CAPABILITY_TEST_USER_PREFIX:-regacc}_$$_
throwaway_users=()
throwaway_groups=()
# Outside $work, which is gone by the time the users are removed.
user_err=$(mktemp "${TMPDIR:-/tmp}/capability-demo-users.XXXXXX")

# The users, their groups and the lock retries are the Python tests' own
# (tests/common/registryrig.py); these functions call it.
users_rig() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../common/registryrig.py" "$@"; }

# retry COMMAND...: useradd and friends give up when another process holds
# the lock on /etc/passwd, as tests running at once may. COMMAND's stderr is
# in $user_err.
retry() {
    users_rig retry "$@" 2>"$user_err"
}

# Warns of each user or group that cannot be removed.
remove_throwaway() {
    users_rig remove "${throwaway_users[@]}" -- "${throwaway_groups[@]}" || true
}
# After cleanup, which stops every process that runs as one of them; a
# signal ends the test through the same path.
trap 'cleanup; remove_throwaway; rm -f "$user_err"' EXIT
trap 'exit 143' TERM INT HUP

# A test killed outright (a ctest timeout) leaves its users behind; they go
# with the next run, once the process whose pid they carry is gone.
users_rig remove-stale "${CAPABILITY_TEST_USER_PREFIX:-regacc}" || true

# throwaway_group NAME: creates the group $user_prefix$NAME.
throwaway_group() {
    local name=$user_prefix$1
    throwaway_groups+=("$name")
    users_rig create-group "$name" || exit 1
}

# throwaway_user NAME [GROUP...]: creates the system user $user_prefix$NAME,
# with a group of its own and in the throwaway groups named.
throwaway_user() {
    local name=$user_prefix$1 groups=() group
    shift
    for group in "$@"; do groups+=("$user_prefix$group"); done
    throwaway_users+=("$name")
    throwaway_groups+=("$name")
    users_rig create-user "$name" "${groups[@]}" || exit 1
}

# as NAME COMMAND...: runs COMMAND as the throwaway user NAME, with its
# groups; root stays root. A command line that starts with "${as_cmd[@]}"
# after as_user NAME does the same, and can be put in the background or
# under timeout.
as_user() {
    as_cmd=()
    [ "$1" = root ] || as_cmd=(setpriv --reuid="$user_prefix$1" --regid="$user_prefix$1" --init-groups --)
}
as() {
    as_user "$1"
    shift
    "${as_cmd[@]}" "$@"
}

# registry_copy: the registry and the libraries it was built with, copied
# where any user may run them: the build tree may lie under a home that others
# cannot enter. Prints the copy's path; LD_LIBRARY_PATH must name its directory.
registry_copy() {
    users_rig copy-registry "$REGISTRY" "$work/bin"
}
