#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks what is there, and
# builds and runs a small consumer against it through find_package and
# through pkg-config, with nothing from the build tree on any search path.
#
#   check_install.sh BUILD_DIR LIBDIR CONSUMER_SOURCE CXX [SANITIZE]
set -euo pipefail

build=$1
libdir_rel=$2
consumer=$3
cxx=$4
sanitize=${5:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/capability-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
libdir=$prefix/$libdir_rel

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log" >&2; fail "cmake --install"; }

# The library and its two links.
[ -f "$libdir/libCapability.so.1.0.0" ] && [ ! -L "$libdir/libCapability.so.1.0.0" ] ||
    fail "no $libdir/libCapability.so.1.0.0"
[ "$(readlink "$libdir/libCapability.so.1")" = libCapability.so.1.0.0 ] ||
    fail "libCapability.so.1 does not link to libCapability.so.1.0.0"
[ "$(readlink "$libdir/libCapability.so")" = libCapability.so.1 ] ||
    fail "libCapability.so does not link to libCapability.so.1"
soname=$(readelf -d "$libdir/libCapability.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libCapability.so.1 ] || fail "SONAME is '$soname'"
readelf -d "$libdir/libCapability.so.1.0.0" | grep -q 'FLAGS_1.*NODELETE' ||
    fail "the installed library is not marked NODELETE"

for f in include/Capability/capability.h include/Capability/capability_export.h \
    "$libdir_rel/cmake/Capability/CapabilityConfig.cmake" \
    "$libdir_rel/cmake/Capability/CapabilityConfigVersion.cmake" \
    "$libdir_rel/cmake/Capability/CapabilityTargets.cmake" \
    "$libdir_rel/pkgconfig/capability.pc"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done

# The dynamic symbol table is the API and nothing else: the constants as
# read-only data (R), the functions as text (T).
expected='R _ZN10Capability11UNAVAILABLEE
R _ZN10Capability21TEMPORARY_UNAVAILABLEE
R _ZN10Capability7UNKNOWNE
R _ZN10Capability9AVAILABLEE
T _ZN10Capability7setNameE7QString
T _ZN10Capability8setStateEi
T _ZNK10Capability7getNameEv
T _ZNK10Capability8getStateEv
T _ZlsR13QDBusArgumentRK10Capability
T _ZrsRK13QDBusArgumentR10Capability
T convertCapabilityFromJson
T convertCapabilityToJson
T convertQStringCapabilitymapToJson
T registerDBusCapability'
actual=$(nm -D --defined-only "$libdir/libCapability.so.1" | awk '{print $2, $3}' | LC_ALL=C sort)
if [ -n "$sanitize" ]; then
    # AddressSanitizer adds one ODR indicator per exported global.
    actual=$(grep -v ' __odr_asan\.' <<<"$actual")
fi
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
    diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 || true
    fail "exported symbols differ from the API (< expected, > actual)"
fi

flags=()
if [ -n "$sanitize" ]; then
    flags=(-fsanitize="$sanitize" -fno-omit-frame-pointer)
fi

# Through CMake.
CXX=$cxx cmake -S "$consumer" -B "$scratch/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="${flags[*]}" >"$scratch/configure.log" ||
    { cat "$scratch/configure.log" >&2; fail "find_package(Capability) consumer: configure"; }
cmake --build "$scratch/cmake-build" >"$scratch/build.log" ||
    { cat "$scratch/build.log" >&2; fail "find_package(Capability) consumer: build"; }
grep -q "$prefix" "$scratch/cmake-build/CMakeCache.txt" || fail "CMake consumer did not use the scratch prefix"
"$scratch/cmake-build/consumer" || fail "find_package(Capability) consumer: run"

# Through pkg-config; Qt on Debian wants position-independent consumers.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pc_libdir=$(pkg-config --variable=libdir capability)
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$libdir" && pwd -P)" ] ||
    fail "capability.pc points at $pc_libdir, not at the installed $libdir"
# shellcheck disable=SC2046
"$cxx" -std=c++11 -fPIC "${flags[@]}" "$consumer/main.cpp" -o "$scratch/consumer-pc" \
    $(pkg-config --cflags --libs capability) -Wl,-rpath,"$pc_libdir" ||
    fail "pkg-config consumer: build"
"$scratch/consumer-pc" || fail "pkg-config consumer: run"

echo "installed package OK"
