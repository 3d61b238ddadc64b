#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""lmx23x6ctl log over a generated session log: time and peak memory.

    log_read.py CTL [MIB]

Writes a day file of MIB MiB (100 by default) of entries as a flood of
PLL:UPD through serve writes them, then runs `lmx23x6ctl log` and
`lmx23x6ctl log --json` on it with their output to /dev/null, each timed
from spawn to exit, its peak resident memory from wait4(). Prints one line
of figures per run: "name seconds=S peak_mib=M lines=N".
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def make_log(folder, size):
    os.makedirs(folder, exist_ok=True)
    lines = []
    for i in range(1000):
        ms = i % 1000
        lines.append(b"2026-12-17T14:03:%02d.%03d+01:00 lmx23x6ctl[4242] /dev/ttyUSB0 > U\\r\\n\n"
                     % (i % 60, ms))
        lines.append(b"2026-12-17T14:03:%02d.%03d+01:00 lmx23x6ctl[4242] /dev/ttyUSB0 < OK U\\r\\n\n"
                     % (i % 60, ms))
    block = b"".join(lines)
    count = 0
    with open(os.path.join(folder, "2026-12-17.log"), "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)
            count += len(lines)
    return written, count


def measure(ctl, args, env):
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        proc = subprocess.Popen([ctl, "log"] + args, stdout=sink, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("log %s exited %d: %s" % (args, proc.returncode, proc.stderr.read()))
    return seconds, usage.ru_maxrss / 1024


def run(ctl, mib=100):
    scratch = tempfile.mkdtemp(prefix="lmx-log-bench-")
    try:
        size, count = make_log(os.path.join(scratch, "lmx23x6", "log"), mib * MIB)
        env = dict(os.environ, XDG_STATE_HOME=scratch, TZ="UTC0")
        results = {}
        for name, args in (("log", []), ("log --json", ["--json"])):
            results[name] = measure(ctl, args, env) + (size, count)
        return results
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ctl = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    for name, (seconds, peak, size, count) in run(ctl, mib).items():
        print("%s seconds=%.2f peak_mib=%.1f bytes=%d lines=%d" % (name, seconds, peak, size, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
