# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Runs the ctest tests of a build tree under valgrind memcheck (see ./run)."""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import time

build, supp, jobs, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
logdir = os.path.join(build, "valgrind")
os.makedirs(logdir, exist_ok=True)
shutil.rmtree(logdir, ignore_errors=True)
os.makedirs(logdir)

tests = json.loads(subprocess.check_output(
    ["ctest", "--test-dir", build, "--show-only=json-v1"]))["tests"]

ERROR_EXIT = 97  # memcheck's exit code on errors; distinct from the tests' own


def is_build_program(path):
    real = os.path.realpath(path)
    if not real.startswith(os.path.realpath(build) + os.sep) or not os.access(real, os.X_OK):
        return False
    with open(real, "rb") as f:
        return f.read(4) == b"\x7fELF"


def valgrind(name, children=True):
    return ["valgrind", "--tool=memcheck", "--quiet",
            "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--error-exitcode=%d" % ERROR_EXIT,
            "--suppressions=" + supp, "--gen-suppressions=all",
            "--num-callers=30",
            "--track-origins=" + os.environ.get("CAPABILITY_VG_TRACK_ORIGINS", "no"),
            # Children started from the build tree are checked too; the bus
            # and system tools are not.
            "--trace-children=" + ("yes" if children else "no"),
            "--trace-children-skip=/usr/*,/bin/*,/sbin/*,*.sh,*.py",
            "--log-file=" + os.path.join(logdir, name + ".%p.log")]


def plan(test):
    command = test.get("command") or []
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    # Wrappers that run the real program after "--".
    prefix = []
    if command and os.path.basename(command[0]) == "dbus-run-session" and "--" in command:
        cut = command.index("--") + 1
        prefix, command = command[:cut], command[cut:]
    if not command:
        return None
    wrapped = False
    if not is_build_program(command[0]):
        # A script that is handed programs of the build tree: the script runs
        # as it is, the programs under memcheck, through wrappers in their place.
        programs = [a for a in command[1:] if os.path.isfile(a) and is_build_program(a)]
        if not programs:
            return None
        wrapdir = os.path.join(logdir, "wrap", test["name"])
        os.makedirs(wrapdir, exist_ok=True)
        replaced = {}
        for program in programs:
            wrapper = os.path.join(wrapdir, os.path.basename(program))
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(
                    "'%s'" % a for a in valgrind(test["name"], children=False) + [program]))
            os.chmod(wrapper, 0o755)
            replaced[program] = wrapper
        command = [command[0]] + [replaced.get(a, a) for a in command[1:]]
        wrapped = True
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    # A test may time its children; valgrind makes everything ~30x slower.
    env.setdefault("QTEST_FUNCTION_TIMEOUT", "1800000")
    # The thread test repeats its race in many processes for TSan's sake; for
    # memcheck one process of each kind is enough.
    env.setdefault("CAPABILITY_RACE_PROCESSES", "1")
    argv = prefix + command if wrapped else prefix + valgrind(test["name"]) + command
    return {"name": test["name"], "argv": argv,
            "cwd": props.get("WORKING_DIRECTORY", build), "env": env}


def run(p):
    start = time.time()
    r = subprocess.run(p["argv"], cwd=p["cwd"], env=p["env"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    logs = sorted(f for f in os.listdir(logdir)
                  if f.startswith(p["name"] + ".") and f.endswith(".log"))
    problems = []
    for log in logs:
        text = open(os.path.join(logdir, log), errors="replace").read()
        if text.strip():
            problems.append((log, text))
    return p["name"], r.returncode, r.stdout.decode(errors="replace"), problems, time.time() - start


planned, skipped = [], []
for t in tests:
    if pattern and not re.search(pattern, t["name"]):
        continue
    # The load tests measure throughput against deadlines; under memcheck
    # they only time out, and the programs they drive are covered elsewhere.
    # json_hugetext walks gigabytes of text, and demo_limits_python sends the
    # registry calls of up to 140 MB, and demo_attacks floods it for seconds
    # against deadlines: minutes of work under memcheck, for code that the
    # sanitizer run covers with the same tests.
    # demo_systembus and demo_forgery_python run the registry as throwaway
    # users, and demo_hostile_root the client as nobody, who may neither
    # write memcheck's logs here nor be traced through its wrapper; the
    # sanitizer run covers them. json_mapmemory limits its children's address
    # space to little more than the text, which memcheck's own memory, in
    # the same address space, does not fit. demo_watchstream starts watch
    # hundreds of times and sends it bursts of 100 MB: an hour under
    # memcheck; the other watch tests run here.
    if re.search(os.environ.get("CAPABILITY_VG_EXCLUDE",
                                "^load_|^json_hugetext$|^json_mapmemory$|^demo_limits_python$|"
                                "^demo_attacks$|^demo_systembus$|^demo_forgery_python$|"
                                "^demo_hostile_root$|^demo_watchstream$"),
                 t["name"]):
        skipped.append(t["name"] + " (excluded)")
        continue
    # Left out on top of the above, e.g. by CI, which runs each demo test
    # under memcheck on one of the two builds only.
    also = os.environ.get("CAPABILITY_VG_ALSO_EXCLUDE")
    if also and re.search(also, t["name"]):
        skipped.append(t["name"] + " (excluded here)")
        continue
    p = plan(t)
    (planned if p else skipped).append(p or t["name"])

failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for name, code, output, problems, seconds in pool.map(run, planned):
        # Memcheck's exit code only reaches us from the top process; a child's
        # errors show in its log, so any non-empty log is a failure.
        ok = code == 0 and not problems
        print("%-34s %s  %5.1fs" % (name, "ok" if ok else "FAILED (exit %d)" % code, seconds))
        if not ok:
            failed.append(name)
            if code not in (0, ERROR_EXIT):
                print(output[-3000:])
            for log, text in problems:
                print("--- %s/%s\n%s" % (logdir, log, text[-6000:]))
for name in skipped:
    print("%-34s skipped" % name if name.endswith(")") else
          "%-34s skipped (not a program of the build tree)" % name)
if failed:
    print("memcheck: %d of %d tests failed: %s" % (len(failed), len(planned), " ".join(failed)))
    sys.exit(1)
print("memcheck: %d tests clean, %d skipped" % (len(planned), len(skipped)))
