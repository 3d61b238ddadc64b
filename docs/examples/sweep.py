#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Steps an LMX23x6 module served by `lmx23x6ctl serve` over a range of
outputs with PyVISA, and reads back at each step the output the registers
really give and the error of N's rounding.

    sudo apt install python3-pyvisa python3-pyvisa-py
    lmx23x6ctl --port 1 serve &
    ./sweep.py --fref 10MHZ --fcomp 250KHZ --start 1000MHZ --stop 1001MHZ --step 100KHZ

Frequencies are given as the server takes them: a number with HZ, KHZ, MHZ or
GHZ, hertz when there is none.
"""

import argparse
import sys

import pyvisa


def hertz(text):
    """A frequency as the server reads it, in hertz."""
    units = {"GHZ": 1e9, "MHZ": 1e6, "KHZ": 1e3, "HZ": 1.0}
    t = text.strip().upper()
    for suffix, scale in units.items():
        if t.endswith(suffix):
            return float(t[: -len(suffix)]) * scale
    return float(t)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET",
                        help="the server's VISA resource (default: %(default)s)")
    parser.add_argument("--fref", default="10MHZ", help="reference frequency")
    parser.add_argument("--fcomp", default="250KHZ", help="comparison frequency")
    parser.add_argument("--start", default="1000MHZ", help="first output")
    parser.add_argument("--stop", default="1001MHZ", help="last output")
    parser.add_argument("--step", default="250KHZ", help="step between outputs")
    args = parser.parse_args()

    start, stop, step = hertz(args.start), hertz(args.stop), hertz(args.step)
    if step <= 0 or stop < start:
        parser.error("--step must be above 0 and --stop at or above --start")

    rm = pyvisa.ResourceManager("@py")
    synth = rm.open_resource(args.resource, read_termination="\n", write_termination="\n",
                             timeout=5000)
    print(synth.query("*IDN?"))
    synth.write("*CLS")
    synth.write("ROSCillator:EXTernal:FREQuency " + args.fref)
    synth.write("PLL:COMParison " + args.fcomp)

    print("requested_hz\treal_output_hz\terror_hz")
    count = int(round((stop - start) / step)) + 1
    failed = False
    for i in range(count):
        requested = start + i * step
        synth.write("FREQuency %.3f" % requested)
        # One round trip for both answers, and the error queue with them.
        real, error, status = synth.query(":FREQuency?;:PLL:FERRor?;:SYSTem:ERRor?").split(";", 2)
        if not status.startswith("0,"):
            print("%.0f\trefused: %s" % (requested, status), file=sys.stderr)
            failed = True
            continue
        print("%.0f\t%s\t%s" % (requested, real, error))
    # Every line sent has left the port before the script ends.
    synth.query("*OPC?")
    synth.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
