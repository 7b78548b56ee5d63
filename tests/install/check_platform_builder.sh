#!/bin/bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# The library built against a platform's own QJsonObjectBrenk rather than the
# stand-in: a copy of the builder is installed into a prefix of its own,
# playing the platform, and the library is configured against it with
# CAPABILITY_PLATFORM_BUILDER=ON, built and tested.
#
#   tests/install/check_platform_builder.sh [QT_MAJOR]    (default 5)
#
# CAPABILITY_PLATFORM_BUILD_DIR sets where (default build-platform); the
# builder's prefix is made inside it. Extra ctest arguments can be given in
# CAPABILITY_PLATFORM_CTEST_ARGS (default: every test but the load tests).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
major=${1:-5}
work=$(realpath -m "${CAPABILITY_PLATFORM_BUILD_DIR:-$here/build-platform}")
jobs=$(nproc 2>/dev/null || echo 2)
suffix=
[ "$major" = 5 ] || suffix=-qt$major

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
platform=$work/platform

# The platform's builder.
cmake -S "$here/tests/install/platformbuilder" -B "$work/builder-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAPABILITY_SOURCE_DIR="$here" \
    -DCAPABILITY_QT_MAJOR="$major" -DCMAKE_INSTALL_PREFIX="$platform" >/dev/null
cmake --build "$work/builder-build" -j "$jobs" >/dev/null
cmake --install "$work/builder-build" >/dev/null
platform_lib=$(find "$platform" -name "libQJsonObjectBrenk$suffix.so.1" | head -n 1)
[ -n "$platform_lib" ] || fail "the platform builder did not install libQJsonObjectBrenk$suffix.so.1"

# The library against it.
build=$work/build
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DCAPABILITY_QT_MAJOR="$major" -DCAPABILITY_PLATFORM_BUILDER=ON \
    -DCMAKE_PREFIX_PATH="$platform" >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; fail "configure with CAPABILITY_PLATFORM_BUILDER=ON"; }
cmake --build "$build" -j "$jobs"

# Nothing of the stand-in is built; the library loads the platform's builder.
[ ! -e "$build/brenk" ] || fail "brenk/ was configured although the platform's builder is used"
find "$build" -name 'libQJsonObjectBrenk*' | grep -q . &&
    fail "a builder library was built: $(find "$build" -name 'libQJsonObjectBrenk*')"
library=$(find "$build/src" -name "libCapability$suffix.so.1")
resolved=$(ldd "$library" | sed -n "s/^[[:space:]]*libQJsonObjectBrenk$suffix\.so\.1 => \([^ ]*\).*/\1/p")
[ "$(realpath "$resolved")" = "$(realpath "$platform_lib")" ] ||
    fail "$library loads the builder from '$resolved', not from the platform's $platform_lib"

# The suite, the install test included: it checks that no builder is installed.
read -r -a ctest_args <<<"${CAPABILITY_PLATFORM_CTEST_ARGS:--LE load}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}"
echo "platform builder OK"
