#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a blind operator hears from the real lmx23x6 program through a real
screen reader.

Starts Orca on a private X server with speech-dispatcher writing every
utterance to a file (tests/support/screenreader.py), the stand-in module on a
pseudo-terminal behind a link, and the program on that link as port 1. Then
works the panel with keys alone and asserts on what Orca said: the start-up
typing case, the warning after Set N for 10 / 250 / 1000.1, "1000.1" read
whole, "COM1 9600 baud" after COM Port, the stand-in's reply, and the Setups
window: its table and a saved setup read, and the announcement when Enter
applies it; and the Loop window's figures read one by one. Every wait is on speech (the file polled against a deadline) and
bounded.

Usage: speech_test.py PANEL STANDIN   (Debian's /usr/bin/python3)
Exit status 77 (a loud skip) when the screen-reader packages are missing.
"""

import os
import re
import shutil
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import screenreader  # noqa: E402
from ptymodule import Failure, check, wait_until  # noqa: E402

SKIP = 77


def said(lines):
    return " | ".join(lines)


class Run:
    def __init__(self, reader, panel, standin):
        self.reader = reader
        self.folder = tempfile.mkdtemp(prefix="lmx-speech-")
        link = os.path.join(self.folder, "module")
        self.standin = reader.start([standin, "--link", link])
        wait_until(lambda: os.path.exists(link), "the stand-in's link", timeout=10)
        env = dict(reader.env)
        env["LMX23X6_COM1"] = link
        # A settings folder of the run's own, holding one saved setup.
        config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config, "lmx23x6", "setups"))
        with open(os.path.join(config, "lmx23x6", "setups", "Bench check.lmxsetup"), "w") as f:
            f.write("format = 1\nname = Bench check\nreference-mhz = 10\n"
                    "comparison-khz = 250\noutput-mhz = 915\nchip = any\n"
                    "charge-pump = on\nld-pin = rdiv\nphase-detector = positive\n")
        # The module's loop kept: Banerjee's 2nd-order example.
        with open(os.path.join(config, "lmx23x6", "loop.lmxloop"), "w") as f:
            f.write("format = 1\nkvco-mhz-per-v = 60\nicp-checked-ma = 1\norder = 2\n"
                    "c1-nf = 0.145\nc2-nf = 0.906\nr2-kohm = 47.8\n")
        env["XDG_CONFIG_HOME"] = config
        self.panel = reader.start([panel], env=env)
        reader.focus_window("^LMX23x6 Control$")

    def press(self, *keys, settle=0.8):
        """Keys, then what Orca said about them once it fell quiet."""
        mark = self.reader.mark()
        self.reader.key(*keys)
        return self.reader.quiet(mark, settle=settle)

    def tab_to(self, pattern, backwards=False, most=20):
        """Tab (or Shift+Tab) until Orca names the control (a regular
        expression)."""
        for _ in range(most):
            heard = self.press("shift+Tab" if backwards else "Tab")
            if any(re.search(pattern, line) for line in heard):
                return
        raise Failure("Tab never reached %r" % pattern)


def start_up_typing(run):
    """The focus starts in Reference MHz with "Enter value" selected, read
    once and whole, and typing replaces it."""
    reader = run.reader
    heard = reader.wait_for_text("Enter value selected", timeout=30)
    check(not any(re.search(r"Enter valu\b", line) for line in heard),
          "the start-up value was cut short: %s" % said(heard))
    check(sum("Enter value" in line for line in heard) == 1,
          "the start-up value was read more than once: %s" % said(heard))
    mark = reader.mark()
    reader.type("10")
    reader.wait_for_text("0", mark)
    # Back to it later: it reads 10 (see typical_request).


def typical_request(run):
    """10 / 250 / 1000.1 and Set N: the warning is spoken where the focus
    stays; the value 1000.1 is read whole; the reference reads as typed."""
    reader = run.reader
    heard = run.press("Tab")
    check(any("Fout" in line for line in heard), "Tab to Fout: %s" % said(heard))
    mark = reader.mark()
    reader.type("1000.1")
    reader.wait_for_text("1 ", mark)
    run.tab_to(r"Set N +push button")
    mark = reader.mark()
    reader.key("space")
    heard = reader.wait_for(
        lambda lines: any("Non-integer division needed" in line
                          and "Freq error-100000Hz" in line for line in lines),
        "the warning", mark, timeout=20)
    print("Orca said after Set N: %s" % said(reader.quiet(mark)))
    heard = run.press("shift+Tab")
    check(any("1000.1" in line for line in heard), "Fout reads 1000.1: %s" % said(heard))
    check(not any(re.search(r"1000\.(?!1)", line) for line in heard),
          "1000.1 was cut short: %s" % said(heard))
    check(sum("1000.1" in line for line in heard) == 1,
          "1000.1 was read more than once: %s" % said(heard))
    heard = run.press("shift+Tab")
    check(any(re.search(r"\b10 selected", line) for line in heard),
          "the reference typed at start-up reads 10: %s" % said(heard))


def port_and_reply(run):
    """COM Port announces the port status; Set R's reply from the stand-in
    is announced as one text."""
    reader = run.reader
    run.tab_to(r"COM Port +push button")
    mark = reader.mark()
    reader.key("space")
    reader.wait_for_text("COM1 9600 baud", mark)
    run.tab_to(r"Set R +push button", backwards=True)
    mark = reader.mark()
    reader.key("Return")
    heard = reader.wait_for_text("OK R 40", mark)
    print("Orca said after Set R on the port: %s" % said(reader.quiet(mark)))


def setups_window(run):
    """The Setups button is found by Tab and named; Space opens the window,
    whose table is read with the saved setup; Enter applies it and the
    announcement says what to press next."""
    reader = run.reader
    run.tab_to(r"Setups, saved setups +push button")
    mark = reader.mark()
    reader.key("space")
    heard = reader.wait_for_text("Bench check", mark, timeout=20)
    print("Orca said on opening Setups: %s" % said(reader.quiet(mark)))
    mark = reader.mark()
    reader.key("Return")
    reader.wait_for_text("Press Set R, Set N and Set F", mark, timeout=20)
    heard = reader.quiet(mark)
    print("Orca said after Enter on a setup: %s" % said(heard))
    check(any("Bench check" in line and "applied" in line for line in heard),
          "the applied setup is named: %s" % said(heard))


def loop_window(run):
    """Back in the panel, Tab finds Loop by its name and Space opens it; Orca
    reads the figures table's first row with its figure, and the arrow keys
    read the phase margin and the lock time for the hop."""
    reader = run.reader
    panel = reader.xdotool("search", "--sync", "--onlyvisible", "--name",
                           "^LMX23x6 Control$").split()[0]
    reader.xdotool("windowfocus", "--sync", panel)
    run.tab_to(r"Loop, loop bandwidth and lock time +push button")
    mark = reader.mark()
    reader.key("space")
    window = reader.xdotool("search", "--sync", "--onlyvisible", "--name", "^Loop$").split()[0]
    # No window manager: give the window the keyboard.
    reader.xdotool("windowfocus", "--sync", window)
    # Orca reads a row cell by cell: "Loop bandwidth." then "10 kHz.".
    reader.wait_for(lambda lines: re.search(r"Loop bandwidth\. \| \d+(\.\d+)? kHz", said(lines)),
                    "the loop bandwidth with its figure", mark, timeout=20)
    heard = reader.quiet(mark)
    print("Orca said on opening Loop: %s" % said(heard))
    spoken = {}
    for figure in ("Phase margin", "Closed-loop", "Peaking", "Lock time"):
        heard = run.press("Down")
        print("Orca said on Down: %s" % said(heard))
        spoken[figure] = said(heard)
    check(re.search(r"Phase margin\. \| \d+(\.\d+)?", spoken["Phase margin"]),
          "the phase margin is read with its figure: %r" % spoken["Phase margin"])
    check(re.search(r"Lock time\. \| \d+(\.\d+)? .*for a 1 MHz hop to within 1 kHz",
                    spoken["Lock time"]),
          "the lock time is read with its figure and hop: %r" % spoken["Lock time"])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    lacking = screenreader.missing()
    if lacking:
        print("SKIP: %s" % lacking)
        return SKIP
    reader = screenreader.ScreenReader()
    run = None
    try:
        run = Run(reader, sys.argv[1], sys.argv[2])
        checks = [
            ("start-up typing", start_up_typing),
            ("the typical request", typical_request),
            ("the port and a reply", port_and_reply),
            ("the Setups window", setups_window),
            ("the Loop window", loop_window),
        ]
        failed = 0
        for name, check_it in checks:
            try:
                check_it(run)
                print("PASS", name)
            except Exception:
                failed += 1
                print("FAIL", name)
                traceback.print_exc()
                print("Orca's log ends:\n%s" % reader.log_tail())
                # Later checks build on earlier ones.
                break
        print("%d passed, %d failed" % (len(checks) - failed if not failed else 0, failed))
        return 1 if failed else 0
    finally:
        reader.close()
        if run:
            shutil.rmtree(run.folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
