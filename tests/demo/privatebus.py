# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""What the python3-dbus tests of the registry share: its names, the (si)
structure, and a dbus-daemon of their own."""
import subprocess

import dbus

SERVICE = "org.example.CapabilityRegistry"
IFACE = "org.example.CapabilityRegistry"


def capability(name, state):
    return dbus.Struct((dbus.String(name), dbus.Int32(state)), signature="si")


def start_bus():
    """Starts a private session dbus-daemon; returns its address and pid."""
    try:
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--nosyslog",
             "--print-address=1", "--print-pid=1"],
            check=True, capture_output=True, text=True, timeout=10).stdout.split()
    except (OSError, subprocess.SubprocessError) as error:
        raise RuntimeError(f"cannot start a private dbus-daemon: {error}") from None
    return out[0], int(out[1])
