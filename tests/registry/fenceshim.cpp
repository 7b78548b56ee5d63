// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Preloaded into the registry: libdbus as if it no longer kept the read-ahead
// cap that the registry sets, one of the internals that the registry checks
// before it serves.
extern "C" long dbus_connection_get_max_received_size(void *)
{
    return 0;
}
