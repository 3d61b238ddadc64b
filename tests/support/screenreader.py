# SPDX-License-Identifier: MIT
"""A real screen reader (Orca) on a private X server, with its speech written
to a file instead of a sound card. Tests that must prove what a blind user
hears import this file by its path.

Everything is private to one run: the X display, the session bus, the
accessibility bus, speech-dispatcher's configuration and socket, Orca's
settings and the home folder, so runs beside each other never share a voice.
"""

import fcntl
import os
import shutil
import subprocess
import tempfile
import time

import xsession
from ptymodule import Failure

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# What a run needs beyond Python: (path or program name, Debian package).
NEEDED = [
    (LAUNCHER, "at-spi2-core"),
    ("dbus-launch", "dbus-x11"),
    ("xdotool", "xdotool"),
    ("orca", "orca"),
    ("speech-dispatcher", "speech-dispatcher"),
    ("script", "bsdutils"),
    ("/usr/lib/speech-dispatcher-modules/sd_generic", "speech-dispatcher"),
]


def missing():
    """What the machine lacks to run a screen reader, as a sentence, or None."""
    lacking = [package for tool, package in NEEDED
               if not (os.path.exists(tool) if tool.startswith("/") else shutil.which(tool))]
    if lacking:
        return "missing packages: " + ", ".join(sorted(set(lacking)))
    return None


SPEECHD_CONF = """\
LogLevel 3
LogDir "{logs}"
AudioOutputMethod "libao"
AddModule "filelog" "sd_generic" "filelog.conf"
DefaultModule filelog
DefaultLanguage "en"
Timeout 0
"""

# One utterance a line. speech-dispatcher puts the text in $DATA with single
# quotes escaped for the shell.
FILELOG_CONF = """\
GenericExecuteSynth "printf '%s\\\\n' \\'$DATA\\' >> {spoken}"
AddVoice "en" "male1" "default"
DefaultVoice "default"
GenericLanguage "en" "en" "utf-8"
GenericStripPunctChars ""
GenericRecodeFallback "?"
"""


# Orca refuses to start while another Orca of the same user runs (it looks
# for one by process name, whatever the display), so runs on one machine take
# turns: this lock among ours, then a wait for any other Orca to end.
LOCK_PATH = os.path.join(tempfile.gettempdir(), "lmx23x6-screenreader.lock")


def other_orcas():
    result = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                            capture_output=True, text=True, timeout=10)
    return result.stdout.split()


def take_turn(deadline):
    """The machine's one Orca turn, or Failure once the deadline passes."""
    lock = open(LOCK_PATH, "a")
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if time.monotonic() >= deadline:
                lock.close()
                raise Failure("another screen-reader run held %s too long" % LOCK_PATH)
            time.sleep(0.2)
    while other_orcas():
        if time.monotonic() >= deadline:
            lock.close()
            raise Failure("another Orca kept running (pids %s)" % " ".join(other_orcas()))
        time.sleep(0.2)
    return lock


class ScreenReader:
    """Xvfb, a session bus, the accessibility bus and Orca, speaking into
    self.spoken_path. Start programs with self.env; read speech with
    heard() and wait_for()."""

    def __init__(self, timeout=60.0, turn_timeout=150.0):
        self.dir = tempfile.mkdtemp(prefix="lmx-orca-")
        self.processes = []
        self.bus_pid = None
        self.x = None
        self.lock = None
        try:
            self.lock = take_turn(time.monotonic() + turn_timeout)
            self._start(timeout)
        except BaseException:
            self.close()
            raise

    def _path(self, *parts):
        path = os.path.join(self.dir, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def _start(self, timeout):
        self.spoken_path = self._path("spoken.txt")
        open(self.spoken_path, "w").close()
        home = self._path("home", ".keep")
        home = os.path.dirname(home)
        with open(os.path.join(home, ".libao"), "w") as f:
            f.write("default_driver=null\n")
        config = os.path.dirname(self._path("config", ".keep"))
        with open(self._path("config", "speech-dispatcher", "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF.format(logs=os.path.dirname(self._path("speechd-logs", ".keep"))))
        with open(self._path("config", "speech-dispatcher", "modules", "filelog.conf"), "w") as f:
            f.write(FILELOG_CONF.format(spoken=self.spoken_path))
        runtime = os.path.dirname(self._path("runtime", ".keep"))
        os.chmod(runtime, 0o700)
        prefs = os.path.dirname(self._path("orca", ".keep"))

        self.x = xsession.Xvfb(width=1280, height=1024)
        env = self.x.env()
        env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                   XDG_DATA_HOME=os.path.dirname(self._path("data", ".keep")),
                   XDG_CACHE_HOME=os.path.dirname(self._path("cache", ".keep")),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("SPEECHD_ADDRESS", None)
        env.pop("SPEECHD_SOCK", None)
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True,
                             text=True, check=True, timeout=20).stdout
        for line in out.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                env[key] = value.rstrip(";").strip("'")
        self.bus_pid = int(env["DBUS_SESSION_BUS_PID"])
        self.env = env
        self._spawn([LAUNCHER, "--launch-immediately"])
        # The accessibility bus first, then the screen reader on it. Orca's
        # debug output goes through a terminal (script) so it is not held in a
        # buffer: the log is up to date whenever a test fails.
        self.log_path = self._path("orca.log")
        orca = self._spawn(["script", "-q", "-f", "-c",
                            "orca -d braille -u %s --debug-file /dev/tty" % prefs, self.log_path])
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._orca_ready():
                return
            if orca.poll() is not None:
                raise Failure("Orca ended at start (status %s); its log ends: %s"
                              % (orca.returncode, self.log_tail()))
            time.sleep(0.1)
        raise Failure("Orca did not start within %.0f s; its log ends: %s"
                      % (timeout, self.log_tail()))

    def _orca_ready(self):
        # Its greeting has gone all the way to the file.
        return any("Screen reader on" in line for line in self.heard())

    def _spawn(self, args, **kwargs):
        process = subprocess.Popen(args, env=kwargs.pop("env", self.env),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def start(self, args, env=None):
        """A program on the screen reader's display and buses, accessible."""
        env = dict(self.env if env is None else env)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return self._spawn(args, env=env)

    def xdotool(self, *args):
        return xsession.xdotool(self.env, *args)

    def focus_window(self, title):
        """The window whose title matches, given the keyboard; its id."""
        return xsession.focus_window(self.env, title)

    def key(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "60", text)

    # Speech.

    def heard(self):
        """Every utterance so far, one a line."""
        with open(self.spoken_path, errors="replace") as f:
            return f.read().splitlines()

    def mark(self):
        """A place in the speech: what is heard after it is what follows."""
        return len(self.heard())

    def since(self, mark):
        return self.heard()[mark:]

    def wait_for(self, predicate, what, mark=0, timeout=20.0):
        """Waits until the utterances after mark satisfy predicate (given
        the list); returns them. Fails with what was heard."""
        deadline = time.monotonic() + timeout
        while True:
            said = self.since(mark)
            if predicate(said):
                return said
            if time.monotonic() >= deadline:
                raise Failure("Orca did not speak %s within %.0f s; it said %r"
                              % (what, timeout, said))
            time.sleep(0.05)

    def wait_for_text(self, fragment, mark=0, timeout=20.0):
        return self.wait_for(lambda said: any(fragment in line for line in said),
                             repr(fragment), mark, timeout)

    def quiet(self, mark, settle=1.0, timeout=20.0):
        """Waits until nothing new has been spoken for settle seconds (speech
        that follows a key comes in bursts); returns what was heard after mark."""
        deadline = time.monotonic() + timeout
        count = len(self.heard())
        still_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = len(self.heard())
            if now != count:
                count = now
                still_since = time.monotonic()
            elif time.monotonic() - still_since >= settle:
                break
        return self.since(mark)

    def log_tail(self, chars=3000):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-chars:]
        except FileNotFoundError:
            return "(no log)"

    def close(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, 15)
            except ProcessLookupError:
                pass
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait(10)
        # speech-dispatcher is started by Orca and leaves its group; it
        # keeps its pid in the private runtime folder.
        pid_file = os.path.join(self.dir, "runtime", "speech-dispatcher", "pid",
                                "speech-dispatcher.pid")
        if os.path.exists(pid_file):
            try:
                os.kill(int(open(pid_file).read().strip()), 15)
            except (ValueError, ProcessLookupError):
                pass
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, 15)
            except ProcessLookupError:
                pass
        if self.x:
            self.x.stop()
        if self.lock:
            self.lock.close()
        if not os.environ.get("LMX_KEEP_ORCA_DIR"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
