# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""What the Python tests of capability-registry share: its names and limits,
read from the registry's own sources so that they cannot drift; a bus of the
test's own (a session bus, a bus with the system bus's limits and an open
policy, the system bus's own configuration with the shipped policy, or the
same run by dbus-broker); the registry on it, seeded through its state file;
throwaway users for the roles of a system service; and a raw peer that sends
calls and never reads its socket.

Entry scripts set sys.dont_write_bytecode before importing this, so that a
test run leaves no __pycache__ in the source tree.
"""
import glob
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import dbus

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Failure(Exception):
    """A check, or the setup a check needs, failed; the message says which."""


def _names():
    path = os.path.join(SOURCE_DIR, "common", "registrynames.h")
    with open(path, encoding="utf-8") as f:
        names = dict(re.findall(r'const char (\w+)\[\] = "([^"]*)";', f.read()))
    if not names:
        raise Failure(f"no names in {path}")
    return names


def _limits():
    """The registry's constexpr limits, from its headers, with the arithmetic
    of their definitions worked out."""
    limits = {}
    pattern = re.compile(r"(?:static\s+)?constexpr\s+(?:qint64|int|long|quint64)\s+(\w+)\s*=\s*"
                         r"([^;{}]+);")
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "registry", "*.h"))):
        with open(path, encoding="utf-8") as f:
            for name, expression in pattern.findall(f.read()):
                expression = re.sub(r"\b\w+::", "", " ".join(expression.split()))
                if not re.fullmatch(r"[\w\s+*/()-]+", expression):
                    continue
                try:
                    limits[name] = int(eval(expression, {"__builtins__": {}}, dict(limits)))
                except (NameError, SyntaxError):
                    pass
    return limits


NAMES = _names()
SERVICE = NAMES["serviceName"]
PATH = NAMES["objectPath"]
IFACE = NAMES["interfaceName"]
UNKNOWN_KEY = NAMES["unknownKeyError"]
WRITE_FAILED = NAMES["writeFailedError"]
TOO_LARGE = NAMES["tooLargeError"]
BUSY = NAMES["busyError"]

LIMITS = _limits()
for _needed in ("maxKeyBytes", "maxNameBytes", "maxStateBytes", "entryOverheadBytes"):
    if _needed not in LIMITS:
        raise Failure(f"the registry's headers in {SOURCE_DIR}/registry define no {_needed}")
MAX_KEY = LIMITS["maxKeyBytes"]
MAX_NAME = LIMITS["maxNameBytes"]
MAX_STATE = LIMITS["maxStateBytes"]
PER_ENTRY = LIMITS["entryOverheadBytes"]

# The system bus's own limits, which dbus-daemon applies when its
# configuration names none (see the comments in /usr/share/dbus-1/system.conf).
SYSTEM_MAX_INCOMING_BYTES = 133169152

# The bus daemon's refusal of a call while its queue towards the registry is full.
LIMITS_EXCEEDED = "org.freedesktop.DBus.Error.LimitsExceeded"


def capability(name, state):
    return dbus.Struct((dbus.String(name), dbus.Int32(state)), signature="si")


def status_kb(pid, field):
    """A field of /proc/PID/status in kB, such as VmRSS or VmHWM."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure(f"no {field} in /proc/{pid}/status")


def map_text(entries):
    """The registry's own state file text for (key, name, state) entries, in its
    order (UTF-16 code units)."""
    import json
    body = ", ".join(f'{json.dumps(k, ensure_ascii=False)}:{{ "name" : '
                     f'{json.dumps(n, ensure_ascii=False)}, "state" : {s} }}'
                     for k, n, s in sorted(entries, key=lambda e: e[0].encode("utf-16-be")))
    return '{"type":"Capabilitymap", "value":{' + body + "}}\n"


def run_with_lock_retries(command):
    """Runs COMMAND (useradd and friends), again while it gives up because
    another process holds the lock on /etc/passwd, as tests running at once
    may: 40 tries, 0.25 s apart. Returns the last run, its output captured."""
    for _ in range(40):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode == 0 or "lock" not in done.stderr.lower():
            return done
        time.sleep(0.25)
    return done


def retry(command, what):
    """COMMAND with lock retries; a Failure that says WHAT when it fails."""
    done = run_with_lock_retries(command)
    if done.returncode != 0:
        raise Failure(f"cannot {what} (these tests need root): {done.stderr.strip()}")


def create_group(name):
    retry(["groupadd", "--system", name], f"create the group {name}")


def create_user(name, groups=()):
    """The system user NAME, with a group of its own and in GROUPS, without a
    home or a login shell."""
    options = ["--groups", ",".join(groups)] if groups else []
    retry(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
           "/nonexistent", "--shell", "/usr/sbin/nologin"] + options + [name],
          f"create the user {name}")


def remove_users(users, groups, warn=True):
    """Removes the users and groups that exist of those named, with a warning
    for each that cannot be removed. Returns False if any could not."""
    removed = True
    for database, names, remove in (("passwd", users, "userdel"), ("group", groups, "groupdel")):
        for name in names:
            if subprocess.run(["getent", database, name], capture_output=True).returncode != 0:
                continue
            done = run_with_lock_retries([remove, name])
            if done.returncode != 0:
                removed = False
                if not warn:
                    continue
                what = "user" if database == "passwd" else "group"
                print(f"WARNING: cannot remove the {what} {name}: {done.stderr.strip()}",
                      file=sys.stderr)
    return removed


def remove_stale_users(base):
    """Throwaway users and groups named BASE_PID_... whose process PID is gone:
    a test killed outright (a ctest timeout) leaves them behind."""
    stale = re.compile(rf"^{re.escape(base)}_(\d+)_")
    found = {}
    for database in ("passwd", "group"):
        listing = subprocess.run(["getent", database], capture_output=True, text=True).stdout
        found[database] = [name for name in (line.split(":", 1)[0] for line in listing.splitlines())
                           if (match := stale.match(name))
                           and not os.path.exists(f"/proc/{match.group(1)}")]
    remove_users(found["passwd"], found["group"], warn=False)


class Users:
    """Throwaway system users and groups whose names carry this process's pid,
    removed by close(); those left by a test killed outright go with the next
    run, once the process whose pid they carry is gone."""

    def __init__(self, prefix=None):
        base = prefix or os.environ.get("CAPABILITY_TEST_USER_PREFIX", "regacc")
        if os.geteuid() != 0:
            raise Failure("this test needs root, to create users and act as them")
        for tool in ("useradd", "userdel", "groupadd", "groupdel", "setpriv"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is missing (Debian packages passwd, util-linux)")
        self.prefix = f"{base}_{os.getpid()}_"
        self.users, self.groups = [], []
        remove_stale_users(base)

    def group(self, name):
        full = self.prefix + name
        self.groups.append(full)
        create_group(full)
        return full

    def user(self, name, *groups):
        full = self.prefix + name
        self.users.append(full)
        self.groups.append(full)
        create_user(full, [self.prefix + g for g in groups])
        return full

    @staticmethod
    def as_user(name):
        """The command prefix that runs a command as NAME, with its groups."""
        return ["setpriv", f"--reuid={name}", f"--regid={name}", "--init-groups", "--"]

    def close(self):
        # The processes that ran as them are stopped by their owners, by pid.
        remove_users(self.users, self.groups)
        self.users, self.groups = [], []


SYSTEM_LIMITS_OPEN = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
"""


SHIPPED_POLICY = os.path.join(SOURCE_DIR, "registry", "org.example.CapabilityRegistry.conf")


def write_policy(directory, owner=None, writers=None, source=SHIPPED_POLICY):
    """The registry's bus policy (the shipped one unless SOURCE names
    another) in DIRECTORY, for OWNER as the registry's user and WRITERS as its
    writers group where they are given."""
    with open(source, encoding="utf-8") as f:
        policy = f.read()
    if owner:
        policy = policy.replace('user="capability-registry"', f'user="{owner}"')
    if writers:
        policy = policy.replace('group="capability-writers"', f'group="{writers}"')
    with open(os.path.join(directory, "org.example.CapabilityRegistry.conf"), "w",
              encoding="utf-8") as f:
        f.write(policy)


def system_configuration(directory, socket_path):
    """The system bus's own configuration, to run as root on a socket of its
    own, its policy directory DIRECTORY/policy and nothing from /etc;
    everything else as the system bus has it."""
    with open("/usr/share/dbus-1/system.conf", encoding="utf-8") as f:
        text = f.read()
    for pattern, replacement in [
            (r"<user>.*?</user>", ""), (r"<fork/>", ""), (r"<pidfile>.*?</pidfile>", ""),
            (r"<syslog/>", ""), (r"<servicehelper>.*?</servicehelper>", ""),
            (r"<standard_system_servicedirs/>",
             f"<servicedir>{directory}/services</servicedir>"),
            (r"<listen>.*?</listen>", f"<listen>unix:path={socket_path}</listen>"),
            (r"<include [^>]*>/etc/[^<]*</include>", ""),
            (r"<includedir>[^<]*</includedir>", ""),
            (r"</busconfig>", f"<includedir>{directory}/policy</includedir></busconfig>")]:
        text, count = re.subn(pattern, replacement, text, flags=re.S)
        if count == 0 and pattern not in ("<fork/>", "<syslog/>"):
            raise Failure(f"the system bus configuration has no {pattern}")
    return text


class Bus:
    """A bus of the test's own in DIRECTORY, of one of these kinds:

    session        the session bus's configuration (1 GB queues);
    system-limits  the system bus's limits, which dbus-daemon applies when its
                   configuration names none, and a policy that allows all;
    system         the system bus's own configuration and policy, with the
                   shipped policy of the registry for OWNER and WRITERS;
    broker         the same configuration as system, run by dbus-broker.
    """

    KINDS = ("session", "system-limits", "system", "broker")

    def __init__(self, directory, kind, owner=None, writers=None):
        if kind not in self.KINDS:
            raise Failure(f"unknown kind of bus {kind!r}")
        self.kind = kind
        self.directory = directory
        self.pid = None
        self.process = None
        self.socket = os.path.join(directory, "socket")
        self.address = f"unix:path={self.socket}"
        os.makedirs(directory, mode=0o755, exist_ok=True)
        config = os.path.join(directory, "bus.conf")
        if kind == "session":
            command = ["dbus-daemon", "--session", f"--address={self.address}"]
        else:
            if kind == "system-limits":
                text = SYSTEM_LIMITS_OPEN.format(socket=self.socket)
            else:
                for sub in ("policy", "services"):
                    os.makedirs(os.path.join(directory, sub), mode=0o755, exist_ok=True)
                self.install_policy(owner, writers)
                text = system_configuration(directory, self.socket)
            with open(config, "w", encoding="utf-8") as f:
                f.write(text)
            command = ["dbus-daemon", f"--config-file={config}"]
        if kind == "broker":
            self.start_broker(config)
            return
        try:
            out = subprocess.run(command + ["--fork", "--nosyslog", "--print-address=1",
                                            "--print-pid=1"],
                                 check=True, capture_output=True, text=True, timeout=10)
        except (OSError, subprocess.SubprocessError) as error:
            raise Failure(f"cannot start a private dbus-daemon ({kind}); these tests need "
                          f"one: {error} {getattr(error, 'stderr', '') or ''}") from None
        self.address, pid = out.stdout.split()[:2]
        self.pid = int(pid)

    def install_policy(self, owner, writers):
        write_policy(os.path.join(self.directory, "policy"), owner, writers)

    def start_broker(self, config):
        """dbus-broker's launcher logs to the journal and takes its socket from
        socket activation: it runs in a mount namespace of its own, with a
        journal socket of the test's own over /run/systemd."""
        for tool in ("dbus-broker-launch", "systemd-socket-activate", "unshare"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is missing (Debian packages dbus-broker, systemd, "
                              "util-linux)")
        journal = os.path.join(self.directory, "journal.log")
        script = f"""
mount -t tmpfs -o size=1m,mode=0755 tmpfs /run/systemd || exit 99
mkdir /run/systemd/journal
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/run/systemd/journal/socket")
out = open(sys.argv[1], "ab", buffering=0)
while True:
    out.write(s.recv(65536) + b"\\n")' {journal} &
while [ ! -S /run/systemd/journal/socket ]; do sleep 0.01; done
exec systemd-socket-activate -E DBUS_SYSTEM_BUS_ADDRESS={self.address} -l {self.socket} \
    dbus-broker-launch --scope system --config-file {config}
"""
        self.log = open(os.path.join(self.directory, "broker.err"), "a+")
        self.process = subprocess.Popen(["unshare", "--mount", "--propagation", "private",
                                         "--kill-child", "/bin/bash", "-c", script],
                                        stdout=self.log, stderr=self.log,
                                        start_new_session=True)
        deadline = time.monotonic() + 10
        while True:
            if os.path.exists(self.socket):
                # Every user may connect, as to the system bus.
                os.chmod(self.socket, 0o666)
                try:
                    bus = dbus.bus.BusConnection(self.address)
                    bus.list_names()
                    bus.close()
                    break
                except dbus.exceptions.DBusException:
                    pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.log.seek(0)
                raise Failure("cannot start dbus-broker on a socket of its own: "
                              + self.log.read()[-2000:])
            time.sleep(0.05)
        # The broker itself is a child of the launcher.
        found = subprocess.run(["pgrep", "-x", "-s", str(self.process.pid), "dbus-broker"],
                               capture_output=True, text=True).stdout.split()
        self.pid = int(found[0]) if found else None

    def close(self):
        if self.process is not None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self.log.close()
        elif self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def name_owner_pid(bus):
    """The pid of the owner of the registry's name on BUS, or None: a
    registry started anew is ready once its own process owns the name, not
    when one killed before it still does."""
    try:
        return int(bus.call_blocking(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", "s", (SERVICE,)))
    except dbus.exceptions.DBusException:
        return None


def copy_registry(registry, directory):
    """REGISTRY and the libraries it was built with, copied into DIRECTORY
    where any user may run them: the build tree may lie under a home that
    others cannot enter. Returns the copy's path; LD_LIBRARY_PATH must name
    DIRECTORY."""
    os.makedirs(directory, mode=0o755, exist_ok=True)
    os.chmod(directory, 0o755)
    copy = os.path.join(directory, "capability-registry")
    shutil.copy(registry, copy)
    os.chmod(copy, 0o755)
    listing = subprocess.run(["ldd", registry], capture_output=True, text=True).stdout
    for library in re.findall(r"=> (/\S+)", listing):
        if not re.match(r"^/(usr/)?lib", library):
            shutil.copy(library, directory)
            os.chmod(os.path.join(directory, os.path.basename(library)), 0o644)
    return copy


class Rig:
    """A work directory, a bus of KIND in it and capability-registry on it.

    On a session or system-limits bus the registry runs as this process's
    user with --address; on a system or broker bus it runs as OWNER (a
    throwaway user) with --system and STATE_DIRECTORY, as systemd would start
    it, and WRITERS names its writers group."""

    def __init__(self, registry, kind="session", label="registry", owner=None, writers=None):
        self.work = tempfile.mkdtemp(prefix=f"capability-{label}.")
        os.chmod(self.work, 0o711)
        self.registry_path = registry
        self.kind = kind
        self.owner = owner
        self.writers = writers
        self.registry = None
        self.children = []
        self.state_dir = os.path.join(self.work, "state")
        self.state_file = os.path.join(self.state_dir, "state.json")
        self.log_path = os.path.join(self.work, "registry.log")
        self.bus_handle = None
        try:
            self.bus_handle = Bus(os.path.join(self.work, "bus"), kind, owner, writers)
        except BaseException:
            self.close()
            raise
        self.address = self.bus_handle.address
        self.bus_pid = self.bus_handle.pid
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, LC_ALL="C.UTF-8")
        self.bus = dbus.bus.BusConnection(self.address)

    def seed(self, entries):
        """Writes a state file of (key, name, state) entries."""
        os.makedirs(self.state_dir, exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as f:
            f.write(map_text(entries))

    def seed_text(self, text):
        os.makedirs(self.state_dir, exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as f:
            f.write(text)

    def copy_for_others(self):
        """The registry and the libraries it was built with, copied where any
        user may run them. Returns the copy's path and the environment to
        run it."""
        directory = os.path.join(self.work, "bin")
        return copy_registry(self.registry_path, directory), dict(self.env,
                                                                   LD_LIBRARY_PATH=directory)

    def start_registry(self, limit=30, extra=()):
        os.makedirs(self.state_dir, exist_ok=True)
        if self.kind in ("system", "broker"):
            path, env = self.copy_for_others()
            shutil.chown(self.state_dir, self.owner, self.owner)
            for name in os.listdir(self.state_dir):
                shutil.chown(os.path.join(self.state_dir, name), self.owner, self.owner)
            os.chmod(self.state_dir, 0o700)
            env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=self.address, STATE_DIRECTORY=self.state_dir)
            command = Users.as_user(self.owner) + [path, "--system"]
            if self.writers:
                command += ["--writers-group", self.writers]
        else:
            env = self.env
            command = [self.registry_path, "--state-dir", self.state_dir, "--address",
                       self.address]
        with open(self.log_path, "a") as log:
            self.registry = subprocess.Popen(command + list(extra), env=env, stderr=log)
        # Until this registry owns the name: one killed before it may still
        # own it for a moment.
        deadline = time.monotonic() + limit
        while name_owner_pid(self.bus) != self.registry.pid:
            if self.registry.poll() is not None:
                raise Failure(f"capability-registry exited with {self.registry.returncode}: "
                              + self.log())
            if time.monotonic() > deadline:
                raise Failure(f"capability-registry did not take {SERVICE} within {limit} s: "
                              + self.log())
            time.sleep(0.02)

    def registry_alive(self):
        return self.registry is not None and self.registry.poll() is None

    def kill_registry(self):
        self.registry.kill()
        self.registry.wait()
        self.registry = None
        deadline = time.monotonic() + 5
        while self.bus.name_has_owner(SERVICE):
            if time.monotonic() > deadline:
                raise Failure("the registry's name outlived kill -9")
            time.sleep(0.01)

    def stop_registry(self):
        self.registry.terminate()
        try:
            code = self.registry.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("capability-registry did not stop within 10 s of SIGTERM") from None
        self.registry = None
        if code != 0:
            raise Failure(f"capability-registry exited with {code} after SIGTERM")

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def proxy(self, bus=None):
        return dbus.Interface((bus or self.bus).get_object(SERVICE, PATH, introspect=False),
                              IFACE)

    def registry_connection_stats(self):
        """The bus daemon's statistics of the registry's connection (root may
        ask dbus-daemon for them), or None where the bus has none."""
        try:
            owner = self.bus.get_name_owner(SERVICE)
            stats = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.Debug.Stats",
                                           "GetConnectionStats", "s", (owner,), timeout=5)
            return {str(k): int(v) for k, v in stats.items() if isinstance(v, (int, dbus.UInt32))}
        except dbus.exceptions.DBusException:
            return None

    def close(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()
        if self.registry is not None and self.registry.poll() is None:
            self.registry.kill()
            self.registry.wait()
        if self.bus_handle is not None:
            self.bus_handle.close()
        shutil.rmtree(self.work, ignore_errors=True)


def _pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


def _string(text):
    """A D-Bus STRING at a 4-aligned offset."""
    raw = text.encode()
    return struct.pack("<I", len(raw)) + raw + b"\0"


def _signature(text):
    raw = text.encode()
    return bytes([len(raw)]) + raw + b"\0"


def raw_message(serial, member, body_signature="", body=b"", no_reply=False,
                destination=SERVICE, path=PATH, interface=IFACE):
    """A little-endian METHOD_CALL, marshalled by hand: a peer that never reads
    must control its socket, which no binding lets it do."""
    fields = b""
    for code, type_code, value in ((1, "o", path), (2, "s", interface), (3, "s", member),
                                   (6, "s", destination), (8, "g", body_signature)):
        if code == 8 and not body_signature:
            continue
        fields = _pad(fields, 8)
        fields += bytes([code]) + _signature(type_code)
        fields += _signature(value) if type_code == "g" else _string(value)
    header = struct.pack("<cBBBII", b"l", 1, 0x1 if no_reply else 0, 1, len(body), serial)
    header += struct.pack("<I", len(fields)) + fields
    return _pad(header, 8) + body


# Header fields of a message, by their codes.
MEMBER, ERROR_NAME, REPLY_SERIAL, SENDER = 3, 4, 5, 7
# Message types.
METHOD_CALL, METHOD_RETURN, ERROR = 1, 2, 3


def read_message(sock, buffer):
    """The next whole message from SOCK, little-endian as the bus sends to a
    little-endian peer, as (type, serial, bytes); BUFFER keeps what follows."""
    while True:
        if len(buffer) >= 16:
            body, serial, fields = struct.unpack_from("<III", buffer, 4)
            total = 16 + fields + (-fields % 8) + body
            if len(buffer) >= total:
                message = bytes(buffer[:total])
                del buffer[:total]
                return message[1], serial, message
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("the bus closed the connection")
        buffer += chunk


def header_field(message, wanted):
    """The header field of code WANTED of a little-endian MESSAGE, or None."""
    fields_end = 16 + struct.unpack_from("<I", message, 12)[0]
    at = 16
    while at < fields_end:
        at += -at % 8
        code, size = message[at], message[at + 1]
        kind = chr(message[at + 2])
        at += 3 + size
        if kind in "so":
            at += -at % 4
            length = struct.unpack_from("<I", message, at)[0]
            value = message[at + 4:at + 4 + length].decode()
            at += 4 + length + 1
        elif kind == "g":
            length = message[at]
            value = message[at + 1:at + 1 + length].decode()
            at += 1 + length + 1
        else:  # "u", the only other type of a header field
            at += -at % 4
            value = struct.unpack_from("<I", message, at)[0]
            at += 4
        if code == wanted:
            return value
    return None


def method_return(serial, reply_serial, destination):
    """A METHOD_RETURN without a body, marshalled by hand as raw_message does."""
    fields = bytes([5, 1]) + b"u\0" + struct.pack("<I", reply_serial)
    fields = _pad(fields, 8)
    fields += bytes([6]) + _signature("s") + _string(destination)
    header = struct.pack("<cBBBII", b"l", 2, 0x1, 1, 0, serial) + struct.pack("<I", len(fields))
    return _pad(header + fields, 8)


def set_body(key, name, state):
    body = _pad(_string(key), 8)          # the struct starts 8-aligned
    body += _pad(_string(name), 4)
    return body + struct.pack("<i", state)


def get_body(key):
    return _string(key)


class RawPeer:
    """A bus connection whose socket is written and never read."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        where = dict(part.split("=", 1) for part in address.split(":", 1)[1].split(","))
        if "path" in where:
            self.sock.connect(where["path"])
        else:
            self.sock.connect("\0" + where["abstract"])
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode()
                          + b"\r\n")
        answer = b""
        while not answer.endswith(b"\r\n"):
            chunk = self.sock.recv(256)
            if not chunk:
                raise Failure("the bus closed a raw peer's connection during AUTH")
            answer += chunk
        if not answer.startswith(b"OK "):
            raise Failure(f"the bus refused a raw peer: {answer!r}")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 1
        self.send(raw_message(1, "Hello", destination="org.freedesktop.DBus",
                              path="/org/freedesktop/DBus", interface="org.freedesktop.DBus"))

    def send(self, data):
        self.sock.sendall(data)

    def call(self, member, body_signature="", body=b"", no_reply=False):
        self.serial += 1
        self.send(raw_message(self.serial, member, body_signature, body, no_reply))

    def close(self):
        self.sock.close()


USAGE = """usage: registryrig.py COMMAND ARGUMENTS, for the shell tests (tests/demo/users.sh,
tests/demo/systembus.sh), which share these parts of the rig:
  system-config DIRECTORY POLICY [OWNER WRITERS]
                      DIRECTORY/policy with the registry's policy file POLICY
                      (for OWNER and WRITERS), DIRECTORY/services, and the
                      system bus's own configuration on DIRECTORY/socket with
                      them, printed
  retry COMMAND...    COMMAND, again while /etc/passwd is locked; its exit code
  create-group NAME   a system group
  create-user NAME [GROUP...]
                      a system user with a group of its own, in the GROUPs
  remove USERS... -- GROUPS...
                      the users and groups named, those that exist
  remove-stale BASE   throwaway users and groups of BASE whose process is gone
  copy-registry REGISTRY DIRECTORY
                      REGISTRY and its libraries of the build, where any user
                      may run them; the copy's path, printed"""


def main(arguments):
    command, rest = (arguments[0], arguments[1:]) if arguments else ("", [])
    try:
        if command == "system-config" and len(rest) in (2, 4):
            directory = rest[0]
            for sub in ("policy", "services"):
                os.makedirs(os.path.join(directory, sub), mode=0o755, exist_ok=True)
            write_policy(os.path.join(directory, "policy"), *rest[2:], source=rest[1])
            print(system_configuration(directory, os.path.join(directory, "socket")))
            return 0
        if command == "retry" and rest:
            done = run_with_lock_retries(rest)
            sys.stdout.write(done.stdout)
            sys.stderr.write(done.stderr)
            return done.returncode
        if command == "create-group" and len(rest) == 1:
            create_group(rest[0])
            return 0
        if command == "create-user" and rest:
            create_user(rest[0], rest[1:])
            return 0
        if command == "remove" and "--" in rest:
            split = rest.index("--")
            return 0 if remove_users(rest[:split], rest[split + 1:]) else 1
        if command == "copy-registry" and len(rest) == 2:
            print(copy_registry(*rest))
            return 0
        if command == "remove-stale" and len(rest) == 1:
            remove_stale_users(rest[0])
            return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(USAGE, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
