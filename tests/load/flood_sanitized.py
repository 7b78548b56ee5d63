#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""flood.py for a registry built with AddressSanitizer: the same floods and
checks, with room for the sanitizer's own memory.

The registry relies on internals of Qt D-Bus and libdbus to go on reading
under a flood (registry/busqueues.cpp); should they change, it stops
reading, and only a flood shows it. So the floods run in the sanitizer
builds too. There every allocation has red zones and freed memory is kept in
a quarantine, so the peak is higher for the same bounded queues: the
quarantine is kept to 32 MB here, and the peak may be twice flood.py's.
A registry whose queues were not bounded would still pass 2 GB, where the
flood is stopped.

Usage: flood_sanitized.py --registry R [flood.py's options]
"""
import sys

sys.dont_write_bytecode = True

import os  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flood  # noqa: E402

flood.PEAK_LIMIT_KB = 2 * flood.PEAK_LIMIT_KB
os.environ["ASAN_OPTIONS"] = ":".join(
    option for option in (os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=32") if option)

if __name__ == "__main__":
    sys.exit(flood.main())
