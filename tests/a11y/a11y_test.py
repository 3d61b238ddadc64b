#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a screen reader and speech input get from the real lmx23x6 program.

Starts the program in a private Xvfb with a session bus and the
accessibility bus, as a desktop does, with port 1 on a pseudo-terminal. Reads
the window's accessible tree over AT-SPI (pyatspi) the way a screen reader
does: every control's role, a name that holds its caption, labels announced
by their text, entry boxes labelled by their captions. Then it works the
panel with keys alone (xdotool: Tab, Shift+Tab, Space, Enter, typing) through
a whole request, checking where the focus is at each step and what reaches
the wire, and checks that the warning is announced as an alert and that a
reply with a NUL stays readable after the NUL.

Usage: a11y_test.py PROGRAM   (run with Debian's /usr/bin/python3)
Exit status 77 (a loud skip) when the accessibility packages are missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import xsession  # noqa: E402
from ptymodule import Failure, Module, check, wait_until  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SKIP = 77

# role name on the bus, and what its name must contain (the caption on
# screen); None: the control is found by role and caption together.
CONTROLS = [
    ("text", "Reference MHz"),
    ("text", "Fout  MHz"),
    ("combo box", "Fcomp kHz"),
    ("text", "R Register"),
    ("text", "N Register"),
    ("text", "F Register"),
    ("text", "COM port"),
    ("text", "Response from Synth Module"),
    ("push button", "Set R"),
    ("push button", "Set N"),
    ("push button", "Set F"),
    ("push button", "COM Port"),
    ("push button", "Update"),
    ("push button", "Store to EE"),
    ("push button", "Plan, frequency plan"),
    ("push button", "Loop, loop bandwidth and lock time"),
    ("check box", "Charge Pump 1mA"),
    ("check box", "-Ve Phase Det"),
    ("radio button", "Rdiv"),
    ("radio button", "Ndiv"),
    ("radio button", "Dig Lock Det"),
    ("panel", "LD Test Pin"),
    ("label", "Reference MHz"),
    ("label", "Fout  MHz"),
    ("label", "Fcomp kHz"),
    ("label", "R Register"),
    ("label", "N Register"),
    ("label", "F Register"),
    ("label", "Set COM Port"),
    ("label", "Response from Synth Module"),
    ("label", "Remote programming for LMX23x6 Synthsizer"),
    ("alert", "Warning"),
]

# Entry boxes and the caption label each is labelled by.
LABELLED = {
    "Reference MHz": "Reference MHz",
    "Fout  MHz": "Fout  MHz",
    "Fcomp kHz": "Fcomp kHz",
    "R Register": "R Register",
    "N Register": "N Register",
    "F Register": "F Register",
    "Response from Synth Module": "Response from Synth Module",
}


class Session:
    """Xvfb, a session bus, the accessibility bus and the program."""

    def __init__(self, program, module):
        self.x = xsession.Xvfb()
        self.program = self.launcher = None
        self.bus_pid = None
        try:
            self._start(program, module)
        except BaseException:
            # Nothing started may outlive the test: a bus daemon left holding
            # the test's output keeps CTest waiting until its timeout.
            self.close()
            raise

    def _start(self, program, module):
        self.env = self.x.env()
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, capture_output=True,
                             text=True, check=True, timeout=20).stdout
        for line in out.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                self.env[key] = value.rstrip(";").strip("'")
        self.bus_pid = int(self.env["DBUS_SESSION_BUS_PID"])
        self.launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(self.env)
        # A settings folder of the run's own, with the module's loop kept:
        # Banerjee's 2nd-order example (60 MHz/V, 1 mA, 0.145 nF, 0.906 nF,
        # 47.8 kOhm).
        self.config = tempfile.mkdtemp(prefix="lmx-a11y-")
        os.makedirs(os.path.join(self.config, "lmx23x6"))
        with open(os.path.join(self.config, "lmx23x6", "loop.lmxloop"), "w") as f:
            f.write("format = 1\nkvco-mhz-per-v = 60\nicp-checked-ma = 1\norder = 2\n"
                    "c1-nf = 0.145\nc2-nf = 0.906\nr2-kohm = 47.8\n")
        env["XDG_CONFIG_HOME"] = self.config
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["LMX23X6_COM1"] = module.path
        self.program = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.window = self.focus_window("^LMX23x6 Control$")

    def xdotool(self, *args):
        return xsession.xdotool(self.env, *args)

    def focus_window(self, title):
        """The window whose title matches, given the keyboard; its id."""
        return xsession.focus_window(self.env, title)

    def key(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def close(self):
        for process in (self.program, self.launcher):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, 15)
            except ProcessLookupError:
                pass
        self.x.stop()
        if getattr(self, "config", None):
            shutil.rmtree(self.config, ignore_errors=True)


class Tree:
    """The program's window as the bus shows it."""

    def __init__(self, pyatspi):
        self.pyatspi = pyatspi
        self.window = None
        desktop = pyatspi.Registry.getDesktop(0)

        def find_window():
            for app in desktop:
                if app is not None and app.name == "lmx23x6":
                    for window in app:
                        if window is not None and window.name == "LMX23x6 Control":
                            self.window = window
                            return True
            return False

        wait_until(find_window, "the panel on the accessibility bus")

    def all(self):
        found = []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                found.append(child)
                walk(child)

        walk(self.window)
        return found

    def find(self, role, caption, exact=False):
        """The one control of this role whose name holds the caption (or is
        the caption, when exact)."""
        matches = [o for o in self.all()
                   if o.getRoleName() == role and (o.name == caption if exact else caption in o.name)
                   and not (role == "text" and o.parent.getRoleName() == "combo box")]
        check(len(matches) == 1, "%d controls of role %s named with %r: %r" % (
            len(matches), role, caption, [o.name for o in matches]))
        return matches[0]

    def focused(self):
        state = self.pyatspi.STATE_FOCUSED
        for node in self.all():
            if node.getState().contains(state):
                # The comparison box's edit field stands for the box.
                if node.parent.getRoleName() == "combo box":
                    return node.parent
                return node
        return None

    def text(self, node):
        text = node.queryText()
        return text.getText(0, text.characterCount)


def describe(node):
    return "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing"


def check_roles_and_names(tree):
    for role, caption in CONTROLS:
        tree.find(role, caption)
    labelled_by = tree.pyatspi.RELATION_LABELLED_BY
    for box, caption in LABELLED.items():
        role = "combo box" if box == "Fcomp kHz" else "text"
        node = tree.find(role, box)
        labels = [relation.getTarget(i) for relation in node.getRelationSet()
                  if relation.getRelationType() == labelled_by
                  for i in range(relation.getNTargets())]
        check(any(label.getRoleName() == "label" and label.name == caption for label in labels),
              "%s is not labelled by its caption %r: %r" % (box, caption,
                                                             [describe(x) for x in labels]))
    # The comparison box's edit field is named, not announced by its number.
    combo = tree.find("combo box", "Fcomp kHz")
    fields = [child for child in combo if child is not None and child.getRoleName() == "text"]
    check(fields and all(field.name == "Fcomp kHz" for field in fields),
          "the comparison box's edit field: %r" % [describe(f) for f in fields])


class Alerts:
    """Alerts shown on the bus while the test runs, as a screen reader hears them."""

    def __init__(self, pyatspi):
        from gi.repository import GLib
        self.context = GLib.MainContext.default()
        self.seen = []
        self.pyatspi = pyatspi
        pyatspi.Registry.registerEventListener(self.on_event, "object:state-changed:showing")

    def on_event(self, event):
        if event.detail1 == 1 and event.source is not None \
                and event.source.getRoleName() == "alert":
            self.seen.append(event.source.name)

    def pump(self):
        while self.context.iteration(False):
            pass

    def wait_for(self, fragment, what):
        def heard():
            self.pump()
            return any(fragment in name for name in self.seen)
        wait_until(heard, what)


def keyboard_only(session, tree, module, alerts):
    """A whole request with keys alone."""
    def focus_is(role, caption):
        wait_until(lambda: (lambda f: f is not None and f.getRoleName() == role
                            and caption in f.name)(tree.focused()),
                   "focus on %s %r (it is on %s)" % (role, caption, describe(tree.focused())))

    def tab_to(role, caption, backwards=False):
        """Tab (or Shift+Tab) until the focus reaches the control: it must be
        reachable in the focus order."""
        for _ in range(20):
            focused = tree.focused()
            if focused is not None and focused.getRoleName() == role and caption in focused.name:
                return
            session.key("shift+Tab" if backwards else "Tab")
            time.sleep(0.05)
        raise Failure("Tab never reached %s %r" % (role, caption))

    focus_is("text", "Reference MHz")
    session.key("Tab")
    focus_is("text", "Fout  MHz")
    session.type("1000.1")
    session.key("shift+Tab")
    focus_is("text", "Reference MHz")
    session.type("10")

    # Offline: Set N by Space shows the warning, announced as an alert.
    tab_to("push button", "Set N")
    session.key("space")
    nreg = tree.find("text", "N Register")
    wait_until(lambda: tree.text(nreg) == "40FA0", "Nreg to read 40FA0")
    alerts.wait_for("Freq error-100000Hz", "the warning to be announced")
    warn = tree.find("alert", "Freq error")
    check("Non-integer division needed" in warn.name and "Freq error-100000Hz" in warn.name,
          "the warning reads %r" % warn.name)
    tab_to("push button", "Set R")
    session.key("Return")
    rreg = tree.find("text", "R Register")
    wait_until(lambda: tree.text(rreg) == "0028", "Rreg to read 0028")
    check(module.read_for(0.2) == b"", "nothing goes out before a port is chosen")

    # The port: editing the number turns the button into "Set", by name too.
    tab_to("text", "COM port")
    session.key("BackSpace")
    session.type("1")
    wait_until(lambda: any(o.getRoleName() == "push button" and o.name == "Set" for o in tree.all()),
               "the port button to be named Set")
    session.key("shift+Tab")
    wait_until(lambda: describe(tree.focused()) == "push button 'Set'", "focus on Set")
    session.key("Return")
    wait_until(lambda: any(o.getRoleName() == "label" and o.name == "COM1 9600 baud"
                           for o in tree.all()),
               "the port label to read COM1 9600 baud")

    for role, caption, key, line in [
        ("push button", "Set R", "space", b"R0028\r\n"),
        ("push button", "Set N", "Return", b"N40FA0\r\n"),
        ("push button", "Update", "space", b"U\r\n"),
        ("push button", "Store to EE", "Return", b"W\r\n"),
    ]:
        tab_to(role, caption, backwards=True)
        session.key(key)
        module.expect_line(line)

    # The three option buttons are one stop; Space selects the one Tab reached.
    tab_to("radio button", "")
    option = tree.focused()
    session.key("space")
    wait_until(lambda: option.getState().contains(tree.pyatspi.STATE_CHECKED),
               "%s selected" % describe(option))
    f_line = {"Rdiv": b"F00030\r\n", "Ndiv": b"F00028\r\n", "Dig Lock Det": b"F00024\r\n"}
    tab_to("push button", "Set F", backwards=True)
    session.key("Return")
    module.expect_line(f_line[option.name])

    tab_to("check box", "Charge Pump 1mA")
    session.key("space")
    wait_until(lambda: tree.text(nreg) == "", "Nreg emptied by the charge pump")

    # A pick from the list by keys empties R and N.
    tab_to("combo box", "Fcomp kHz", backwards=True)
    session.key("alt+Down")
    time.sleep(0.3)
    session.key("Down", "Return")
    wait_until(lambda: tree.text(rreg) == "", "Rreg emptied by a pick from the list")


def plan_on_the_bus(session, tree, module):
    """The Plan button's warning mark and the plan window's table with its
    headers, then a row chosen with keys alone."""
    # The entries now ask 1000.1 MHz of 10 MHz at 333.33333333 kHz: N rounds,
    # 100 kHz off.
    plan = tree.find("push button", "Plan, frequency plan")
    wait_until(lambda: "warning" in plan.name and "-100,000 Hz" in plan.name,
               "the Plan button's name to carry the warning (%r)" % plan.name)
    check("-100,000 Hz" in plan.description, "the warning in the description: %r" % plan.description)
    for _ in range(30):
        if describe(tree.focused()).startswith("push button 'Plan"):
            break
        session.key("Tab")
        time.sleep(0.05)
    check(describe(tree.focused()).startswith("push button 'Plan"),
          "Tab never reached Plan (focus on %s)" % describe(tree.focused()))
    session.key("Return")

    found = {}

    def find_plan():
        for app in tree.pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "lmx23x6":
                for window in app:
                    if window is not None and window.name == "Frequency plan":
                        found["window"] = window
                        return True
        return False

    wait_until(find_plan, "the Frequency plan window on the bus")
    tables = []

    def walk(node):
        for child in node:
            if child is None:
                continue
            if child.getRoleName() == "table":
                tables.append(child)
            walk(child)

    walk(found["window"])
    check(len(tables) == 1, "one table in the plan window: %r" % [describe(t) for t in tables])
    table = tables[0].queryTable()
    headers = [table.getColumnHeader(c).name for c in range(table.nColumns)]
    check("Real output MHz" in headers and "Fcomp kHz" in headers and "Mark" in headers,
          "the table's column headers: %r" % headers)

    def cell(row, header):
        return table.getAccessibleAt(row, headers.index(header)).name

    check(table.nRows == 10, "ten rows, got %d" % table.nRows)
    rows = {cell(r, "Fcomp kHz"): r for r in range(table.nRows)}
    current = rows.get("333.33333333")
    check(current is not None, "a row for 333.33333333 kHz: %r" % sorted(rows))
    check(cell(current, "Mark") == "current" and cell(current, "Real output MHz") == "1000.000000"
          and cell(current, "Error Hz") == "-100,000",
          "the current row reads %r" % [cell(current, h) for h in headers])
    check(cell(0, "Mark") == "best", "the first row is marked best: %r" % cell(0, "Mark"))

    # The plan window gets the keyboard, then Enter on the best row applies
    # it as a pick; nothing is sent.
    session.focus_window("^Frequency plan$")
    best = cell(0, "Fcomp kHz")
    session.key("Return")
    combo = tree.find("combo box", "Fcomp kHz")
    field = [child for child in combo if child is not None and child.getRoleName() == "text"][0]
    wait_until(lambda: tree.text(field) == best,
               "the comparison box to read %r (it reads %r)" % (best, tree.text(field)))
    check(module.read_for(0.3) == b"", "nothing goes out from the plan window")


def window_on_the_bus(tree, title):
    found = {}

    def find():
        for app in tree.pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "lmx23x6":
                for window in app:
                    if window is not None and window.name == title:
                        found["window"] = window
                        return True
        return False

    wait_until(find, "the %s window on the bus" % title)
    return found["window"]


def everything_in(node):
    found = []

    def walk(n):
        for child in n:
            if child is not None:
                found.append(child)
                walk(child)

    walk(node)
    return found


def loop_on_the_bus(session, tree, module):
    """The Loop button by Tab, its window by Enter: the figures as a table
    whose rows read name and value, the plots' figures in words that agree
    with the table, and the entries labelled by their captions."""
    session.xdotool("windowfocus", "--sync", session.window)
    for _ in range(30):
        if describe(tree.focused()).startswith("push button 'Loop"):
            break
        session.key("Tab")
        time.sleep(0.05)
    check(describe(tree.focused()).startswith("push button 'Loop"),
          "Tab never reached Loop (focus on %s)" % describe(tree.focused()))
    session.key("Return")
    window = window_on_the_bus(tree, "Loop")
    nodes = everything_in(window)
    tables = [n for n in nodes if n.getRoleName() == "table"]
    check(len(tables) == 1 and tables[0].name == "Loop figures",
          "one table, Loop figures: %r" % [describe(t) for t in tables])
    table = tables[0].queryTable()

    def rows():
        return {table.getAccessibleAt(r, 0).name: table.getAccessibleAt(r, 1).name
                for r in range(table.nRows)}

    # The keyboard test left Charge Pump 1mA unchecked, and the kept loop
    # gives no current for that state: the window says so, and no figures.
    check(table.nRows == 0 and "unchecked" in tables[0].description
          and "not described" in tables[0].description,
          "the window says what is missing: %r, %d rows" % (tables[0].description, table.nRows))
    session.focus_window("^Loop$")

    def focused():
        state = tree.pyatspi.STATE_FOCUSED
        return describe(next((n for n in everything_in(window) if n.getState().contains(state)),
                             None))

    wait_until(lambda: focused() == "table 'Loop figures'",
               "the keyboard to start at the figures (%s)" % focused())
    for _ in range(5):
        if focused() == "text 'Charge pump mA, box unchecked'":
            break
        session.key("Tab")
        time.sleep(0.05)
    check(focused() == "text 'Charge pump mA, box unchecked'",
          "Tab reaches the unchecked current (focus on %s)" % focused())
    session.type("0.5")
    wait_until(lambda: "Loop bandwidth" in rows(), "the figures in the table (%r)" % rows())
    figures = rows()
    print("Loop figures on the bus: %r" % figures)
    # The table's cells were made anew: the tree as it is now.
    nodes = everything_in(window)
    check(re.fullmatch(r"\d+(\.\d+)? (Hz|kHz|MHz)", figures["Loop bandwidth"]) is not None,
          "the bandwidth reads as a frequency: %r" % figures["Loop bandwidth"])
    check(re.fullmatch(r"\d+(\.\d+)?\u00b0", figures["Phase margin"]) is not None,
          "the phase margin reads in degrees: %r" % figures["Phase margin"])
    check("for a 1 MHz hop to within 1 kHz" in figures["Lock time"],
          "the lock time names its hop: %r" % figures["Lock time"])
    check("ns window" in figures["Peak phase error"],
          "the peak phase error is set beside the lock-detect windows: %r"
          % figures["Peak phase error"])
    check("PN1Hz" in figures["In-band noise"], "no floor, none assumed: %r" % figures["In-band noise"])
    check(tables[0].description.startswith("At N = "),
          "the table's description is the summary: %r" % tables[0].description)
    # Each plot's figures in words, on the plot and in a label, agreeing
    # with the table.
    for plot, says in (("Open-loop gain and phase plot",
                        "crosses 0 dB at %s" % figures["Loop bandwidth"]),
                       ("Hop plot", figures["Lock time"].split(" for ")[0])):
        shown = [n for n in nodes if n.name == plot]
        check(len(shown) == 1, "one %s: %r" % (plot, [describe(n) for n in shown]))
        description = shown[0].description
        check(says in description, "the %s says %r: %r" % (plot, says, description))
        check(any(n.getRoleName() == "label" and n.name == description for n in nodes),
              "the %s's words are also a label on screen" % plot)
    labelled_by = tree.pyatspi.RELATION_LABELLED_BY
    for caption in ("VCO gain MHz/V", "Charge pump mA, box checked", "C1 nF", "R2 k\u03a9",
                    "PN1Hz dBc/Hz", "Hop MHz"):
        boxes = [n for n in nodes if n.getRoleName() == "text" and n.name == caption]
        check(len(boxes) == 1, "one entry named %r: %r" % (caption, [describe(b) for b in boxes]))
        labels = [relation.getTarget(i) for relation in boxes[0].getRelationSet()
                  if relation.getRelationType() == labelled_by
                  for i in range(relation.getNTargets())]
        check(any(label.name == caption for label in labels),
              "%r is labelled by its caption: %r" % (caption, [describe(x) for x in labels]))
    check(module.read_for(0.3) == b"", "nothing goes out from the Loop window")


def reply_with_nul(tree, module):
    module.write(b"OK\x00after the NUL\r\n")
    reply = tree.find("text", "Response from Synth Module")
    wait_until(lambda: "after the NUL" in tree.text(reply),
               "the text after a NUL to be readable (%r)" % tree.text(reply))
    check("\u2400" in tree.text(reply), "the NUL shows as its picture: %r" % tree.text(reply))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in (LAUNCHER, shutil.which("dbus-launch"), shutil.which("xdotool")):
        if not tool or not os.path.exists(tool):
            print("SKIP: %s is missing (packages at-spi2-core, dbus-x11, xdotool)" % tool)
            return SKIP
    module = Module()
    session = Session(sys.argv[1], module)
    try:
        os.environ["DISPLAY"] = session.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.env["DBUS_SESSION_BUS_ADDRESS"]
        try:
            import pyatspi
        except ImportError as error:
            print("SKIP: pyatspi is missing (python3-pyatspi, gir1.2-atspi-2.0): %s" % error)
            return SKIP
        alerts = Alerts(pyatspi)
        tree = Tree(pyatspi)
        checks = [
            ("roles, names and labels", lambda: check_roles_and_names(tree)),
            ("keyboard only", lambda: keyboard_only(session, tree, module, alerts)),
            ("the frequency plan", lambda: plan_on_the_bus(session, tree, module)),
            ("a reply with a NUL", lambda: reply_with_nul(tree, module)),
            ("the Loop window", lambda: loop_on_the_bus(session, tree, module)),
        ]
        failed = 0
        for name, run in checks:
            try:
                run()
                print("PASS", name)
            except Exception:
                failed += 1
                print("FAIL", name)
                traceback.print_exc()
        print("%d passed, %d failed" % (len(checks) - failed, failed))
        return 1 if failed else 0
    finally:
        session.close()
        module.close()


if __name__ == "__main__":
    sys.exit(main())
