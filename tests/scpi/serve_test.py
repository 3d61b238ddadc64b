#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""lmx23x6ctl serve as its own process, driven by real SCPI clients from
Debian's packages, with the module's end of a pseudo-terminal reading the
bytes on the wire.

    serve_test.py pyvisa|lxi|sweep|return CTL STANDIN SWEEP_PY

Exit 77 (a loud skip) when the client it needs is not installed.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ptymodule import Failure, Module, check, wait_until  # noqa: E402
from scpiserve import (SKIP, Client, Served, Visa, end_quietly, first_setting,  # noqa: E402
                       pyvisa_or_none, served_module, skip_without)


def pyvisa_case(ctl):
    pyvisa = pyvisa_or_none()
    if pyvisa is None:
        return SKIP
    with served_module(ctl) as (module, served):
        visa = Visa(pyvisa, "TCPIP::127.0.0.1::%d::SOCKET" % served.port)
        synth = visa.open()
        query, write = synth.query, synth.write

        identity = first_setting(synth, module)
        check(query("PLL:FERR?") == "-100000", "error of N")
        module.write(b"OK N40FA0\r\n")

        # Two clients at once: each command's lines go out whole.
        other = visa.open("other")
        write("FREQ 1.001GHZ;:PLL:LDP DLD")
        other.write("PLL:PDP NEG;CPUM OFF")
        check(query("*OPC?") == "1", "*OPC?")
        check(other.query("*OPC?") == "1", "other *OPC?")
        wire = module.read_for(0.5)
        # Each line is one change, its texts in the order R, N, F.
        check(wire == b"N40FA4\r\nF00024\r\nN00FA4\r\nF00004\r\n"
              or wire == b"N00FA0\r\nF00000\r\nN00FA4\r\nF00004\r\n", "two clients: %r" % wire)
        check(query("PLL:REG? N") == "00FA4", "register text")

        write("PLL:CHIP LMX2306")
        check(query("SYST:ERR?").startswith('-222,"Data out of range; '), "refused chip")
        check(query("PLL:CHIP?") == "ANY", "chip kept")
        check(module.read_for(0.3) == b"", "a refusal sent nothing")

        # The port goes: what would send is refused, queries answer.
        module.close()
        time.sleep(0.5)
        write("FREQ 900MHZ")
        error = query("SYST:ERR?")
        check(error.startswith('-240,"Hardware error; '), "lost port: %r" % error)
        check("serve takes the port back" in error and "choose the port" not in error,
              "the server's own advice: %r" % error)
        check(query("FREQ?") == "1001000000", "queries after the loss")
        check(query("*IDN?") == identity, "identity after the loss")
        synth.close()
        other.close()
        log = served.stop(signal.SIGINT)
        check(re.search(r"\d\d:\d\d:\d\d\.\d{3} < OK N40FA0", log), "reply on stderr: %s" % log)
        logged = ""
        for root, _, files in os.walk(served.state.name):
            for name in files:
                with open(os.path.join(root, name), errors="replace") as f:
                    logged += f.read()
        check("N40FA0" in logged and "OK N40FA0" in logged, "session log: %r" % logged)
        visa.print()
        return 0


def lxi_case(ctl):
    if skip_without("lxi", "lxi-tools"):
        return SKIP
    config = tempfile.TemporaryDirectory()
    with served_module(ctl, config.name) as (module, served):
        def lxi(command):
            out = subprocess.run(["lxi", "scpi", "--address", "127.0.0.1", "--port",
                                  str(served.port), "--raw", command],
                                 capture_output=True, text=True, timeout=20)
            return out.stdout.strip()

        identity = lxi("*IDN?")
        check(identity.startswith("lmx23x6,ANY,%s," % module.path), "lxi *IDN?: %r" % identity)
        lxi("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ")
        module.expect_line(b"R0028\r\nN40FA0\r\nF00020\r\n")
        check(lxi("FREQ?") == "1000000000", "lxi FREQ?")
        lxi("PLL:UPD")
        module.expect_line(b"U\r\n")

        # A setup saved by lmx23x6ctl setup while the server runs: loading it
        # sends only the lines whose text changes (R 50, N 5000; F as before).
        saved = subprocess.run([ctl, "setup", "save", "Bench", "--fref", "10", "--fcomp", "200",
                                "--fout", "1000"], capture_output=True, text=True,
                               env=dict(os.environ, XDG_CONFIG_HOME=config.name))
        check(saved.returncode == 0, "setup save: %s" % saved.stderr)
        check(lxi("PLL:SET:CAT?") == '"Bench"', "catalog")
        lxi('PLL:SETup:LOAD "bench"')
        module.expect_line(b"R0032\r\nN41388\r\n")
        check(lxi("PLL:COMP?;:FREQ?") == "200000;1000000000", "loaded setup")
        unknown = lxi('PLL:SET:LOAD "nothing";:SYST:ERR?')
        check(unknown.startswith("-224,"), "unknown setup: %r" % unknown)
        check(module.read_for(0.3) == b"", "an unknown setup sent nothing")
        served.stop()
        return 0


def sweep_case(ctl, standin, sweep):
    if pyvisa_or_none() is None:
        return SKIP
    stand = subprocess.Popen([standin, "--fref", "10"], stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, text=True)
    served = None
    try:
        device = None
        while device is None:
            line = stand.stdout.readline()
            check(line != "", "the stand-in said nothing")
            found = re.search(r"(/dev/pts/\d+)", line)
            device = found.group(1) if found else None

        class Port:
            path = device

        served = Served(ctl, Port)
        out = subprocess.run([sys.executable, sweep, "--resource",
                              "TCPIP::127.0.0.1::%d::SOCKET" % served.port, "--fref", "10MHZ",
                              "--fcomp", "250KHZ", "--start", "1000MHZ", "--stop", "1000.5MHZ",
                              "--step", "100KHZ"], capture_output=True, text=True, timeout=60)
        check(out.returncode == 0, "sweep.py: %s %s" % (out.stdout, out.stderr))
        rows = [line.split("\t") for line in out.stdout.splitlines()[2:]]
        check(len(rows) == 6, "six steps: %r" % out.stdout)
        for requested, real, error in rows:
            n = round(float(requested) / 250e3)
            check(float(real) == n * 250e3, "real output of %s: %s" % (requested, real))
            check(int(error) == round(n * 250e3 - float(requested)), "error of %s" % requested)
        print(out.stdout)
        served.stop()
        return 0
    finally:
        if served is not None:
            end_quietly(served.proc)
        stand.send_signal(signal.SIGINT)
        stand.wait(timeout=10)


def return_case(ctl):
    """A module that comes back behind the same link may hold nothing: the
    server neither trusts what it sent before nor reports it."""
    folder = tempfile.TemporaryDirectory()
    link = os.path.join(folder.name, "module")
    first = Module()
    os.symlink(first.path, link)
    served = Served(ctl, type("Port", (), {"path": link}))
    # serve's stderr, line by line, as it comes.
    reader = threading.Thread(target=lambda: served.lines.extend(iter(served.proc.stderr.readline, "")),
                              daemon=True)
    reader.start()

    def says(text):
        return any(text in line for line in list(served.lines))

    second = None
    try:
        client = Client(served.port)
        client.write("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ")
        first.expect_line(b"R0028\r\nN40FA0\r\nF00020\r\n")
        check(client.query("FREQ?") == "1000000000", "before the loss")

        # The module goes, and another pty comes back behind the link.
        first.close()
        wait_until(lambda: says("Check the module"), "the loss")
        second = Module()
        os.symlink(second.path, link + ".new")
        os.replace(link + ".new", link)
        wait_until(lambda: says("is back at"), "the return")

        check(client.query("FREQ?") == "9.91E37", "FREQ? after the return")
        error = client.query("SYST:ERR?")
        check(error.startswith('-230,"Data corrupt or stale; ') and "unknown" in error,
              "FREQ? after the return: %r" % error)
        check(client.query("PLL:REG? N") == '""', "PLL:REG? after the return")
        check(client.query("SYST:ERR?").startswith("-230,"), "PLL:REG? queues the error")
        # The same setting again reaches the new module whole.
        client.write("FREQ 1GHZ")
        second.expect_line(b"R0028\r\nN40FA0\r\nF00020\r\n")
        check(client.query("FREQ?;:PLL:REG? N;:SYST:ERR?") == '1000000000;40FA0;0,"No error"',
              "known again")
        # *RST forgets what was sent: the same setting after it goes out whole.
        client.write("*RST;:ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ")
        second.expect_line(b"R0028\r\nN40FA0\r\nF00020\r\n")
        client.close()
        served.proc.send_signal(signal.SIGTERM)
        status = served.proc.wait(timeout=10)
        reader.join(timeout=10)
        check(status == 0, "serve exited %d: %s" % (status, "".join(served.lines)))
        return 0
    finally:
        end_quietly(served.proc)
        first.close()
        if second is not None:
            second.close()


def main():
    case, ctl = sys.argv[1], sys.argv[2]
    try:
        if case == "pyvisa":
            return pyvisa_case(ctl)
        if case == "lxi":
            return lxi_case(ctl)
        if case == "return":
            return return_case(ctl)
        return sweep_case(ctl, sys.argv[3], sys.argv[4])
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
