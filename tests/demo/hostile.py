#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""capability-client against a hostile registry.

Usage: hostile.py CLIENT          the hostile registry
       hostile.py CLIENT LIBRARY  changes as root and as nobody (needs root)

Any process of the user's uid may own org.example.CapabilityRegistry on a
session bus. Here a python3-dbus peer does, on a private bus, and answers
from the tables below: errors whose texts hold terminal escapes, CRs, bidi
overrides or megabytes, and keys and names with the same in list, get and
watch. Nothing of it may reach the terminal as a control or as a character
that shows as nothing, every error is one short line, and the JSON printed
stays the same JSON value. Signals of the registry's path and interface from any
other connection are never printed.

With the library that the client loads, ChangesAsRoot instead: a change on
the session bus of a login is named as such to root, and to no one else.
"""
import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service

SERVICE = "org.example.CapabilityRegistry"
IFACE = "org.example.CapabilityRegistry"
ERROR = "org.example.CapabilityRegistry.Error."
# The fake registry's own interface, by which the test makes it signal.
HOSTILE_IFACE = "org.example.HostileRegistry"
CLIENT = None
LIBRARY = None
ROOT_NOTE = ("capability-client: changed the session bus's registry; the system registry "
             "needs --system\n")
STORED_NOTE = ('capability-client: the JSON gives no "name" and no "state": stored the empty '
               "name and the state 0 (available)\n")
CAMERA = '{"name":"camera","state":2}'

# What a terminal acts on, or shows as nothing: controls, the line and
# paragraph separators, format characters (the bidi marks and controls,
# zero-width characters, tags), surrogates, private use and unassigned code
# points, and the other characters that Unicode says show as nothing.
UNSHOWN_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}
INVISIBLE = re.compile("[\u034f\u115f\u1160\u17b4\u17b5\u180b-\u180f\u3164\ufe00-\ufe0f"
                       "\uffa0\U000e0100-\U000e01ef]")


def unshown(text):
    """The first character of TEXT that must not reach a terminal, or None."""
    for character in text:
        if unicodedata.category(character) in UNSHOWN_CATEGORIES or INVISIBLE.match(character):
            return character
    return None


# An OSC that sets the window title, a colour, a CR that overwrites the line,
# a CSI written as C1, and text turned around by U+202E.
ESCAPES = "\x1b]0;owned\x07\x1b[31mred\x1b[0m\rover\x9b2J\u202eevil\u202c"
HUGE = "\x1b[31m" + "x" * 5_000_000 + "\x1b[0m"

# Each row: the client's arguments, the error the fake registry answers them
# with (name, message), the exit code, and a text that the line must hold.
ERROR_ROWS = [
    (["get", "unknown"], ERROR + "UnknownKey",
     f'no capability is registered under "{ESCAPES}"', 5, r'"\u001b]0;owned\u0007\u001b[31mred'),
    (["get", "refused"], ERROR + "Refused", ESCAPES, 1, r"Get failed: \u001b]0;owned"),
    (["get", "huge"], ERROR + "Refused", HUGE, 1, r"Get failed: \u001b[31mxxx"),
    (["get", "huge-line"], ERROR + "Refused", "first\n" + HUGE, 1, "Get failed: first..."),
    (["set", "refused", "{}"], ERROR + "WriteFailed", ESCAPES, 1,
     r"Set failed: \u001b]0;owned\u0007\u001b[31mred\u001b[0m\u000dover\u009b2J\u202eevil\u202c"
     " (org.example.CapabilityRegistry.Error.WriteFailed)"),
    (["set", "huge", "{}"], ERROR + "TooLarge", HUGE, 1, "(org.example.CapabilityRegistry.Error"),
    (["remove", "refused"], "org.freedesktop.DBus.Error.AccessDenied", ESCAPES, 1,
     r"Remove was refused: \u001b]0;owned"),
    (["remove", "huge"], "org.freedesktop.DBus.Error.AccessDenied", HUGE, 1,
     "Remove was refused: "),
    (["get", "no-reply"], "org.freedesktop.DBus.Error.NoReply", HUGE, 10, "the outcome is not known"),
    (["get", "spawn"], "org.freedesktop.DBus.Error.Spawn.ChildExited", HUGE, 6,
     r"could not start the registry service org.example.CapabilityRegistry: \u001b[31m"),
    (["remove", "unknown"], ERROR + "UnknownKey", HUGE, 5, r"\u001b[31mxxx"),
    # Busy is a refusal for now, with a code of its own.
    (["set", "busy", "{}"], ERROR + "Busy", "1 MiB of changes wait", 12,
     "Set: the registry is busy (1 MiB of changes wait); nothing was changed; try again"),
    (["get", "busy"], ERROR + "Busy", ESCAPES, 12, r"Get: the registry is busy (\u001b]0;owned"),
]

# Keys and names that the fake registry holds: each of the controls, and
# what is no control at all.
HOSTILE_TEXTS = ["\x1b[31mred", "\u202etxt.exe", "line\u2028break", "para\u2029graph",
                 "del\x7f", "c1\x85\x9b", "iso\u2066late\u2069", "cr\rbel\x07",
                 "tab\tnl\n", 'quote" back\\ \u00e9 \u2713 \U0001f600',
                 # The invisible ones: marks, zero-width characters, a tag,
                 # a variation selector, a filler, a soft hyphen, U+FEFF;
                 # private use and a noncharacter; and letters of other
                 # scripts, which show as they are.
                 "rlm\u200falm\u061clrm\u200e", "zw\u200bsp\u200cnj\u200dj\u2060wj",
                 "tag\U000e0041", "vs\ufe0f", "fill\u3164er", "soft\u00adhy\ufeffphen",
                 "pua\ue000", "non\U0002ffff", "\u05d0\u05d1 \u0627 \u4e2d"]
ENTRIES = {f"key {text}": (f"name {text}", state)
           for state, text in enumerate(HOSTILE_TEXTS)}


def as_json_value(name, state):
    return {"type": "Capability", "value": {"name": name, "state": state}}


class FakeRegistry(dbus.service.Object):
    """Owns the registry's name, and answers from ERROR_ROWS and ENTRIES."""

    def __init__(self, bus):
        super().__init__(bus, "/registry")
        self.errors = {}
        for arguments, name, message, _, _ in ERROR_ROWS:
            self.errors[(arguments[0], arguments[1] if len(arguments) > 1 else None)] = (
                name, message)

    def answer(self, command, key=None):
        if (command, key) in self.errors:
            name, message = self.errors[(command, key)]
            raise dbus.exceptions.DBusException(message, name=name)

    @dbus.service.method(IFACE, in_signature="", out_signature="a{s(si)}")
    def GetAll(self):
        self.answer("list")
        return dbus.Dictionary({k: dbus.Struct(v, signature="si") for k, v in ENTRIES.items()},
                               signature="s(si)")

    @dbus.service.method(IFACE, in_signature="s", out_signature="(si)")
    def Get(self, key):
        self.answer("get", str(key))
        return dbus.Struct(ENTRIES[str(key)], signature="si")

    @dbus.service.method(IFACE, in_signature="s(si)", out_signature="")
    def Set(self, key, capability):
        self.answer("set", str(key))

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def Remove(self, key):
        self.answer("remove", str(key))

    @dbus.service.signal(IFACE, signature="s(si)")
    def Changed(self, key, capability):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def Removed(self, key):
        pass

    @dbus.service.method(HOSTILE_IFACE, in_signature="", out_signature="")
    def Signal(self):
        for key, (name, state) in ENTRIES.items():
            self.Changed(key, dbus.Struct((name, state), signature="si"))
            self.Removed(key)

    @dbus.service.method(HOSTILE_IFACE, in_signature="s", out_signature="")
    def Marker(self, key):
        self.Removed(key)


def serve(address):
    """The fake registry's process: it owns the name until it is killed."""
    # dbus-python dispatches through a GLib main loop. Its own binding to
    # GLib comes with python3-dbus; the loop itself is run through libglib
    # directly, which python3-dbus depends on, so that no other Python
    # package is needed.
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    glib = ctypes.CDLL("libglib-2.0.so.0")
    glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    registry = FakeRegistry(bus)
    while True:
        glib.g_main_context_iteration(None, 1)
    del name, registry


def start_bus(work):
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={work}/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
""")
    try:
        out = subprocess.run(
            ["dbus-daemon", f"--config-file={config}", "--fork", "--nosyslog",
             "--print-address=1", "--print-pid=1"],
            check=True, capture_output=True, text=True, timeout=10).stdout.split()
    except (OSError, subprocess.SubprocessError) as error:
        raise RuntimeError(f"cannot start a private dbus-daemon: {error}") from None
    return out[0], int(out[1])


class FakeRegistryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="capability-demo-hostile.")
        cls.address, cls.bus_pid = start_bus(cls.work.name)
        cls.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=cls.address, LC_ALL="C.UTF-8")
        cls.log = open(os.path.join(cls.work.name, "service.log"), "a+")
        # Not on the test's own stdout: a runner that reads it to the end
        # (memcheck's) would wait for as long as the fake registry lived.
        cls.service = subprocess.Popen([sys.executable, __file__, "--serve", cls.address],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=cls.log)
        cls.bus = dbus.bus.BusConnection(cls.address)
        deadline = time.monotonic() + 10
        while not cls.bus.name_has_owner(SERVICE):
            if time.monotonic() > deadline or cls.service.poll() is not None:
                cls.log.seek(0)
                log = cls.log.read()
                cls.tearDownClass()
                raise RuntimeError(f"the fake registry did not take its name within 10 s: {log}")
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.service.kill()
        cls.service.wait()
        os.kill(cls.bus_pid, signal.SIGTERM)
        cls.log.close()
        cls.work.cleanup()

    def client(self, *arguments, prefix=(), client=None, env=None):
        done = subprocess.run([*prefix, client or CLIENT, *arguments], env=env or self.env,
                              capture_output=True, timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()


class HostileRegistry(FakeRegistryTest):
    def assertNoControls(self, text, what):
        found = unshown(text)
        self.assertIsNone(found, f"{what} holds {found and hex(ord(found))}: {text[:400]!r}")

    def assertOneShortLine(self, err, what):
        self.assertTrue(err.endswith("\n"), f"{what}: {err[:400]!r}")
        self.assertNoControls(err[:-1], what)
        self.assertLessEqual(len(err), 800, f"{what}: {len(err)} characters on stderr")

    def test_errors(self):
        for arguments, name, message, code, expected in ERROR_ROWS:
            with self.subTest(arguments=arguments, error=name, size=len(message)):
                got, out, err = self.client(*arguments)
                self.assertEqual(got, code, err[:400])
                self.assertEqual(out, "")
                self.assertOneShortLine(err, "stderr")
                self.assertIn(expected, err)

    def test_list_and_get(self):
        code, out, err = self.client("list")
        self.assertEqual(code, 0, err[:400])
        self.assertTrue(out.endswith("\n"))
        self.assertNoControls(out[:-1], "list's output")
        self.assertEqual(json.loads(out), {
            "type": "Capabilitymap",
            "value": {k: {"name": n, "state": s} for k, (n, s) in ENTRIES.items()}})
        for key, (name, state) in ENTRIES.items():
            with self.subTest(key=key):
                code, out, err = self.client("get", key)
                self.assertEqual(code, 0, err[:400])
                self.assertNoControls(out[:-1], "get's output")
                self.assertEqual(json.loads(out), as_json_value(name, state))

    def test_watch(self):
        watch = subprocess.Popen([CLIENT, "watch"], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            self.assertIn(b"watching", watch.stderr.readline())
            dbus.Interface(self.bus.get_object(SERVICE, "/registry"), HOSTILE_IFACE).Signal()
            lines = [watch.stdout.readline().decode() for _ in range(2 * len(ENTRIES))]
        finally:
            watch.send_signal(signal.SIGTERM)
            watch.communicate(timeout=10)
        self.assertEqual(watch.returncode, 0)
        expected = []
        for key, (name, state) in ENTRIES.items():
            expected += [{"key": key, "capability": as_json_value(name, state)},
                         {"key": key, "removed": True}]
        for line in lines:
            self.assertTrue(line.endswith("\n"), repr(line))
            self.assertNoControls(line[:-1], "watch's output")
        self.assertEqual([json.loads(line) for line in lines], expected)

    def forge(self, member, signature, arguments, destination=None):
        signal = dbus.lowlevel.SignalMessage("/registry", IFACE, member)
        signal.append(*arguments, signature=signature)
        if destination:
            signal.set_destination(destination)
        self.bus.send_message(signal)

    def test_forged_signals(self):
        # Another connection sends the registry's signals, to everyone and to
        # watch alone; the bus delivers both, and watch prints neither.
        watch = subprocess.Popen([CLIENT, "watch"], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            self.assertIn(b"watching", watch.stderr.readline())
            unique = [name for name in self.bus.list_names() if name.startswith(":") and
                      self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                             "s", (name,)) == watch.pid]
            self.assertEqual(len(unique), 1, "watch's connection is not on the bus")
            for destination in (None, unique[0]):
                self.forge("Changed", "s(si)",
                           ["forged \x1b[31m", dbus.Struct(("forged", 1), signature="si")],
                           destination)
                self.forge("Removed", "s", ["forged"], destination)
            # The registry's own, after the forgeries: once it is printed,
            # they would have been.
            dbus.Interface(self.bus.get_object(SERVICE, "/registry"), HOSTILE_IFACE).Marker("real")
            line = watch.stdout.readline().decode()
        finally:
            watch.send_signal(signal.SIGTERM)
            watch.communicate(timeout=10)
        self.assertEqual(json.loads(line), {"key": "real", "removed": True})


class ChangesAsRoot(FakeRegistryTest):
    """Root in a login session has a session bus and a registry there that
    the system never reads: a change that goes to it is named, to root only,
    and only on the bus of a login, at $XDG_RUNTIME_DIR/bus. The fake
    registry's bus listens at WORK/bus, so with XDG_RUNTIME_DIR=WORK it is
    that bus; with another, it is a bus that a script started, as the demo
    does, where the line would only puzzle."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise RuntimeError("ChangesAsRoot needs root, to run the client as root and as nobody")
        super().setUpClass()
        # unittest calls no tearDownClass after a failed setUpClass, and the
        # bus and the fake registry would outlive the test.
        try:
            cls.make_copy()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_copy(cls):
        # A copy that nobody may run, with the library and those it needs
        # from the build tree: the tree may lie under a home closed to others.
        os.chmod(cls.work.name, 0o755)
        bin_dir = os.path.join(cls.work.name, "bin")
        os.mkdir(bin_dir, 0o755)
        needed = subprocess.run(["ldd", LIBRARY], check=True, capture_output=True,
                                text=True).stdout.split()
        local = [path for path in needed if path.startswith("/")
                 and not re.match(r"/(usr/)?lib", path)]
        for source in [CLIENT, LIBRARY, *local]:
            target = os.path.join(bin_dir, os.path.basename(source))
            with open(source, "rb") as f, open(target, "wb") as copy:
                copy.write(f.read())
            os.chmod(target, 0o755)
        cls.copy = os.path.join(bin_dir, os.path.basename(CLIENT))
        cls.env["LD_LIBRARY_PATH"] = bin_dir

    def test_changes(self):
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        login = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=self.address,
                     XDG_RUNTIME_DIR=self.work.name)
        scripted = dict(login, XDG_RUNTIME_DIR=os.path.join(self.work.name, "bin"))
        # Each row: who, the bus's kind, the options, the command, the exit
        # code, stderr.
        rows = [
            ("root", login, [], ["set", "camera", CAMERA], 0, ROOT_NOTE),
            ("root", login, [], ["remove", "camera"], 0, ROOT_NOTE),
            ("root", login, [], ["set", "camera", "{}"], 0, STORED_NOTE + ROOT_NOTE),
            ("root", scripted, [], ["set", "camera", CAMERA], 0, ""),
            ("root", scripted, [], ["remove", "camera"], 0, ""),
            ("root", login, ["--address", self.address], ["set", "camera", CAMERA], 0, ""),
            ("root", login, ["--system"], ["set", "camera", CAMERA], 0, ""),
            ("root", login, ["--system"], ["remove", "camera"], 0, ""),
            ("root", login, [], ["set", "busy", "{}"], 12, None),
            ("root", login, [], ["list"], 0, ""),
            ("nobody", login, [], ["set", "camera", CAMERA], 0, ""),
            ("nobody", login, [], ["remove", "camera"], 0, ""),
        ]
        for who, env, options, command, code, err in rows:
            bus = "login" if env is login else "scripted"
            with self.subTest(who=who, bus=bus, options=options, command=command):
                got, _, got_err = self.client(*options, *command, client=self.copy, env=env,
                                              prefix=nobody if who == "nobody" else ())
                self.assertEqual(got, code, got_err)
                if err is None:
                    self.assertNotIn("--system", got_err)
                else:
                    self.assertEqual(got_err, err)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CLIENT = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        LIBRARY = sys.argv.pop(1)
    if len(sys.argv) == 1:
        sys.argv.append("ChangesAsRoot" if LIBRARY else "HostileRegistry")
    unittest.main(verbosity=2)
