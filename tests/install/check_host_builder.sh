#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# Against the installed packages: libCapability finds its stand-in builder in
# its private directory, and a host's own builder still wins over it, whether
# the host program defines the class itself, links a builder library of its
# own (by hand or through the CMake package), or puts one first on
# LD_LIBRARY_PATH (which a DT_RPATH would not let it do). check_install.sh
# runs it against its own prefix.
#
#   tests/install/check_host_builder.sh [QT_MAJOR [PREFIX]]
#
# QT_MAJOR is 5 (the default) or 6. PREFIX is where the library is installed:
# /usr (the packages) by default, or a prefix of "cmake --install".
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
major=${1:-5}
prefix=${2:-/usr}
case "$major" in
5) suffix='' pc=capability std=c++11 ;;
6) suffix=-qt6 pc=capability-qt6 std=c++17 ;;
*) echo "FAIL: Qt major version '$major'" >&2; exit 1 ;;
esac

fail() {
    echo "FAIL: Qt $major: $*" >&2
    exit 1
}

unset LD_LIBRARY_PATH PKG_CONFIG_PATH
link_flags=()
if [ "$prefix" != /usr ]; then
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib/$multiarch/pkgconfig
fi
pkg-config --exists "$pc" || fail "pkg-config finds no $pc under $prefix: is the -dev package installed?"
libdir=$(pkg-config --variable=libdir "$pc")
[ "$prefix" = /usr ] || link_flags=("-Wl,-rpath,$libdir")
soname=libQJsonObjectBrenk$suffix.so.1
stand_in=$libdir/libcapability$suffix/$soname
[ -e "$stand_in" ] || fail "no stand-in builder $stand_in"
[ ! -e "$libdir/$soname" ] || fail "$soname is in the public library directory $libdir"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/capability-hostbuilder.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
read -r -a capability_flags <<<"$(pkg-config --cflags --libs "$pc")"
capability_flags+=("${link_flags[@]}")
cxx=(g++ -std="$std" -fPIC -I"$here/hostbuilder" -I"$source_dir/brenk")
src=$here/hostbuilder/hostbuilder.cpp

# The platform's builder: a library of the stand-in's name elsewhere.
mkdir -p "$scratch/platform"
"${cxx[@]}" -shared -DBUILDER_MARKER='"platform"' -Wl,-soname,"$soname" "$src" -Wl,--as-needed \
    -o "$scratch/platform/$soname" "${capability_flags[@]}" || fail "build the platform builder"
# A host that defines the class itself, a plain host, and a host that links
# the platform's builder before libCapability.
"${cxx[@]}" -rdynamic -DHOST_MAIN -DBUILDER_MARKER='"host"' "$src" -o "$scratch/host-own" \
    "${capability_flags[@]}" || fail "build the host with its own builder"
"${cxx[@]}" -DHOST_MAIN "$src" -o "$scratch/host-plain" "${capability_flags[@]}" ||
    fail "build the plain host"
"${cxx[@]}" -DHOST_MAIN "$src" -o "$scratch/host-linked" -Wl,--no-as-needed \
    "$scratch/platform/$soname" -Wl,-rpath,"$scratch/platform" "${capability_flags[@]}" ||
    fail "build the host linked to the platform's builder"

# check WHAT EXPECTED_TEXT EXPECTED_LOADED COMMAND...
check() {
    local what=$1 text=$2 loaded=$3 output
    shift 3
    output=$("$@") || fail "$what: the program failed: $output"
    grep -qxF "text $text" <<<"$output" ||
        fail "$what: the text is not '$text': $output"
    [ "$(sed -n 's/^loaded //p' <<<"$output" | xargs -r realpath)" = "$(realpath "$loaded")" ] ||
        fail "$what: the builder loaded is not only $loaded: $output"
    echo "Qt $major: $what: OK"
}
stand_in_text='{ "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } }'
check "the stand-in, from the private directory" "$stand_in_text" "$stand_in" "$scratch/host-plain"
check "the host's own class" '{ "builder" : "host", "text" : "Capability camera 2" }' "$stand_in" \
    "$scratch/host-own"
check "a builder linked by the host" '{ "builder" : "platform", "text" : "Capability camera 2" }' \
    "$scratch/platform/$soname" "$scratch/host-linked"
check "a builder on LD_LIBRARY_PATH" '{ "builder" : "platform", "text" : "Capability camera 2" }' \
    "$scratch/platform/$soname" env LD_LIBRARY_PATH="$scratch/platform" "$scratch/host-plain"

# A host built with CMake's find_package that links the platform's builder:
# the package must give it no run path into the stand-in's directory, which
# would come before the host's builder wherever that is (in a directory of
# its own, or one the loader searches by default). Both orders of linking,
# in the build tree and installed with the linked libraries' directories as
# run path.
cmake_prefix=()
[ "$prefix" = /usr ] || cmake_prefix=(-DCMAKE_PREFIX_PATH="$prefix")
cmake -S "$here/hostconsumer" -B "$scratch/cmake" -G Ninja "${cmake_prefix[@]}" \
    -DCAPABILITY_SOURCE_DIR="$source_dir" -DCAPABILITY_QT_MAJOR="$major" \
    -DCAPABILITY_HOST_BUILDER="$scratch/platform/$soname" \
    -DCMAKE_INSTALL_PREFIX="$scratch/cmake-installed" >"$scratch/cmake.log" 2>&1 ||
    { cat "$scratch/cmake.log" >&2; fail "configure the CMake host"; }
if ! cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 ||
    ! cmake --install "$scratch/cmake" >>"$scratch/cmake.log" 2>&1; then
    cat "$scratch/cmake.log" >&2
    fail "build and install the CMake host"
fi
for host in host-capability-first host-builder-first; do
    for program in "$scratch/cmake/$host" "$scratch/cmake-installed/bin/$host"; do
        where="built"
        [ "$program" = "$scratch/cmake/$host" ] || where="installed"
        check "a builder linked by a CMake host ($host, $where)" \
            '{ "builder" : "platform", "text" : "Capability camera 2" }' \
            "$scratch/platform/$soname" "$program"
        runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
        case ":$runpath:" in
        *"/libcapability$suffix:"* | *"/libcapability$suffix/:"*)
            fail "CMake $host, $where: its builder won, but its run path names the stand-in's directory: $runpath" ;;
        esac
    done
done
