#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# The registry checks the internals of Qt D-Bus and libdbus that it relies on
# before it serves; when one does not hold, it refuses to serve, with exit
# code 1 and the reason, rather than stop reading later without a word.
# Usage: fence.sh REGISTRY CLIENT SHIM
. "$(dirname "$0")/../demo/lib.sh"
SHIM=${3:?usage: fence.sh REGISTRY CLIENT SHIM}

start_bus
echo "== libdbus does not keep the read-ahead cap"
# An AddressSanitizer build wants its runtime first; the shim is a stand-in.
run env LD_PRELOAD="$SHIM" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    timeout 20 "$REGISTRY" --state-dir "$work/state"
expect_eq "$code" 1 "exit code (stderr: $err)"
expect_contains "$err" "cannot bound the bus connection's queues: Qt D-Bus's connection is not the libdbus connection it seemed" \
    "the reason"
name_is_free || fail "the registry took its name all the same"

echo "== without the shim, the same registry serves"
start_registry "$work/state"
client 0 list
stop_registry
finish
