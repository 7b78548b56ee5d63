#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# Installs the build tree into scratch prefixes, whole and component by
# component, checks what is there, and builds and runs a small consumer
# against it through find_package and through pkg-config, with nothing from
# the build tree on any search path.
#
#   check_install.sh BUILD_DIR LIBDIR CONSUMER_SOURCE CXX SANITIZE QT_MAJOR VERSION PLATFORM_BUILDER DEMO QT_MINIMUM
#
# QT_MAJOR 5 or 6 selects the names: libCapability.so.1, Capability and
# CapabilityQt5, capability.pc, include/Capability/ or libCapability-qt6.so.1,
# CapabilityQt6, capability-qt6.pc, include/Capability-qt6/. QT_MINIMUM is the
# oldest Qt that the package accepts (5.2, 6.2). PLATFORM_BUILDER is ON when the
# library was built against the platform's builder, which is then not ours to
# install. DEMO is ON when this build installs the demo (the Qt 5 build by
# default): only one of the two builds may, as they share its names.
set -euo pipefail

build=$1
libdir_rel=$2
consumer=$3
cxx=$4
sanitize=${5:-}
qt_major=${6:-5}
version=${7:?version}
platform_builder=${8:-OFF}
install_demo=${9:-ON}
qt_minimum=${10:?Qt minimum version}

# packages: every CMake package name of the build; package_sets: what the
# CMake consumer is configured with, one run each (a list finds every one).
case "$qt_major" in
5) suffix='' packages="Capability CapabilityQt5" package_sets="CapabilityQt5 Capability;CapabilityQt5"
   pc=capability std=c++11 ;;
6) suffix=-qt6 packages=CapabilityQt6 package_sets=CapabilityQt6 pc=capability-qt6 std=c++17 ;;
*) echo "FAIL: Qt major version '$qt_major'" >&2; exit 1 ;;
esac
qt=Qt$qt_major
major=${version%%.*}
library=libCapability$suffix.so
builder=libQJsonObjectBrenk$suffix.so
includes=include/Capability$suffix

scratch=$(mktemp -d "${TMPDIR:-/tmp}/capability-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
libdir=$prefix/$libdir_rel

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH

# install_into PREFIX [COMPONENT]
install_into() {
    local args=(--prefix "$1")
    [ -z "${2:-}" ] || args+=(--component "$2")
    cmake --install "$build" "${args[@]}" >"$scratch/install.log" ||
        { cat "$scratch/install.log" >&2; fail "cmake --install ${2:-}"; }
}

# Every file and link below PREFIX, relative to it, sorted; the targets file
# of the build type is named as CONFIG.
tree_of() {
    [ -d "$1" ] || return 0 # an empty component creates no prefix
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||; s|Targets-[a-z]*\.cmake$|Targets-CONFIG.cmake|' |
        LC_ALL=C sort)
}

install_into "$prefix"

# The library and its two links.
real=$library.$version
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "no $libdir/$real"
[ "$(readlink "$libdir/$library.$major")" = "$real" ] ||
    fail "$library.$major does not link to $real"
[ "$(readlink "$libdir/$library")" = "$library.$major" ] ||
    fail "$library does not link to $library.$major"
soname=$(readelf -d "$libdir/$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$library.$major" ] || fail "SONAME is '$soname', not $library.$major"
readelf -d "$libdir/$real" | grep -q 'FLAGS_1.*NODELETE' ||
    fail "the installed library is not marked NODELETE"
# The stand-in builder lives in a directory of its own, found through the
# library's DT_RUNPATH (not DT_RPATH, which LD_LIBRARY_PATH could not
# override), relative to the library so that the tree can move.
private=libcapability$suffix
rpath=$(readelf -d "$libdir/$real" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
runpath=$(readelf -d "$libdir/$real" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ -z "$rpath" ] || fail "the installed library has a DT_RPATH '$rpath'"
if [ "$platform_builder" = ON ]; then
    [ "$runpath" != "\$ORIGIN/$private" ] || fail "the library's run path names the stand-in's directory"
else
    [ "$runpath" = "\$ORIGIN/$private" ] || fail "the library's DT_RUNPATH is '$runpath', not \$ORIGIN/$private"
fi

# The components: each holds its own files and nothing else, and together
# they are the whole default install.
runtime="$libdir_rel/$real
$libdir_rel/$library.$major"
devel="$includes/capability.h
$includes/capability_export.h
$includes/capability_version.h
$libdir_rel/$library
$libdir_rel/pkgconfig/$pc.pc"
for package in $packages; do
    devel="$devel
$libdir_rel/cmake/$package/${package}Config.cmake
$libdir_rel/cmake/$package/${package}ConfigVersion.cmake
$libdir_rel/cmake/$package/${package}Targets.cmake
$libdir_rel/cmake/$package/${package}Targets-CONFIG.cmake"
done
if [ "$platform_builder" = ON ]; then
    find "$prefix" -name 'libQJsonObjectBrenk*' | grep -q . &&
        fail "the stand-in builder is installed although the platform's is used"
else
    runtime="$runtime
$libdir_rel/$private/$builder.$version
$libdir_rel/$private/$builder.$major"
fi
demo="bin/capability-client
bin/capability-registry
lib/systemd/system/capability-registry.service
lib/systemd/user/capability-registry.service
share/dbus-1/interfaces/org.example.CapabilityRegistry.xml
share/dbus-1/services/org.example.CapabilityRegistry.service
share/dbus-1/system-services/org.example.CapabilityRegistry.service
share/dbus-1/system.d/org.example.CapabilityRegistry.conf
share/man/man1/capability-client.1
share/man/man1/capability-registry.1"
if [ "$install_demo" != ON ]; then
    [ ! -e "$prefix/bin/capability-registry" ] || fail "the demo is installed although this build must not install it"
    demo=
fi
# D-Bus activation and the user unit start the registry of this prefix.
if [ -n "$demo" ]; then
    grep -qx "Exec=$prefix/bin/capability-registry" \
        "$prefix/share/dbus-1/services/org.example.CapabilityRegistry.service" ||
        fail "the D-Bus service file does not start $prefix/bin/capability-registry"
    grep -qx "ExecStart=$prefix/bin/capability-registry" \
        "$prefix/lib/systemd/user/capability-registry.service" ||
        fail "the systemd user unit does not start $prefix/bin/capability-registry"
    grep -qx "Exec=$prefix/bin/capability-registry --system" \
        "$prefix/share/dbus-1/system-services/org.example.CapabilityRegistry.service" ||
        fail "the D-Bus system service file does not start $prefix/bin/capability-registry --system"
    grep -qx "ExecStart=$prefix/bin/capability-registry --system" \
        "$prefix/lib/systemd/system/capability-registry.service" ||
        fail "the systemd system unit does not start $prefix/bin/capability-registry --system"
    # The man pages name the release they describe.
    for page in capability-registry capability-client; do
        grep -q "^\.TH [A-Z-]* 1 [0-9-]* \"libCapability $version\" " "$prefix/share/man/man1/$page.1" ||
            fail "$page.1 does not name libCapability $version in its .TH line"
    done
fi
all=$(printf '%s\n%s\n%s\n' "$runtime" "$devel" "$demo" | sed '/^$/d' | LC_ALL=C sort)
for component in Runtime Devel Demo; do
    case $component in
    Runtime) expected=$runtime ;;
    Devel) expected=$devel ;;
    Demo) expected=$demo ;;
    esac
    part=$scratch/component-$component
    install_into "$part" "$component"
    expected=$(sed '/^$/d' <<<"$expected" | LC_ALL=C sort)
    if [ "$(tree_of "$part")" != "$expected" ]; then
        diff <(echo "$expected") <(tree_of "$part") >&2 || true
        fail "component $component holds other files (< expected, > installed)"
    fi
done
if [ "$(tree_of "$prefix")" != "$all" ]; then
    diff <(echo "$all") <(tree_of "$prefix") >&2 || true
    fail "the default install is not the three components together (< expected, > installed)"
fi

# The dynamic symbol table is the API and nothing else: the constants as
# read-only data (R), the functions as text (T). The same for both Qt builds.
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
actual=$(nm -D --defined-only "$libdir/$library.$major" | awk '{print $2, $3}' | LC_ALL=C sort)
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

# Through CMake, by each name: the consumer links the package's target, with
# nothing from the build tree on any search path.
for package_set in $package_sets; do
    build_dir=$scratch/cmake-build-${package_set//;/-}
    CXX=$cxx cmake -S "$consumer" -B "$build_dir" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCAPABILITY_PACKAGE="$package_set" \
        -DCMAKE_CXX_FLAGS="${flags[*]}" >"$scratch/configure.log" ||
        { cat "$scratch/configure.log" >&2; fail "find_package($package_set) consumer: configure"; }
    cmake --build "$build_dir" >"$scratch/build.log" ||
        { cat "$scratch/build.log" >&2; fail "find_package($package_set) consumer: build"; }
    for package in ${package_set//;/ }; do
        grep -qx "${package}_DIR:PATH=$libdir/cmake/$package" "$build_dir/CMakeCache.txt" ||
            fail "find_package($package) did not take the package in the scratch prefix"
    done
    "$build_dir/consumer" || fail "find_package($package_set) consumer: run"
    readelf -d "$build_dir/consumer" | grep -q "(NEEDED).*\[$library.$major\]" ||
        fail "find_package($package_set) consumer does not load $library.$major"
    # Only libCapability looks in the stand-in's directory. The package names
    # no builder, so a program built with it gets no run path there, which
    # would come before a builder of the program's own.
    consumer_runpath=$(readelf -d "$build_dir/consumer" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case ":$consumer_runpath:" in
    *"/$private:"* | *"/$private/:"*)
        fail "find_package($package_set) consumer's run path names the stand-in's directory: $consumer_runpath" ;;
    esac
done
for package in $packages; do
    if grep -l QJsonObjectBrenk "$libdir/cmake/$package/"*.cmake; then
        fail "the CMake package $package names the builder"
    fi
done

# A Qt one minor version older than the package accepts stands in for the
# real one: the package refuses it, through CMake and through pkg-config, at
# once and for its version, rather than leave the program to fail later.
old_qt=$qt_major.$((${qt_minimum#*.} - 1)).0
old=$scratch/old-qt
mkdir -p "$old/lib/cmake/$qt" "$old/pkgconfig"
cat >"$old/lib/cmake/$qt/${qt}ConfigVersion.cmake" <<VERSION
set(PACKAGE_VERSION $old_qt)
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
VERSION
: >"$old/lib/cmake/$qt/${qt}Config.cmake"
for module in Core DBus; do
    printf 'Name: %s\nDescription: an old Qt\nVersion: %s\n' "$qt$module" "$old_qt" \
        >"$old/pkgconfig/$qt$module.pc"
done
for package in $packages; do
    # Packages are looked for in the two prefixes only, not in the system's,
    # where the real Qt is; so the tools are named.
    if cmake -S "$consumer" -B "$scratch/cmake-old-$package" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
        -DCMAKE_PREFIX_PATH="$prefix;$old" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
        -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF \
        -DCAPABILITY_PACKAGE="$package" >"$scratch/configure-old.log" 2>&1; then
        cat "$scratch/configure-old.log" >&2
        fail "find_package($package) accepts Qt $old_qt"
    fi
    # CMake wraps its messages; the words are looked for across lines.
    tr -s ' \n' '  ' <"$scratch/configure-old.log" |
        grep -qF "package \"$qt\" that is compatible with requested version \"$qt_minimum\"" || {
        cat "$scratch/configure-old.log" >&2
        fail "find_package($package) with Qt $old_qt fails, but not for its version"
    }
done
if PKG_CONFIG_PATH=$old/pkgconfig:$libdir/pkgconfig pkg-config --cflags "$pc" >"$scratch/pc-old.log" 2>&1; then
    fail "$pc.pc accepts Qt $old_qt"
fi
grep -qF "'${qt}Core >= $qt_minimum'" "$scratch/pc-old.log" || {
    cat "$scratch/pc-old.log" >&2
    fail "$pc.pc with Qt $old_qt fails, but not for its version"
}

# Through pkg-config; Qt on Debian wants position-independent consumers.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pc_libdir=$(pkg-config --variable=libdir "$pc")
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$libdir" && pwd -P)" ] ||
    fail "$pc.pc points at $pc_libdir, not at the installed $libdir"
[ "$(pkg-config --modversion "$pc")" = "$version" ] || fail "$pc.pc is not version $version"
# shellcheck disable=SC2046
"$cxx" -std=$std -fPIC "${flags[@]}" "$consumer/main.cpp" -o "$scratch/consumer-pc" \
    $(pkg-config --cflags --libs "$pc") -Wl,-rpath,"$pc_libdir" ||
    fail "pkg-config consumer: build"
"$scratch/consumer-pc" || fail "pkg-config consumer: run"
readelf -d "$scratch/consumer-pc" | grep -q "(NEEDED).*\[$library.$major\]" ||
    fail "pkg-config consumer does not load $library.$major"

# The examples, which the -doc package ships and the API documentation says
# how to build: against the installed library alone, the generic caller
# against Qt alone, finding the library by its file name. Outside the
# system's directories that takes LD_LIBRARY_PATH, as for any plugin host:
# the program's run path would serve too, but not under AddressSanitizer,
# whose dlopen is the caller that the loader takes the run path from.
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
for example in jsonroundtrip sendreceive genericcaller; do
    modules=$pc search=
    [ "$example" != genericcaller ] || modules=${qt}Core search=$pc_libdir
    # shellcheck disable=SC2046
    "$cxx" -std=$std -fPIC "${flags[@]}" "$examples/$example/main.cpp" -o "$scratch/$example" \
        $(pkg-config --cflags --libs "$modules") -Wl,-rpath,"$pc_libdir" ||
        fail "example $example: build through pkg-config $modules"
    env ${search:+LD_LIBRARY_PATH="$search"} "$scratch/$example" >"$scratch/$example.log" 2>&1 ||
        { cat "$scratch/$example.log" >&2; fail "example $example: run"; }
done

# A host's own builder wins over the installed stand-in. The host programs
# are built without a sanitizer, whose runtime such a library needs first.
if [ "$platform_builder" != ON ] && [ -z "$sanitize" ]; then
    "$(dirname "${BASH_SOURCE[0]}")/check_host_builder.sh" "$qt_major" "$prefix" ||
        fail "a host's own builder against the installed package"
fi

echo "installed package OK"
