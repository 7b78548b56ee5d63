#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# The packages as an operator meets them: a minimal Debian root made by
# debootstrap from the archive that apt uses here, with systemd, dbus, the
# packages' dependencies, what their tests (debian/tests) need and
# autopkgtest, booted with systemd-nspawn, so that systemd is PID 1 and the
# system bus is real. Inside, tests/system/in-container.sh runs as a unit at
# boot: it upgrades 1.2.0's packages to these, installs the client alone,
# installs, removes, purges and installs the packages again, runs their own
# tests with autopkgtest, the container as the testbed, and stops the
# container with its result.
#
#   tests/system/boot.sh DIRECTORY OLD_DIRECTORY
#
# DIRECTORY holds the packages and the source package (where .ci/packaging
# left them), OLD_DIRECTORY 1.2.0's packages.
#
# Needs root, debootstrap and systemd-container, and the archive. Runs on a
# host without systemd: nothing here asks the host's systemd or machined for
# anything. A container that cannot boot fails the test, with the reason.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { printf '\n== %s (%s)\n' "$1" "$(date -u +%T)"; }

[ $# = 2 ] || fail "usage: tests/system/boot.sh DIRECTORY_WITH_THE_DEBS DIRECTORY_WITH_1.2.0S_DEBS"
debs_dir=$(realpath "$1")
old_dir=$(realpath "$2")
work=$debs_dir/systemd-boot
root=$work/root
io=$work/io
# capability-registry's package comes third: the preinst check below reads it.
packages=(libcapability1 capability-client capability-registry libcapability-dev libcapability-qt6-1
    libcapability-qt6-dev)
old_packages=(libcapability1 capability-registry)
started=$(date +%s)

[ "$(id -u)" = 0 ] || fail "needs root: debootstrap and systemd-nspawn"
for tool in debootstrap systemd-nspawn unshare apt-cache dpkg-deb; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# The same release as the host, which built the packages, from the archive
# that apt here takes it from.
# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "/etc/os-release names no release (VERSION_CODENAME)"
arch=$(dpkg --print-architecture)
mirror=$(apt-cache policy | awk -v suite="$suite/main" -v arch="$arch" \
    '$3 == suite && $4 == arch { print $2; exit }')
[ -n "$mirror" ] || fail "apt has no archive of $suite/main for $arch (apt-cache policy; apt-get update first)"

debs=()
for package in "${packages[@]}"; do
    deb=("$debs_dir/${package}_"*"_$arch.deb")
    if [ ! -f "${deb[0]}" ] || [ ${#deb[@]} != 1 ]; then
        fail "no single ${package}_*_$arch.deb in $debs_dir"
    fi
    debs+=("${deb[0]}")
done
registry_deb=${debs[2]}
old_debs=()
for package in "${old_packages[@]}"; do
    deb=("$old_dir/${package}_1.2.0-"*"_$arch.deb")
    [ -f "${deb[0]}" ] && [ ${#deb[@]} = 1 ] || fail "no single ${package}_1.2.0-*_$arch.deb in $old_dir"
    old_debs+=("${deb[0]}")
done
dsc=("$debs_dir"/libcapability_*.dsc)
[ -f "${dsc[0]}" ] && [ ${#dsc[@]} = 1 ] || fail "no single source package libcapability_*.dsc in $debs_dir"

step "the preinst makes the users of the sysusers.d file"
# The preinst gives systemd-sysusers the lines of the package's sysusers.d
# file, which is not on disk when it runs: the two must not drift apart.
rm -rf "$work"
mkdir -p "$root" "$io/debs" "$io/old"
dpkg-deb -e "$registry_deb" "$work/control"
dpkg-deb --fsys-tarfile "$registry_deb" | tar -xOf - ./usr/lib/sysusers.d/capability-registry.conf |
    grep -v -E '^[[:space:]]*(#|$)' >"$work/sysusers" ||
    fail "capability-registry ships no usr/lib/sysusers.d/capability-registry.conf"
sed -n "/<<'SYSUSERS'\$/,/^SYSUSERS\$/p" "$work/control/preinst" | sed '1d;$d' >"$work/preinst-sysusers"
diff -u "$work/sysusers" "$work/preinst-sysusers" ||
    fail "the preinst's users differ from usr/lib/sysusers.d/capability-registry.conf"
cat "$work/sysusers"

# nspawn runs in a mount namespace of its own: there the root is a mount
# point (bound onto itself), and nspawn's own directory in /run is a tmpfs,
# which nspawn wants for what it clears when the container stops, even where
# /run itself is not one. None of its runs may take more than 10 minutes.
nspawn() {
    # shellcheck disable=SC2016
    unshare --mount --propagation private -- /bin/sh -c '
        set -e
        root=$1
        shift
        mkdir -p /run/systemd/nspawn
        mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
        mount --bind "$root" "$root"
        exec timeout --kill-after=30 600 systemd-nspawn --quiet --directory="$root" --register=no --keep-unit "$@"
    ' nspawn "$root" "$@"
}

step "a minimal $suite root from $mirror"
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus "$suite" "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap (log: $work/debootstrap.log)"; }

step "the packages' dependencies and their tests', from the archive"
# What the packages, this release's and 1.2.0's, depend on but each other,
# what their tests declare (debian/tests/control) and autopkgtest, so that
# the test installs them as an operator would, with apt, without the network.
own=$(IFS='|' && echo "${packages[*]}")
depends=$({
    for deb in "${debs[@]}" "${old_debs[@]}"; do dpkg-deb -f "$deb" Depends; done
    awk '/^Depends:/ { on = 1; sub(/^Depends:/, ""); print; next }
        on && /^[ \t]/ { print; next } { on = 0 }' debian/tests/control
    echo autopkgtest, dpkg-dev
} | tr ',' '\n' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; /^$/d' | grep -v -E "^($own)( |\$)" |
    sort -u | paste -sd, -)
echo "$depends"
# shellcheck disable=SC2016
nspawn --pipe -- /bin/sh -c 'apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get satisfy -y -qq --no-install-recommends "$1"' \
    sh "$depends" </dev/null >"$work/depends.log" 2>&1 ||
    { tail -n 30 "$work/depends.log" >&2; fail "installing the dependencies (log: $work/depends.log)"; }

step "boot"
# Every package but the debug symbols, and the source package, whose
# debian/tests autopkgtest runs.
for deb in "$debs_dir"/*.deb; do
    [[ $deb == *-dbgsym_* ]] || cp "$deb" "$io/debs/"
done
cp "${dsc[0]}" "$debs_dir"/libcapability_*.orig.tar.* "$debs_dir"/libcapability_*.debian.tar.* "$io/debs/"
cp "${old_debs[@]}" "$io/old/"
cp tests/system/in-container.sh tests/system/checks.sh "$io/"
# A persistent journal, for the reason when something fails.
mkdir -p "$root/var/log/journal"
cat >"$root/etc/systemd/system/capability-boot-test.service" <<'UNIT'
[Unit]
Description=capability-registry's packages under systemd
After=multi-user.target dbus.service

[Service]
Type=oneshot
ExecStart=/bin/sh -c 'exec /bin/bash /srv/boot-test/in-container.sh /srv/boot-test/debs /srv/boot-test/old >/srv/boot-test/log 2>&1'
ExecStopPost=/bin/sh -c 'if [ "$$SERVICE_RESULT" = success ]; then systemctl --no-block exit 0; else systemctl --no-block exit 1; fi'

[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/capability-boot-test.service \
    "$root/etc/systemd/system/multi-user.target.wants/capability-boot-test.service"

boot_started=$(date +%s)
status=0
nspawn --boot --private-network --console=pipe --bind="$io:/srv/boot-test" \
    </dev/null >"$work/nspawn.log" 2>&1 || status=$?
booted_for=$(($(date +%s) - boot_started))

if [ -s "$io/log" ]; then
    cat "$io/log"
fi
if [ "$status" != 0 ] || ! tail -n 1 "$io/log" 2>/dev/null | grep -q '^container: [0-9]* passed, 0 failed$'; then
    echo "--- systemd-nspawn exited with $status after ${booted_for}s; its output:" >&2
    tail -n 40 "$work/nspawn.log" >&2
    if [ -d "$root/var/log/journal" ] && command -v journalctl >/dev/null; then
        echo "--- the container's journal, the last lines:" >&2
        journalctl --directory="$root/var/log/journal" --no-pager -q -n 60 >&2 || true
    fi
    [ -s "$io/log" ] || fail "the container did not run the test: it did not boot, or its systemd did not start the unit"
    fail "the packages under systemd (the container's root: $root)"
fi
echo "booted and tested in ${booted_for}s, $(($(date +%s) - started))s in all"
rm -rf "$root"
