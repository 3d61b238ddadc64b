# SPDX-License-Identifier: MIT
"""The module's end of a pseudo-terminal, for tests that drive the real
program from outside: what the program sends is read byte for byte, and
replies are written back. Imported by its path.
"""

import os
import select
import time
import tty


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise Failure("timed out waiting for " + what)


class Module:
    """The module's end of a pseudo-terminal."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)

    def read_exactly(self, count, timeout=5.0):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                data += os.read(self.master, count - len(data))
        return data

    def read_for(self, seconds):
        """Everything that arrives within the given time."""
        data = b""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return data
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    data += os.read(self.master, 4096)
                except OSError:
                    return data

    def expect_line(self, expected):
        got = self.read_exactly(len(expected))
        check(got == expected, "on the wire: expected %r, got %r" % (expected, got))
        extra = self.read_for(0.2)
        check(extra == b"", "unexpected bytes after %r: %r" % (expected, extra))

    def write(self, data):
        os.write(self.master, data)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
