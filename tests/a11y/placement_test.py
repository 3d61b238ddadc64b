#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where the real program opens on a 1366x768 screen at scale factors 1, 1.5
and 2, read with xwininfo: at its drawn start position when the whole window
fits, else moved the least distance that makes it fit, or to the top-left
where it is larger than the screen.

Usage: placement_test.py PANEL
Exit status 77 (a loud skip) when Xvfb or xwininfo is missing.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import xsession  # noqa: E402
from ptymodule import Failure, check  # noqa: E402

SKIP = 77
SCREEN = (1366, 768)
# The drawn start position and size, in device-independent pixels.
START = (431, 294)
SIZE = (334, 469)


def expected_corner(scale):
    """The top-left corner in screen pixels: per axis, kept when the window
    fits, else the least move, else the screen's edge."""
    corner = []
    for start, size, screen in zip(START, SIZE, SCREEN):
        area = screen / scale
        if scale != int(scale):
            # The panel keeps a pixel clear of the edge there, for rounding.
            area -= 1
        if size >= area:
            logical = 0
        else:
            logical = min(max(start, 0), area - size)
        corner.append(logical * scale)
    return corner


def window_geometry(env):
    window = xsession.xdotool(env, "search", "--sync", "--onlyvisible", "--name",
                              "^LMX23x6 Control$").split()[0]
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True,
                          timeout=20).stdout
    values = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        match = re.search(r"%s:\s+(-?\d+)" % key, info)
        check(match is not None, "xwininfo gave no %s: %s" % (key, info))
        values[key] = int(match.group(1))
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in ("Xvfb", "xwininfo", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is missing (packages xvfb, x11-utils, xdotool)" % tool)
            return SKIP
    failed = 0
    with xsession.Xvfb(width=SCREEN[0], height=SCREEN[1]) as x:
        for scale in ("1", "1.5", "2"):
            env = x.env()
            env["QT_SCALE_FACTOR"] = scale
            # Placement is about the window; the desktop's text stays default.
            env.pop("QT_FONT_DPI", None)
            program = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                left, top, width, height = window_geometry(env)
                want = expected_corner(float(scale))
                print("scale %s: window at %d,%d size %dx%d on %dx%d; expected corner %.0f,%.0f"
                      % (scale, left, top, width, height, SCREEN[0], SCREEN[1], *want))
                check(abs(left - want[0]) <= 2 and abs(top - want[1]) <= 2,
                      "scale %s: corner %d,%d, expected %.0f,%.0f" % (scale, left, top, *want))
                for start, length, screen in ((left, width, SCREEN[0]), (top, height, SCREEN[1])):
                    if length <= screen:
                        check(0 <= start and start + length <= screen,
                              "scale %s: the window leaves the screen" % scale)
                print("PASS scale", scale)
            except Failure as failure:
                failed += 1
                print("FAIL scale %s: %s" % (scale, failure))
            finally:
                program.terminate()
                try:
                    program.wait(10)
                except subprocess.TimeoutExpired:
                    program.kill()
                    program.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
