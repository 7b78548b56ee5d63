#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# Installs the Qt 5 build and the Qt 6 build into one prefix and fails if any
# file is written by both, as the install manifests record it: the second
# install would silently replace the first one's file. It also fails if the
# prefix holds a file that neither manifest names, or if the demo is
# installed by neither build, and it runs the installed demo afterwards.
#
#   check_side_by_side.sh [QT5_BUILD_DIR QT6_BUILD_DIR]
#
# Given build directories (for example build and build-qt6 after ./run tests)
# are installed as they are, without building. Without arguments, both builds
# are configured and built without tests in build-side-by-side/qt5 and qt6.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $# in
0)
    builds=("$here/build-side-by-side/qt5" "$here/build-side-by-side/qt6")
    for major in 5 6; do
        dir=${builds[major - 5]}
        cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DBUILD_TESTING=OFF -DCAPABILITY_QT_MAJOR=$major >/dev/null ||
            fail "configuring the Qt $major build in $dir"
        cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null ||
            fail "building the Qt $major build in $dir"
    done
    ;;
2) builds=("$(realpath -m "$1")" "$(realpath -m "$2")") ;;
*)
    echo "usage: $0 [QT5_BUILD_DIR QT6_BUILD_DIR]" >&2
    exit 2
    ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/capability-side-by-side.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
unset DESTDIR

for major in 5 6; do
    dir=${builds[major - 5]}
    grep -qx "CAPABILITY_QT_MAJOR:STRING=$major" "$dir/CMakeCache.txt" 2>/dev/null ||
        fail "$dir is not a configured Qt $major build"
    [ -f "$dir/cmake_install.cmake" ] || fail "$dir has no install rules"
    rm -f "$dir/install_manifest.txt"
    cmake --install "$dir" --prefix "$prefix" >"$scratch/install-qt$major.log" 2>&1 ||
        { cat "$scratch/install-qt$major.log" >&2; fail "cmake --install of the Qt $major build"; }
    [ -s "$dir/install_manifest.txt" ] || fail "the Qt $major install wrote no install_manifest.txt"
    LC_ALL=C sort -u "$dir/install_manifest.txt" >"$scratch/manifest-qt$major"
done

# Guard against a vacuous pass: each build installed its own library.
grep -qx "$prefix/.*/libCapability\.so\.1" "$scratch/manifest-qt5" ||
    fail "the Qt 5 install holds no libCapability.so.1"
grep -qx "$prefix/.*/libCapability-qt6\.so\.1" "$scratch/manifest-qt6" ||
    fail "the Qt 6 install holds no libCapability-qt6.so.1"

both=$(LC_ALL=C comm -12 "$scratch/manifest-qt5" "$scratch/manifest-qt6")
if [ -n "$both" ]; then
    echo "Written by both the Qt 5 and the Qt 6 install:" >&2
    sed "s|^$prefix/|  |" <<<"$both" >&2
    fail "$(wc -l <<<"$both") files are installed by both builds"
fi

# What the prefix holds is exactly what the two manifests name, so no file
# was written past them.
find "$prefix" \( -type f -o -type l \) | LC_ALL=C sort >"$scratch/tree"
LC_ALL=C sort -u "$scratch/manifest-qt5" "$scratch/manifest-qt6" >"$scratch/listed"
if ! cmp -s "$scratch/tree" "$scratch/listed"; then
    diff "$scratch/listed" "$scratch/tree" | sed "s|$prefix/||" >&2 || true
    fail "the prefix differs from the two manifests (< listed, > installed)"
fi

# The demo comes from one build, and it still runs once both are installed.
registry=$prefix/bin/capability-registry
[ -x "$registry" ] || fail "neither build installed the demo ($registry)"
grep -qx "Exec=$registry" "$prefix/share/dbus-1/services/org.example.CapabilityRegistry.service" ||
    fail "the D-Bus service file does not start $registry"
unset LD_LIBRARY_PATH
"$prefix/bin/capability-client" --help >/dev/null || fail "the installed capability-client does not run"
"$registry" --help >/dev/null || fail "the installed capability-registry does not run"

echo "side-by-side install OK: $(wc -l <"$scratch/manifest-qt5") files from Qt 5," \
    "$(wc -l <"$scratch/manifest-qt6") from Qt 6, none from both"
