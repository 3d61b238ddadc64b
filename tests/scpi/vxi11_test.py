#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""lmx23x6ctl serve's VXI-11 core channel, found through the port mapper by
the lab's own clients (lxi-tools, PyVISA with pyvisa-py), and met by hostile
peers speaking RPC records by hand. The module's end of a pseudo-terminal
reads the bytes on the wire.

    vxi11_test.py lxi|pyvisa|hostile|discover|mdns CTL

The port mapper is started here when none runs and the test may (as root);
otherwise the case skips loudly (77).
"""

import contextlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ptymodule import Failure, Module, check  # noqa: E402
from scpiserve import (SKIP, Served, Visa, end_quietly, first_setting,  # noqa: E402
                       pyvisa_or_none, served_module, skip_without)

CORE = 0x0607AF


def rpcinfo():
    out = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True,
                         timeout=10)
    return out.returncode == 0, out.stdout


def port_mapper():
    """None when the port mapper runs (started here if need be), or why not."""
    if shutil.which("rpcinfo") is None:
        return "rpcinfo is not installed (Debian rpcbind)"
    running, _ = rpcinfo()
    if not running:
        daemon = shutil.which("rpcbind") or "/usr/sbin/rpcbind"
        if not os.path.exists(daemon):
            return "no port mapper runs and rpcbind is not installed (Debian rpcbind)"
        if os.geteuid() != 0:
            return "no port mapper runs, and starting rpcbind takes root"
        subprocess.run([daemon], check=False, timeout=10)
        deadline = time.monotonic() + 5
        while not running and time.monotonic() < deadline:
            time.sleep(0.1)
            running, _ = rpcinfo()
        if not running:
            return "rpcbind did not start"
    return None


class ServedVxi(Served):
    """serve, with the VXI-11 port it registered."""

    def __init__(self, ctl, module, config=None):
        super().__init__(ctl, module, config)
        said = "".join(self.lines)
        found = re.search(r"VXI-11 on 127\.0\.0\.1:(\d+), registered with the port mapper", said)
        check(found is not None, "serve did not register VXI-11: %r" % said)
        self.vxi_port = int(found.group(1))
        _, table = rpcinfo()
        check(re.search(r"^\s*%d\s+1\s+tcp\s+%d\b" % (CORE, self.vxi_port), table, re.M),
              "the port mapper does not hold the port:\n%s" % table)

    def stop(self, *args):
        log = super().stop(*args)
        _, table = rpcinfo()
        check(not re.search(r"^\s*%d\s" % CORE, table, re.M),
              "the registration outlived the server:\n%s" % table)
        return log


def lxi_case(ctl):
    if skip_without("lxi", "lxi-tools"):
        return SKIP
    with served_module(ctl, server=ServedVxi) as (module, served):
        def lxi(command):
            # No --raw: lxi speaks VXI-11 and asks the port mapper for the port.
            out = subprocess.run(["lxi", "scpi", "-a", "127.0.0.1", command],
                                 capture_output=True, text=True, timeout=20)
            check(out.returncode == 0, "lxi %r: %s %s" % (command, out.stdout, out.stderr))
            return out.stdout.strip()

        identity = lxi("*IDN?")
        print("$ lxi scpi -a 127.0.0.1 \"*IDN?\"\n" + identity)
        check(identity.startswith("lmx23x6,ANY,%s," % module.path), "lxi *IDN?: %r" % identity)
        lxi("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ")
        module.expect_line(b"R0028\r\nN40FA0\r\nF00020\r\n")
        check(lxi("FREQ?") == "1000000000", "lxi FREQ?")
        check(lxi("SYST:ERR?") == '0,"No error"', "lxi SYST:ERR?")
        served.stop()
        return 0


def pyvisa_case(ctl):
    pyvisa = pyvisa_or_none()
    if pyvisa is None:
        return SKIP
    with served_module(ctl, server=ServedVxi) as (module, served):
        visa = Visa(pyvisa, "TCPIP::127.0.0.1::INSTR")
        synth = visa.open()
        query, write = synth.query, synth.write

        first_setting(synth, module)
        check(query("SYST:ERR?") == '0,"No error"', "no error")
        write("PLL:CHIP LMX2306")
        check(query("SYST:ERR?").startswith('-222,"Data out of range; '), "refused chip")
        check(module.read_for(0.3) == b"", "a refusal sent nothing")
        check(query("*OPC?") == "1", "*OPC?")

        # Two links at once, each with its own error queue.
        other = visa.open("other")
        other.write("NOT:A:COMMAND")
        check(query("SYST:ERR?") == '0,"No error"', "this link's queue is its own")
        check(other.query("SYST:ERR?").startswith("-113,"), "the other's error")
        other.write("FREQ 1.001GHZ")
        module.expect_line(b"N40FA4\r\n")
        check(query("FREQ?") == "1001000000", "one instrument behind both links")
        other.close()
        synth.close()
        log = served.stop()
        check("connected (VXI-11)" in log and "closed (VXI-11)" in log, "notices: %s" % log)
        visa.print()
        return 0


# A hostile peer's RPC, written out by hand: the test's own, so that it can
# send what no well-behaved library would.
class Peer:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.xid = 0

    def send_record(self, body):
        self.sock.sendall(struct.pack(">I", 0x80000000 | len(body)) + body)

    def call(self, proc, args=b"", prog=CORE, vers=1):
        self.xid += 1
        head = struct.pack(">IIIIII", self.xid, 0, 2, prog, vers, proc)
        self.send_record(head + struct.pack(">IIII", 0, 0, 0, 0) + args)
        return self.reply()

    def reply(self):
        mark = self.exactly(4)
        (value,) = struct.unpack(">I", mark)
        check(value & 0x80000000, "a reply in more than one fragment")
        body = self.exactly(value & 0x7FFFFFFF)
        xid, kind, stat, _flavor, verf_len = struct.unpack(">IIIII", body[:20])
        check(xid == self.xid and kind == 1 and stat == 0, "reply header %r" % body[:20])
        (accept,) = struct.unpack(">I", body[20 + verf_len:24 + verf_len])
        return accept, body[24 + verf_len:]

    def exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.sock.recv(count - len(data))
            check(piece != b"", "closed while waiting for a reply")
            data += piece
        return data

    def closed(self, timeout=5.0):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def create_link(self, device="inst0"):
        name = device.encode()
        args = struct.pack(">iiII", 7, 0, 0, len(name)) + name + b"\0" * (-len(name) % 4)
        accept, rest = self.call(10, args)
        check(accept == 0, "create_link accepted: %d" % accept)
        error, lid, _abort, max_recv = struct.unpack(">iiII", rest[:16])
        return error, lid, max_recv

    def write(self, lid, data, flags=0x08):
        args = struct.pack(">iIIiI", lid, 1000, 0, flags, len(data)) + data + \
            b"\0" * (-len(data) % 4)
        accept, rest = self.call(11, args)
        check(accept == 0, "device_write accepted: %d" % accept)
        return struct.unpack(">iI", rest[:8])

    def read(self, lid, size=1024):
        accept, rest = self.call(12, struct.pack(">iIIIii", lid, size, 1000, 0, 0, 0))
        check(accept == 0, "device_read accepted: %d" % accept)
        error, reason, length = struct.unpack(">iiI", rest[:12])
        return error, reason, rest[12:12 + length]

    def query(self, lid, text):
        error, _ = self.write(lid, text.encode())
        check(error == 0, "device_write of %r: error %d" % (text, error))
        error, reason, data = self.read(lid)
        check(error == 0 and reason & 0x04, "device_read after %r: %d %d" % (text, error, reason))
        return data.decode().rstrip("\n")

    def destroy(self, lid):
        accept, rest = self.call(23, struct.pack(">i", lid))
        check(accept == 0, "destroy_link accepted")
        return struct.unpack(">i", rest[:4])[0]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def hostile_case(ctl):
    with served_module(ctl, server=ServedVxi) as (module, served):
        port = served.vxi_port
        good = Peer(port)
        error, lid, max_recv = good.create_link()
        check(error == 0 and max_recv >= 4096, "create_link: %d %d" % (error, max_recv))
        check(good.query(lid, "*IDN?").startswith("lmx23x6,"), "*IDN? by hand")
        rss = rss_kib(served.proc.pid)

        # A second server finds the registration taken: it says so, serves
        # its raw socket, and leaves the first's registration alone.
        with served_module(ctl) as (_, second):
            said = "".join(second.lines)
            check("not registered: another VXI-11 server is registered with the port mapper, "
                  "on port %d" % port in said, "second server: %r" % said)
            second.stop()
        _, table = rpcinfo()
        check(re.search(r"^\s*%d\s+1\s+tcp\s+%d\b" % (CORE, port), table, re.M),
              "the second server took the first's registration:\n%s" % table)

        # Calls the core channel answers with RPC's own refusals.
        refusals = [
            ("another program", dict(proc=10, prog=CORE + 1), 1),    # PROG_UNAVAIL
            ("another version", dict(proc=10, vers=2), 2),           # PROG_MISMATCH
            ("an unknown procedure", dict(proc=99), 3),              # PROC_UNAVAIL
            ("arguments cut short", dict(proc=11, args=b"\0\0\0\1"), 4),  # GARBAGE_ARGS
        ]
        for why, call, expected in refusals:
            accept, _ = good.call(**call)
            check(accept == expected, "%s: accept_stat %d, not %d" % (why, accept, expected))

        # Links this connection never made: VXI-11's invalid link identifier.
        stranger = Peer(port)
        error, theirs, _ = stranger.create_link()
        check(error == 0, "a second link")
        for lid_tried in (12345, theirs):
            check(good.write(lid_tried, b"FREQ 1GHZ")[0] == 4, "write on link %d" % lid_tried)
            check(good.read(lid_tried)[0] == 4, "read on link %d" % lid_tried)
        check(stranger.create_link("gpib0,5")[0] == 3, "a device it does not serve")

        # A line past 4 KiB in pieces: -363, and the next line runs.
        good.write(lid, b"FREQ " + b"1" * 3000, flags=0)
        good.write(lid, b"1" * 3000, flags=0x08)
        check(good.query(lid, "SYST:ERR?").startswith("-363,"), "line past 4 KiB")
        check(good.query(lid, "*IDN?").startswith("lmx23x6,"), "after the long line")
        # Nothing to read: VXI-11's I/O timeout, not a hang.
        check(good.read(lid)[0] == 15, "read with nothing to read")

        # Junk, a record mark of 2 GiB, and a record in fragments past the
        # bound: each peer is closed, the server's memory stays where it was.
        junk = Peer(port)
        junk.send_record(b"\xde\xad\xbe\xef" * 10)
        check(junk.closed(), "junk record: not closed")
        huge = Peer(port)
        try:
            # The server may close before all of this is sent.
            huge.sock.sendall(struct.pack(">I", 0xFFFFFFFF) + b"\0" * (1 << 20))
        except (BrokenPipeError, ConnectionResetError):
            pass
        check(huge.closed(), "2 GiB record mark: not closed")
        pieces = Peer(port)
        try:
            for _ in range(64):
                pieces.sock.sendall(struct.pack(">I", 4096) + b"\0" * 4096)
        except (BrokenPipeError, ConnectionResetError):
            pass
        check(pieces.closed(), "fragments past the bound: not closed")
        grown = rss_kib(served.proc.pid) - rss
        check(grown < 16 * 1024, "memory grew by %d KiB" % grown)

        # 9 links: the eighth client is the last (two links are open, so six
        # more), and the raw socket shares the bound.
        extra = Peer(port)
        made = [extra.create_link() for _ in range(6)]
        check(all(e == 0 for e, _, _ in made), "links up to the bound: %r" % made)
        check(extra.create_link()[0] == 9, "the ninth link: out of resources")
        raw = socket.create_connection(("127.0.0.1", served.port), timeout=10)
        raw.settimeout(10)
        refusal = raw.recv(4096)
        check(b"refused" in refusal, "raw socket past the bound: %r" % refusal)
        raw.close()
        check(extra.destroy(made[0][1]) == 0, "destroy_link")
        check(extra.destroy(made[0][1]) == 4, "destroy_link twice")
        check(extra.create_link()[0] == 0, "a link once one has gone")
        # Links never destroyed go with their connection.
        extra.sock.close()
        stranger.sock.close()
        time.sleep(0.3)
        again = Peer(port)
        check(all(again.create_link()[0] == 0 for _ in range(7)), "links freed by a close")
        again.sock.close()

        check(good.query(lid, "*IDN?").startswith("lmx23x6,"), "still serving")
        check(module.read_for(0.3) == b"", "bytes reached the wire")
        log = served.stop()
        for said in ("no RPC call", "RPC record of", "refused a link"):
            check(said in log, "no notice %r in: %s" % (said, log))

        # A server killed outright leaves its registration behind; the next
        # one finds nothing listening there and takes it back.
        killed = ServedVxi(ctl, module)
        killed.proc.kill()
        killed.proc.wait(timeout=10)
        _, table = rpcinfo()
        check(re.search(r"^\s*%d\s+1\s+tcp\s+%d\b" % (CORE, killed.vxi_port), table, re.M),
              "a killed server's registration is expected to stay:\n%s" % table)
        after = ServedVxi(ctl, module)
        check("took back VXI-11's registration of port %d" % killed.vxi_port
              in "".join(after.lines), "no notice of the registration taken back")
        after.stop()
        return 0


class Skip(Exception):
    """The case cannot run here; main says why, and CTest skips it."""


def need_as_root(tools, packages):
    for tool in tools:
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            raise Skip("%s is not installed (Debian %s)" % (tool, packages))
    if os.geteuid() != 0:
        raise Skip("network namespaces take root")


def namespaces(undo, *names):
    """Network namespaces of the case's own, gone when `undo` unwinds."""
    for ns in names:
        if subprocess.run(["ip", "netns", "add", ns], capture_output=True).returncode != 0:
            raise Skip("cannot make a network namespace here")
        undo.callback(subprocess.run, ["ip", "netns", "del", ns], capture_output=True)


def ip(*commands):
    for args in commands:
        done = subprocess.run(["ip"] + args, capture_output=True, text=True)
        check(done.returncode == 0, "ip %s: %s" % (" ".join(args), done.stderr))


def serve_in(undo, ns, script, env, until, timeout):
    """The shell script (which ends in serve) in a mount namespace of its own
    inside `ns`, ended when `undo` unwinds; and what it said on its standard
    error up to `until`."""
    serve = subprocess.Popen(["ip", "netns", "exec", ns, "unshare", "-m", "sh", "-c", script],
                             stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                             env=env)
    undo.callback(end_quietly, serve)
    said = ""
    deadline = time.monotonic() + timeout
    while until not in said and time.monotonic() < deadline:
        line = serve.stderr.readline()
        if not line:
            break
        said += line
    return serve, said


def stop(serve):
    serve.terminate()
    rest = serve.stderr.read()
    check(serve.wait(timeout=10) == 0, "serve exited badly: %s" % rest)


def kill_by_pid_file(path):
    """SIGTERM to the daemon whose number the file holds, if it holds one."""
    if not os.path.exists(path):
        return
    with open(path) as f:
        text = f.read().strip()
    if text.isdigit() and int(text) > 0:
        try:
            os.kill(int(text), 15)
        except ProcessLookupError:
            pass


DISCOVER_SERVER = """
set -e
mount -t tmpfs lmx23x6-test-run /run
rpcbind -f </dev/null >/dev/null 2>&1 & echo $! > "$RPCBIND_PID"
for i in $(seq 50); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
exec "$CTL" serve --device "$DEVICE" --listen 10.231.0.1:5025
"""


def discover_case(ctl):
    """lxi discover, broadcasting from one network namespace of the test's
    own to another across a veth pair: the server's namespace has its own
    port mapper, on a /run of its own, so the machine's is not touched."""
    need_as_root(("ip", "unshare", "lxi", "rpcbind"), "iproute2, util-linux, lxi-tools, rpcbind")
    tag = "%d" % os.getpid()
    server_ns, client_ns = "lmxvxis" + tag, "lmxvxic" + tag
    with contextlib.ExitStack() as undo:
        module = undo.enter_context(contextlib.closing(Module()))
        state = undo.enter_context(tempfile.TemporaryDirectory())
        rpcbind_pid = os.path.join(state, "rpcbind.pid")
        namespaces(undo, server_ns, client_ns)
        ends = ("lmxs" + tag, "lmxc" + tag)
        ip(["link", "add", ends[0], "netns", server_ns, "type", "veth", "peer", "name",
            ends[1], "netns", client_ns],
           ["-n", server_ns, "addr", "add", "10.231.0.1/24", "broadcast", "10.231.0.255",
            "dev", ends[0]],
           ["-n", client_ns, "addr", "add", "10.231.0.2/24", "broadcast", "10.231.0.255",
            "dev", ends[1]],
           ["-n", server_ns, "link", "set", ends[0], "up"],
           ["-n", client_ns, "link", "set", ends[1], "up"],
           ["-n", server_ns, "link", "set", "lo", "up"],
           ["-n", client_ns, "link", "set", "lo", "up"])
        undo.callback(kill_by_pid_file, rpcbind_pid)
        serve, said = serve_in(undo, server_ns, DISCOVER_SERVER,
                               dict(os.environ, XDG_STATE_HOME=state, CTL=ctl,
                                    DEVICE=module.path, RPCBIND_PID=rpcbind_pid),
                               until="no authentication", timeout=15)
        check("VXI-11 on 10.231.0.1:5026, registered with the port mapper" in said,
              "serve in the namespace: %r" % said)
        found = subprocess.run(["ip", "netns", "exec", client_ns, "lxi", "discover", "-t", "2"],
                               capture_output=True, text=True, timeout=30)
        print("$ lxi discover -t 2\n" + found.stdout)
        check("10.231.0.1" in found.stdout and "lmx23x6" in found.stdout,
              "lxi discover did not find the module: %s %s" % (found.stdout, found.stderr))
        stop(serve)
        return 0


MDNS_SERVER = """
set -e
mount -t tmpfs lmx23x6-test-run /run
mkdir -p /run/dbus /run/avahi-daemon
dbus-daemon --system --fork --print-pid=3 3>"$STATE/dbus.pid"
avahi-daemon --no-drop-root --no-chroot --no-rlimits -D >/dev/null 2>&1
for i in $(seq 50); do avahi-daemon -c && break; sleep 0.1; done
cp /run/avahi-daemon/pid "$STATE/avahi.pid"
exec "$CTL" serve --device "$DEVICE" --listen 10.233.0.1:5025
"""


def mdns_case(ctl):
    """serve's announcement through an Avahi daemon and a system bus of the
    test's own, in a network namespace of its own with one end of a veth
    pair (the other end in a second namespace); lxi discover -m browses
    through the same daemon."""
    need_as_root(("ip", "unshare", "nsenter", "lxi", "avahi-daemon", "dbus-daemon"),
                 "iproute2, util-linux, lxi-tools, avahi-daemon, dbus")
    tag = "%d" % os.getpid()
    server_ns, other_ns = "lmxmdns" + tag, "lmxmdno" + tag
    with contextlib.ExitStack() as undo:
        module = undo.enter_context(contextlib.closing(Module()))
        state = undo.enter_context(tempfile.TemporaryDirectory())
        namespaces(undo, server_ns, other_ns)
        end = "lmxm" + tag
        ip(["link", "add", end, "netns", server_ns, "type", "veth", "peer", "name",
            "lmxn" + tag, "netns", other_ns],
           ["-n", server_ns, "addr", "add", "10.233.0.1/24", "dev", end],
           ["-n", server_ns, "link", "set", end, "up"],
           ["-n", server_ns, "link", "set", "lo", "up"],
           ["-n", other_ns, "link", "set", "lmxn" + tag, "up"])
        for name in ("dbus.pid", "avahi.pid"):
            undo.callback(kill_by_pid_file, os.path.join(state, name))
        serve, said = serve_in(undo, server_ns, MDNS_SERVER,
                               dict(os.environ, XDG_STATE_HOME=state, CTL=ctl,
                                    DEVICE=module.path, STATE=state),
                               until="announced over mDNS as", timeout=20)
        check('announced over mDNS as "lmx23x6 ANY %s" (_scpi-raw._tcp, _vxi-11._tcp)'
              % module.path in said, "serve's announcement: %r" % said)
        found = subprocess.run(["nsenter", "-t", str(serve.pid), "-m", "-n", "lxi", "discover",
                                "-m", "-t", "3"], capture_output=True, text=True, timeout=30)
        print("$ lxi discover -m -t 3\n" + found.stdout)
        for expected in ("10.233.0.1", "scpi-raw service on port 5025",
                         "vxi-11 service on port 5026", "lmx23x6 ANY"):
            check(expected in found.stdout, "lxi discover -m: no %r in %s %s"
                  % (expected, found.stdout, found.stderr))
        check("127.0.0.1" not in found.stdout, "announced where it does not listen: %s"
              % found.stdout)
        stop(serve)
        return 0


ISOLATED = """
set -e
mount -t tmpfs lmx23x6-test-run /run
ip link set lo up
rpcbind -f </dev/null >/dev/null 2>&1 & R=$!
for i in $(seq 50); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
set +e
"$PYTHON" "$SELF" "$CASE" "$CTL" --inside
status=$?
kill $R
wait $R
exit $status
"""


def isolated(case, ctl):
    """Runs the case in a network namespace of its own, with a port mapper of
    its own on a /run of its own: the machine has one port mapper, which a
    server of another build's tests may hold at the same time. None when this
    cannot be done here (not root, no namespaces)."""
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("unshare") is None:
        return None
    if shutil.which("rpcbind") is None and not os.path.exists("/usr/sbin/rpcbind"):
        return None
    ns = "lmxvxi%d" % os.getpid()
    if subprocess.run(["ip", "netns", "add", ns], capture_output=True).returncode != 0:
        return None
    try:
        env = dict(os.environ, PYTHON=sys.executable, SELF=os.path.abspath(__file__), CASE=case,
                   CTL=ctl, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        sys.stdout.flush()
        return subprocess.run(["ip", "netns", "exec", ns, "unshare", "-m", "sh", "-c", ISOLATED],
                              env=env, timeout=100).returncode
    finally:
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def main():
    case, ctl = sys.argv[1], sys.argv[2]
    try:
        if case == "discover":
            return discover_case(ctl)
        if case == "mdns":
            return mdns_case(ctl)
        if "--inside" not in sys.argv[3:]:
            status = isolated(case, ctl)
            if status is not None:
                return status
        why = port_mapper()
        if why is not None:
            print("SKIP: %s; VISA's ::INSTR and lxi find VXI-11 only through it" % why)
            return SKIP
        return {"lxi": lxi_case, "pyvisa": pyvisa_case, "hostile": hostile_case}[case](ctl)
    except Skip as why:
        print("SKIP: %s" % why)
        return SKIP
    except Failure as failure:
        print("FAIL:", failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
