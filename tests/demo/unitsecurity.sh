#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# The registry's systemd units keep their hardening: systemd-analyze's
# exposure of the system unit at most 2.0, and of the user unit, which gets
# only what a user manager can apply without user namespaces, at most 6.0.
#   unitsecurity.sh UNIT-SOURCE-DIR
set -euo pipefail
source_dir=${1:?usage: unitsecurity.sh UNIT-SOURCE-DIR}
command -v systemd-analyze >/dev/null ||
    { echo "FAIL: systemd-analyze is missing (Debian package systemd)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/capability-units.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
# Each row: the unit's source, the most exposure allowed (systemd-analyze's
# scale, in tenths: 20 is 2.0).
for row in "capability-registry.system.service.in 20" "capability-registry.service.in 60"; do
    read -r source threshold <<<"$row"
    mkdir -p "$work/${source%%.*}"
    unit=$work/${source%%.*}/capability-registry.service
    sed 's|@CAPABILITY_REGISTRY_EXECUTABLE@|/usr/bin/capability-registry|' "$source_dir/$source" >"$unit"
    code=0
    systemd-analyze security --offline=yes --threshold="$threshold" "$unit" >"$work/out" 2>&1 || code=$?
    grep -F "Overall exposure level" "$work/out" || { cat "$work/out" >&2; code=1; }
    if [ "$code" -ne 0 ]; then
        echo "FAIL: $source: exposure above $threshold tenths, or systemd-analyze failed:" >&2
        grep -F '✗' "$work/out" >&2 || cat "$work/out" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
