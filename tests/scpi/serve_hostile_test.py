#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""lmx23x6ctl serve as its own process, met the way a hostile file or peer
would meet it: plain sockets, the module's end of a pseudo-terminal, and a
setups folder with links and FIFOs in it. Every wait is bounded, so a hang
fails the case instead of holding up the run.

    serve_hostile_test.py CASE CTL
"""

import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ptymodule import Failure, check  # noqa: E402
from scpiserve import Client, served_module  # noqa: E402


def batch(served, text, timeout=20.0):
    """Sends the batch, ends the input (a half-close), reads to the close."""
    sock = Client(served.port).sock
    sock.settimeout(timeout)
    sock.sendall(text)
    sock.shutdown(socket.SHUT_WR)
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            break
        data += piece
    sock.close()
    return data


def setups_case(ctl):
    """Links and FIFOs in the setups folder: the catalogue answers at once, a
    load is refused without quoting what a link leads to."""
    config = tempfile.TemporaryDirectory()
    folder = os.path.join(config.name, "lmx23x6", "setups")
    os.makedirs(folder)
    outside = os.path.join(config.name, "outside")
    os.makedirs(outside)
    secret = os.path.join(outside, "secret.txt")
    with open(secret, "w") as f:
        f.write("SECRET first line\n")
    pipe = os.path.join(outside, "pipe")
    os.mkfifo(pipe)
    os.symlink(secret, os.path.join(folder, "leak.lmxsetup"))
    os.symlink(pipe, os.path.join(folder, "stall.lmxsetup"))
    os.mkfifo(os.path.join(folder, "fifo.lmxsetup"))
    with served_module(ctl, config.name) as (module, served):
        client = Client(served.port)
        start = time.monotonic()
        check(client.query("PLL:SET:CAT?", timeout=5) == '""', "catalogue")
        check(time.monotonic() - start < 2, "the catalogue took %.1f s" % (time.monotonic() - start))
        for name in ("leak", "stall", "fifo"):
            client.write('PLL:SETup:LOAD "%s"' % name)
            error = client.query("SYST:ERR?", timeout=5)
            check(error.startswith("-224,"), "%s: %r" % (name, error))
            check("SECRET" not in error, "a link's target leaked: %r" % error)
            kind = "FIFO" if name == "fifo" else "symbolic link"
            check(kind in error, "%s: the refusal says what it is: %r" % (name, error))
        check(module.read_for(0.3) == b"", "a refused load sent nothing")
        client.close()
        served.stop()
        return 0


def half_close_case(ctl):
    """A client that sends a batch and ends its input gets every reply."""
    with served_module(ctl) as (_, served):
        check(batch(served, b"*IDN?\n").startswith(b"lmx23x6,ANY,"), "one query")
        lines = b"".join(b"ROSC:EXT:FREQ %d MHZ;:ROSC:EXT:FREQ?\n" % (10 + i) for i in range(100))
        replies = batch(served, lines + b"SYST:ERR?\n").decode().splitlines()
        check(replies[:100] == ["%d000000" % (10 + i) for i in range(100)],
              "a batch of 100: %r" % replies[:5])
        check(replies[100:] == ['0,"No error"'], "the batch's end: %r" % replies[100:])
        served.stop()
        return 0


def stall_case(ctl):
    """A module that stops taking bytes (its end of the pty unread): the queue
    to it stays bounded, other clients' queries answer at once, *OPC? and the
    lines that would send give up within the bound with -240; once the module
    reads again, commands go through."""
    with served_module(ctl) as (module, served):
        flooder = Client(served.port)
        # More than the pty's buffer takes, and the queue after it.
        flooder.sock.sendall(b"PLL:UPD\n" * 9000)
        other = Client(served.port)
        time.sleep(0.5)
        for _ in range(5):
            start = time.monotonic()
            check(other.query("*IDN?;PLL:CHIP?").endswith(";ANY"), "identity")
            took = time.monotonic() - start
            check(took < 0.5, "a query waited %.2f s behind a stalled module" % took)
        start = time.monotonic()
        opc = other.query("*OPC?", timeout=15)
        took = time.monotonic() - start
        check(opc == "0", "*OPC? with the module not reading: %r" % opc)
        check(took < 3.5, "*OPC? took %.1f s" % took)
        error = other.query("SYST:ERR?")
        check(error.startswith('-240,') and "not taking data" in error, "other: %r" % error)
        error = flooder.query("SYST:ERR?", timeout=15)
        check(error.startswith('-240,') and "not taking data" in error, "flooder: %r" % error)

        # The module reads again: what waited goes out, and so does the next.
        stop = threading.Event()
        taken = []

        def drain():
            while not stop.is_set():
                taken.append(module.read_for(0.05))

        reader = threading.Thread(target=drain)
        reader.start()
        try:
            deadline = time.monotonic() + 10
            while not b"".join(taken) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            check(flooder.query("PLL:UPD;*OPC?", timeout=15) == "1", "after the module reads")
        finally:
            stop.set()
            reader.join()
        check(len(b"".join(taken)) > 0, "nothing reached the module once it read")
        served.stop()
        return 0


def main():
    case, ctl = sys.argv[1], sys.argv[2]
    try:
        return {"setups": setups_case, "half_close": half_close_case,
                "stall": stall_case}[case](ctl)
    except (Failure, OSError) as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
