#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end test of the real lmx23x6 program.

Starts the built program as its own process in a private Xvfb server, with its
numbered ports mapped onto pseudo-terminals through LMX23X6_COM<n>, and drives
it only from outside with real X input events (xdotool). The module's side of
each pseudo-terminal is read byte for byte; screenshots are checked at a few
pixels.

Usage: e2e_test.py PROGRAM SCREENSHOT_DIR
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# No bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xsession  # noqa: E402
from ptymodule import Failure, Module, check, wait_until  # noqa: E402

TWIPS_PER_PIXEL = 15

# Left, top, width, height in twips of the controls the test touches.
PLACES = {
    "Fref": (1560, 1080, 1095, 270),
    "Fout": (1560, 1680, 1095, 270),
    "CPNo": (3720, 3960, 495, 285),
    "SetCP": (2880, 3960, 855, 255),
    "SetR": (2760, 1080, 735, 255),
    "SetN": (2760, 1680, 735, 255),
    "SetF": (2760, 2280, 735, 255),
    "Update": (360, 3720, 975, 375),
    "StoreEE": (1440, 3720, 975, 375),
    "Text1": (240, 4440, 3135, 2655),
    "Nreg": (3600, 1680, 1095, 285),
    "Warn": (3480, 4320, 1455, 2775),
}

RED = (255, 0, 0)
WHITE = (255, 255, 255)


def px(twips):
    return (twips + TWIPS_PER_PIXEL // 2) // TWIPS_PER_PIXEL


def centre(name):
    left, top, width, height = PLACES[name]
    return px(left) + px(width) // 2, px(top) + px(height) // 2


class Display(xsession.Xvfb):
    def __init__(self, log_path):
        with open(log_path, "w") as log:
            try:
                super().__init__(stderr=log)
            except xsession.XvfbError as error:
                raise Failure(str(error))


class Panel:
    """The program under test, in its own process."""

    def __init__(self, program, display, ports):
        self.display = display
        env = display.env()
        for number, module in ports.items():
            env["LMX23X6_COM%d" % number] = module.path
        # A file, not a pipe: nobody reads it while the program runs, and a
        # sanitizer's report on exit must not block on a full pipe.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.errors)
        self.window = self.xdotool("search", "--sync", "--onlyvisible", "--name", "^LMX23x6 Control$").split()[0]
        geometry = dict(
            line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", self.window).split()
        )
        self.origin = (int(geometry["X"]), int(geometry["Y"]))
        self.size = (int(geometry["WIDTH"]), int(geometry["HEIGHT"]))

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.display.env(), capture_output=True,
                                text=True, timeout=20)
        check(result.returncode == 0, "xdotool %s failed: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def click(self, name):
        x, y = centre(name)
        self.xdotool("mousemove", "--sync", str(self.origin[0] + x), str(self.origin[1] + y),
                     "click", "1")

    # X delivers input in order, so a click that follows typing is handled
    # after the typed text: no pause is needed between them.
    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.window, path], env=self.display.env(), check=True,
                       timeout=20)
        return Image(path)

    def screen_when(self, path, predicate, what, timeout=10.0):
        """Screenshots until one satisfies the predicate; that one is returned."""
        deadline = time.monotonic() + timeout
        while True:
            image = self.screenshot(path)
            if predicate(image):
                return image
            if time.monotonic() > deadline:
                raise Failure("the screen never showed " + what)
            time.sleep(0.05)

    def alive(self):
        return self.process.poll() is None

    def close(self):
        """Closes the window as the window's close button does, and requires a
        clean exit: status 0 and, under the sanitizers, no report."""
        check(self.alive(), "the program ended before it was closed")
        send_delete_window(self.display.name, int(self.window))
        try:
            status = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the program did not end when its window was closed")
        check(status == 0, "the program exited with status %d:\n%s" % (status, self.stderr()))

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def stop(self):
        """Ends the program whatever state it is in (after a failure)."""
        if self.alive():
            self.process.kill()
            self.process.wait()
        self.errors.close()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    """WM_DELETE_WINDOW, the message a window manager sends for the close
    button; with no window manager running, the test sends it itself."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    check(display, "cannot open display " + display_name)
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        check(x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)) != 0,
              "XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Image:
    """A screenshot as RGB pixels, read through ImageMagick's PPM output."""

    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                             check=True).stdout
        fields = []
        index = 0
        while len(fields) < 4:
            while ppm[index:index + 1].isspace():
                index += 1
            start = index
            while not ppm[index:index + 1].isspace():
                index += 1
            fields.append(ppm[start:index])
        index += 1
        check(fields[0] == b"P6", "unexpected image format")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[index:]

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def box_colour(self, name):
        """The colour just inside the box's right edge, clear of short texts."""
        left, top, width, height = PLACES[name]
        return self.pixel(px(left) + px(width) - 5, px(top) + px(height) // 2)

    def dark_pixels(self, name):
        left, top, width, height = PLACES[name]
        count = 0
        for y in range(px(top) + 3, min(px(top) + px(height), self.height) - 3):
            for x in range(px(left) + 3, px(left) + px(width) - 3):
                r, g, b = self.pixel(x, y)
                if r + g + b < 200:
                    count += 1
        return count


def typical_request(program, display, shots):
    """The operator's usual session with a module on port 1."""
    module = Module()
    panel = Panel(program, display, {1: module})
    try:
        start = panel.screenshot(os.path.join(shots, "e2e-start.png"))
        check(start.box_colour("Fref") == RED, "Fref is not red at start: %r" % (start.box_colour("Fref"),))
        check(start.box_colour("Fout") == RED, "Fout is not red at start: %r" % (start.box_colour("Fout"),))

        panel.click("SetCP")  # port number "1" as it stands
        check(module.read_for(0.3) == b"", "choosing the port sent something")

        panel.click("Fref")
        panel.type("10")
        panel.click("SetR")
        module.expect_line(b"R0028\r\n")

        panel.click("Fout")
        panel.type("1000.1")
        panel.click("SetN")
        module.expect_line(b"N40FA0\r\n")

        panel.click("Update")
        module.expect_line(b"U\r\n")
        panel.click("StoreEE")
        module.expect_line(b"W\r\n")
        panel.click("SetF")
        module.expect_line(b"F00020\r\n")

        shot = os.path.join(shots, "e2e-typical.png")
        before = panel.screenshot(shot).dark_pixels("Text1")
        check(before == 0, "the reply box is not empty before the reply")
        for piece in (b"OK N", b" 4000\r", b"\nLOCKED\r\n"):
            module.write(piece)
            panel.screen_when(shot, lambda image: image.dark_pixels("Text1") > before, "the piece %r" % piece)
            before = panel.screenshot(shot).dark_pixels("Text1")
        after = panel.screenshot(shot)
        # Four wrapped lines of warning against the single word "Warning".
        check(after.dark_pixels("Warn") > 3 * start.dark_pixels("Warn") > 0,
              "the frequency-error warning is not shown")
        check(after.box_colour("Fref") == WHITE, "Fref did not turn white: %r" % (after.box_colour("Fref"),))
        check(after.box_colour("Fout") == WHITE, "Fout did not turn white: %r" % (after.box_colour("Fout"),))
        panel.close()
    finally:
        panel.stop()
        module.close()


def offline_port_zero(program, display, shots):
    """Port "0": registers are worked out, nothing reaches any port."""
    module = Module()
    panel = Panel(program, display, {1: module})
    try:
        panel.click("CPNo")
        panel.key("ctrl+a")
        panel.type("0")
        panel.click("SetCP")
        panel.click("Fref")
        panel.type("10")
        panel.click("SetR")
        panel.click("Fout")
        panel.type("1000")
        panel.click("SetN")
        panel.click("SetF")
        # The N register box filled is the sign that every click was handled.
        shot = panel.screen_when(os.path.join(shots, "e2e-offline.png"),
                                 lambda image: image.dark_pixels("Nreg") > 20, "the N register")
        check(module.read_for(0.5) == b"", "an offline panel sent bytes")
        check(shot.dark_pixels("Update") == 0 and shot.dark_pixels("StoreEE") == 0,
              "Update or Store to EE appeared offline")
        panel.close()
    finally:
        panel.stop()
        module.close()


def port_two_and_a_half(program, display, shots):
    """Port "2.5" rounds half to even and opens port 2."""
    port2, port3 = Module(), Module()
    panel = Panel(program, display, {2: port2, 3: port3})
    try:
        panel.click("CPNo")
        panel.key("ctrl+a")
        panel.type("2.5")
        panel.click("SetCP")
        panel.click("SetF")
        port2.expect_line(b"F00020\r\n")
        check(port3.read_for(0.2) == b"", "port 3 got bytes meant for port 2")
        panel.close()
    finally:
        panel.stop()
        port2.close()
        port3.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, shots = sys.argv[1], sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if shutil.which(tool) is None:
            print("FAILED: %s is missing; scripts/test installs it" % tool)
            return 1
    display = Display(os.path.join(shots, "xvfb.log"))
    passed = failed = 0
    try:
        for scenario in (typical_request, offline_port_zero, port_two_and_a_half):
            try:
                scenario(program, display, shots)
                print("PASS", scenario.__name__)
                passed += 1
            except Exception:  # a scenario's failure must not hide the others
                print("FAIL", scenario.__name__)
                traceback.print_exc()
                failed += 1
    finally:
        display.stop()
    print("e2e: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
