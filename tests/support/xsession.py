# SPDX-License-Identifier: MIT
"""A private X server (Xvfb) for programs driven from outside, and xdotool
on it: the end-to-end and accessibility tests and the benchmark. They import
this file by its path.

The server picks a free display number itself (-displayfd), so runs beside
each other and beside a desktop never collide.
"""

import os
import select
import subprocess
import time

from ptymodule import Failure


class XvfbError(RuntimeError):
    pass


def xdotool(env, *args):
    """xdotool on the display `env` names; what it printed. Failure when it
    fails."""
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                            timeout=20)
    if result.returncode != 0:
        raise Failure("xdotool %s failed: %s" % (" ".join(args), result.stderr))
    return result.stdout


def focus_window(env, title):
    """Waits for the visible window whose title matches `title` (a regular
    expression) and gives it the keyboard, as no window manager runs here to
    do it; its id."""
    window = xdotool(env, "search", "--sync", "--onlyvisible", "--name", title).split()[0]
    xdotool(env, "windowfocus", "--sync", window)
    return window


class Xvfb:
    """An Xvfb server on a display of its own, 1280x1024 at 24 bits unless
    width and height say otherwise.

    stderr: where the server's messages go (a file object, or DEVNULL).
    black_root: an all-black root window (-br), so that a window not yet
    painted is all one colour.
    """

    def __init__(self, stderr=subprocess.DEVNULL, black_root=False, timeout=15.0, width=1280,
                 height=1024):
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height)]
        if black_root:
            args.append("-br")
        args += ["-nolisten", "tcp"]
        try:
            self.server = subprocess.Popen(args, pass_fds=(write_fd,), stderr=stderr)
        finally:
            os.close(write_fd)
        # The number and its newline may come in separate writes; closing the
        # pipe before the newline is read makes the server exit.
        announced = b""
        deadline = time.monotonic() + timeout
        while not announced.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            announced += chunk
        os.close(read_fd)
        number = announced.decode().strip()
        if not number:
            self.server.kill()
            self.server.wait()
            raise XvfbError("Xvfb did not start")
        self.name = ":" + number

    def env(self, base=None):
        """An environment for a program on this display: the platform plugin
        left to its default (xcb) and no port mapping inherited."""
        env = {k: v for k, v in (os.environ if base is None else base).items()
               if k != "QT_QPA_PLATFORM" and not k.startswith("LMX23X6_COM")}
        env["DISPLAY"] = self.name
        return env

    def stop(self):
        self.server.terminate()
        self.server.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
