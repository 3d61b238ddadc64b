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
from ptymodule import Failure, Module, check  # noqa: E402
from serve_test import Served  # noqa: E402


def connect(served, timeout=10.0):
    sock = socket.create_connection(("127.0.0.1", served.port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def ask(sock, text, timeout=10.0):
    """Sends one line and reads one reply line."""
    sock.settimeout(timeout)
    sock.sendall(text.encode() + b"\n")
    data = b""
    while not data.endswith(b"\n"):
        piece = sock.recv(4096)
        check(piece != b"", "closed while waiting for the reply to %r" % text)
        data += piece
    return data[:-1].decode()


def batch(served, text, timeout=20.0):
    """Sends the batch, ends the input (a half-close), reads to the close."""
    sock = connect(served)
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
    module = Module()
    served = Served(ctl, module, config=config.name)
    try:
        sock = connect(served)
        start = time.monotonic()
        check(ask(sock, "PLL:SET:CAT?", timeout=5) == '""', "catalogue")
        check(time.monotonic() - start < 2, "the catalogue took %.1f s" % (time.monotonic() - start))
        for name in ("leak", "stall", "fifo"):
            sock.sendall(('PLL:SETup:LOAD "%s"\n' % name).encode())
            error = ask(sock, "SYST:ERR?", timeout=5)
            check(error.startswith("-224,"), "%s: %r" % (name, error))
            check("SECRET" not in error, "a link's target leaked: %r" % error)
            kind = "FIFO" if name == "fifo" else "symbolic link"
            check(kind in error, "%s: the refusal says what it is: %r" % (name, error))
        check(module.read_for(0.3) == b"", "a refused load sent nothing")
        sock.close()
        served.stop()
        return 0
    finally:
        if served.proc.poll() is None:
            served.proc.kill()
        module.close()


def half_close_case(ctl):
    """A client that sends a batch and ends its input gets every reply."""
    module = Module()
    served = Served(ctl, module)
    try:
        check(batch(served, b"*IDN?\n").startswith(b"lmx23x6,ANY,"), "one query")
        lines = b"".join(b"ROSC:EXT:FREQ %d MHZ;:ROSC:EXT:FREQ?\n" % (10 + i) for i in range(100))
        replies = batch(served, lines + b"SYST:ERR?\n").decode().splitlines()
        check(replies[:100] == ["%d000000" % (10 + i) for i in range(100)],
              "a batch of 100: %r" % replies[:5])
        check(replies[100:] == ['0,"No error"'], "the batch's end: %r" % replies[100:])
        served.stop()
        return 0
    finally:
        if served.proc.poll() is None:
            served.proc.kill()
        module.close()


def stall_case(ctl):
    """A module that stops taking bytes (its end of the pty unread): the queue
    to it stays bounded, other clients' queries answer at once, *OPC? and the
    lines that would send give up within the bound with -240; once the module
    reads again, commands go through."""
    module = Module()
    served = Served(ctl, module)
    try:
        flooder = connect(served)
        # More than the pty's buffer takes, and the queue after it.
        flooder.sendall(b"PLL:UPD\n" * 9000)
        other = connect(served)
        time.sleep(0.5)
        for _ in range(5):
            start = time.monotonic()
            check(ask(other, "*IDN?;PLL:CHIP?").endswith(";ANY"), "identity")
            took = time.monotonic() - start
            check(took < 0.5, "a query waited %.2f s behind a stalled module" % took)
        start = time.monotonic()
        opc = ask(other, "*OPC?", timeout=15)
        took = time.monotonic() - start
        check(opc == "0", "*OPC? with the module not reading: %r" % opc)
        check(took < 3.5, "*OPC? took %.1f s" % took)
        error = ask(other, "SYST:ERR?")
        check(error.startswith('-240,') and "not taking data" in error, "other: %r" % error)
        error = ask(flooder, "SYST:ERR?", timeout=15)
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
            check(ask(flooder, "PLL:UPD;*OPC?", timeout=15) == "1", "after the module reads")
        finally:
            stop.set()
            reader.join()
        check(len(b"".join(taken)) > 0, "nothing reached the module once it read")
        served.stop()
        return 0
    finally:
        if served.proc.poll() is None:
            served.proc.kill()
        module.close()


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
