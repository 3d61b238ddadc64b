# SPDX-License-Identifier: MIT
"""lmx23x6ctl serve as the SCPI tests run it, on the module's end of a
pseudo-terminal and a free TCP port, and what their clients share: PyVISA
with its calls written down, a plain socket client, and the loud skip when
a client is missing. Imported by its path, beside ptymodule.
"""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from ptymodule import Module, check

# What a case returns when a client it needs is missing: CTest's skip.
SKIP = 77


class Served:
    """lmx23x6ctl serve on a module's pty, on a free TCP port."""

    def __init__(self, ctl, module, config=None):
        # The session log and the saved setups go to folders of the test's own.
        self.state = tempfile.TemporaryDirectory()
        env = dict(os.environ, XDG_STATE_HOME=self.state.name)
        if config is not None:
            env["XDG_CONFIG_HOME"] = config
        self.proc = subprocess.Popen(
            [ctl, "serve", "--device", module.path, "--listen", "127.0.0.1:0"],
            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, env=env)
        self.lines = []
        self.port = None
        deadline = time.monotonic() + 10
        while self.port is None and time.monotonic() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            self.lines.append(line)
            found = re.search(r" on 127\.0\.0\.1:(\d+);", line)
            if found:
                self.port = int(found.group(1))
        check(self.port is not None, "serve did not say where it listens: %r" % self.lines)
        check("no authentication" in self.lines[-1], "no warning of the missing authentication")

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        rest = self.proc.stderr.read()
        self.lines.extend(rest.splitlines(True))
        status = self.proc.wait(timeout=10)
        check(status == 0, "serve exited %d after %s: %s" % (status, sig.name, rest))
        return "".join(self.lines)


def end_quietly(proc):
    """After a failure: SIGTERM first, so that the server can undo what it
    set up (a port mapper's registration); SIGKILL if it does not end."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


@contextlib.contextmanager
def served_module(ctl, config=None, server=Served):
    """A module's pty and serve (or a subclass) on it, as (module, served);
    neither outlives the block, however it ends."""
    module = Module()
    served = None
    try:
        served = server(ctl, module, config=config)
        yield module, served
    finally:
        if served is not None:
            end_quietly(served.proc)
        module.close()


def skip_without(tool, package):
    """True, after saying so, when a client program is not installed."""
    if shutil.which(tool) is not None:
        return False
    print("SKIP: %s is not installed (Debian %s)" % (tool, package))
    return True


def pyvisa_or_none():
    """The pyvisa module, or None after saying the case skips."""
    try:
        import pyvisa
    except ImportError:
        print("SKIP: /usr/bin/python3 lacks pyvisa (Debian python3-pyvisa, python3-pyvisa-py)")
        return None
    return pyvisa


class Visa:
    """PyVISA (pyvisa-py) links to one resource, each call written down as
    it is typed at Python's prompt, for the case's log."""

    def __init__(self, pyvisa, resource):
        self.rm = pyvisa.ResourceManager("@py")
        self.resource = resource
        self.session = []

    def open(self, name="synth"):
        link = self.rm.open_resource(self.resource, read_termination="\n",
                                     write_termination="\n", timeout=5000)
        self.session.append(">>> %s = rm.open_resource(%r, read_termination='\\n', "
                            "write_termination='\\n')" % (name, self.resource))
        return _Written(link, name, self.session)

    def print(self):
        print("\n".join(self.session))


class _Written:
    def __init__(self, link, name, session):
        self.link = link
        self.name = name
        self.session = session

    def query(self, text):
        answer = self.link.query(text)
        self.session.append(">>> %s.query(%r)\n%r" % (self.name, text, answer))
        return answer

    def write(self, text):
        self.link.write(text)
        self.session.append(">>> %s.write(%r)" % (self.name, text))

    def close(self):
        self.link.close()


def first_setting(synth, module):
    """What a PyVISA session begins with, on either transport: the identity,
    then a first setting and its three lines on the wire, and the output it
    gives. Returns the identity."""
    identity = synth.query("*IDN?")
    check(re.fullmatch(r"lmx23x6,ANY,%s,\S+" % re.escape(module.path), identity),
          "identity: %r" % identity)
    synth.write("ROSC:EXT:FREQ 10 MHz")
    synth.write("PLL:COMP 250kHz")
    synth.write("FREQ 1000.1MHZ")
    # 10 MHz / 250 kHz = 40 (0x28); 1000.1 MHz / 250 kHz rounds to 4000
    # (0xFA0), bit 18 for the charge pump; F 32 (0x20).
    module.expect_line(b"R0028\r\nN40FA0\r\nF00020\r\n")
    check(synth.query("FREQ?") == "1000000000", "real output")
    return identity


class Client:
    """A plain TCP client of serve: lines out, reply lines back, every wait
    bounded so that a hang fails the case instead of holding up the run."""

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def write(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def query(self, text, timeout=10.0):
        """Sends one line and reads one reply line."""
        self.sock.settimeout(timeout)
        self.write(text)
        data = b""
        while not data.endswith(b"\n"):
            piece = self.sock.recv(4096)
            check(piece != b"", "closed while waiting for the reply to %r" % text)
            data += piece
        return data[:-1].decode()

    def close(self):
        self.sock.close()
