#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the benchmark programs under a private Xvfb and prints one table.

Usage: bench_driver.py BUILD_DIR [--quick]

Every figure is a median over repeated runs; its baselines are measured in the
same run, interleaved with it, so that noise on the machine hits all of them
alike. --quick runs fewer repetitions, for trying the script out.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import tty

# No bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import xsession  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import log_read  # noqa: E402

LINE_RATE = 9600 / 10  # bytes per second: 8 data bits, a start and a stop bit
COMMAND_LINE_MS = 8 * 10 / 9600 * 1000  # "N40FA0" CR LF at 9600 baud
MIB = 1024 * 1024


def run(args, env, timeout=300):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        sys.exit("bench: %s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr))
    return result.stdout


def fields(line):
    return {key: float(value) for key, value in (item.split("=") for item in line.split())}


def percentile(sorted_values, fraction):
    """Nearest-rank percentile."""
    rank = max(1, -(-len(sorted_values) * fraction // 1))
    return sorted_values[int(rank) - 1]


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def verdict(met):
    return "met" if met else "MISSED"


def start_serve(ctl, env):
    """lmx23x6ctl serve on a pseudo-terminal of its own, on a free TCP port.
    Returns the process, its port and the pty's master (the module's end)."""
    master, slave = os.openpty()
    tty.setraw(master)
    proc = subprocess.Popen([ctl, "serve", "--device", os.ttyname(slave), "--listen",
                             "127.0.0.1:0"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    os.close(slave)
    port = None
    # VXI-11's port comes in a line of its own before the raw socket's.
    proc.vxi11_port = None
    while port is None:
        line = proc.stderr.readline()
        if not line:
            sys.exit("bench: lmx23x6ctl serve did not start: %s" % proc.stderr.read())
        vxi = re.search(r"VXI-11 on 127\.0\.0\.1:(\d+)", line)
        if vxi:
            proc.vxi11_port = int(vxi.group(1))
        found = re.search(r" on 127\.0\.0\.1:(\d+);", line)
        port = int(found.group(1)) if found else None
    # Its notices keep coming (clients, replies): read them so that it never
    # blocks on a full pipe.
    threading.Thread(target=proc.stderr.read, daemon=True).start()
    return proc, port, master


def start_echo(echo, env):
    proc = subprocess.Popen([echo], env=env, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("port "):
        sys.exit("bench: echo_floor did not start")
    return proc, int(line.split()[1])


def stop(proc):
    proc.terminate()
    proc.wait(timeout=10)


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    startup_runs = 3 if quick else 11
    click_runs, clicks, warmup = (1, 200, 10) if quick else (3, 1000, 20)
    small_runs, big_runs = (3, 1) if quick else (5, 5)
    sdr_rounds = 20 if quick else 100
    loop_rounds = 20 if quick else 200
    scpi_runs, scpi_queries, scpi_steps = (1, 500, 100) if quick else (5, 2000, 1000)
    scpi_clients, scpi_each = 8, 1000

    xprobe = os.path.join(build, "bench", "xprobe")
    bulk = os.path.join(build, "bench", "bulk_replies")
    text_floor = os.path.join(build, "bench", "text_floor")
    programs = {
        "lmx23x6": [os.path.join(build, "app", "lmx23x6")],
        "minimal": [os.path.join(build, "bench", "minimal_window")],
        "same form": [os.path.join(build, "bench", "same_form")],
        "cutecom": [shutil.which("cutecom") or sys.exit("bench: cutecom is not installed")],
    }

    try:
        # A black root, so that a window not yet painted is all one colour.
        server = xsession.Xvfb(black_root=True)
    except xsession.XvfbError as error:
        sys.exit("bench: %s" % error)
    scratch = tempfile.mkdtemp(prefix="lmx-bench-")
    runtime = os.path.join(scratch, "runtime")
    os.mkdir(runtime, 0o700)
    env = server.env()
    # A private home: cutecom keeps its settings there, the same for every run.
    env.update(HOME=scratch, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(scratch, "config"))
    # The session log stays on, as the operator has it: every figure of the
    # panel includes writing it.
    env.update(XDG_STATE_HOME=os.path.join(scratch, "state"))
    env.pop("LMX23X6_LOG", None)
    rows = []
    # The machine's load, read at the start and the end: figures taken under
    # load are noisier, and the floors with them.
    loads = [load_average()]
    try:
        # The SDR capture analysis (bench/sdr_analysis.cpp): no X needed.
        print("SDR capture analysis: %d rounds..." % sdr_rounds, file=sys.stderr)
        sdr = fields(run([os.path.join(build, "bench", "sdr_analysis"), str(sdr_rounds)], env))
        rows.append((
            "analysis of a 2^18 capture (ms)",
            "CPU %.2f; wall %.2f (p90 %.2f)" % (sdr["cpu_ms"], sdr["median_ms"], sdr["p90_ms"]),
            "the capture's own %.0f ms at 2.048 MS/s" % sdr["capture_ms"],
            "%.3fx CPU; %.3fx wall" % (sdr["cpu_ratio"], sdr["ratio"]),
            "<= 0.05x (CPU)",
            verdict(sdr["cpu_ratio"] <= 0.05),
        ))
        # The loop's analysis of one setting (bench/loop_analysis.cpp): no X needed.
        print("loop analysis: %d rounds..." % loop_rounds, file=sys.stderr)
        loop = fields(run([os.path.join(build, "bench", "loop_analysis"), str(loop_rounds)], env))
        rows.append((
            "loop analysis of one setting, lock time included (ms)",
            "CPU %.3f; wall %.3f (p90 %.3f)" % (loop["cpu_ms"], loop["median_ms"], loop["p90_ms"]),
            "-",
            "-",
            "<= 0.5 (CPU)",
            verdict(loop["cpu_ms"] <= 0.5),
        ))
        # Start-up and memory, the programs taking turns. A first, uncounted
        # round fills the page cache and cutecom's settings file.
        print("start-up: %d rounds of %d programs..." % (startup_runs, len(programs)),
              file=sys.stderr)
        paint = {name: [] for name in programs}
        rss = {name: [] for name in programs}
        for round_ in range(startup_runs + 1):
            for name, argv in programs.items():
                got = fields(run([xprobe, "startup", "1000", *argv], env))
                if round_ > 0:
                    paint[name].append(got["paint_ms"])
                    rss[name].append(got["rss_kib"] / 1024)
        t = {name: statistics.median(v) for name, v in paint.items()}
        m = {name: statistics.median(v) for name, v in rss.items()}
        # The same form is the fair floor: what painting the panel's own
        # controls costs; the minimal window's ratio stays as a figure.
        rows.append((
            "start-up to painted (ms)",
            "%.1f" % t["lmx23x6"],
            "same form %.1f; minimal %.1f; cutecom %.1f" % (t["same form"], t["minimal"],
                                                            t["cutecom"]),
            "%.2fx same form; %.2fx minimal; %.2fx cutecom" % (
                t["lmx23x6"] / t["same form"], t["lmx23x6"] / t["minimal"],
                t["lmx23x6"] / t["cutecom"]),
            "<= 1.05x same form; < 0.5x cutecom",
            verdict(t["lmx23x6"] <= 1.05 * t["same form"] and t["lmx23x6"] < 0.5 * t["cutecom"]),
        ))
        rows.append((
            "memory at rest, VmRSS (MiB)",
            "%.1f" % m["lmx23x6"],
            "minimal %.1f; cutecom %.1f" % (m["minimal"], m["cutecom"]),
            "%+.1f MiB vs minimal (%.2fx); %.2fx cutecom" % (
                m["lmx23x6"] - m["minimal"], m["lmx23x6"] / m["minimal"],
                m["lmx23x6"] / m["cutecom"]),
            "<= minimal + 8 MiB",
            verdict(m["lmx23x6"] - m["minimal"] <= 8),
        ))

        # Click to wire.
        print("click to wire: %d runs of %d clicks..." % (click_runs, clicks), file=sys.stderr)
        # The panel and the bare button take turns, run by run, so that a
        # change in the machine's load falls on both alike.
        click_programs = {"lmx23x6": programs["lmx23x6"],
                          "floor": [os.path.join(build, "bench", "click_floor")]}
        runs = {name: ([], [], []) for name in click_programs}
        for _ in range(click_runs):
            for name, program in click_programs.items():
                out = run([xprobe, "clicks", str(clicks), str(warmup), *program], env)
                latencies = sorted(int(line) / 1000 for line in out.split())
                if len(latencies) != clicks:
                    sys.exit("bench: expected %d latencies, got %d" % (clicks, len(latencies)))
                p50s, p99s, maxes = runs[name]
                p50s.append(percentile(latencies, 0.50))
                p99s.append(percentile(latencies, 0.99))
                maxes.append(latencies[-1])
        figures = {name: tuple(statistics.median(v) for v in lists)
                   for name, lists in runs.items()}
        # The panel logged every click: the figure includes writing the log.
        logged = 0
        log_folder = os.path.join(scratch, "state", "lmx23x6", "log")
        for name in os.listdir(log_folder) if os.path.isdir(log_folder) else []:
            with open(os.path.join(log_folder, name), errors="replace") as f:
                logged += sum(1 for line in f if " > N40FA0\\r\\n" in line)
        if logged < click_runs * clicks:
            sys.exit("bench: the session log holds %d of the %d clicks' lines"
                     % (logged, click_runs * clicks))
        p50, p99, worst = figures["lmx23x6"]
        floor50, floor99, _ = figures["floor"]
        rows.append((
            "click Set N to wire (ms)",
            "p50 %.3f; p99 %.3f; max %.3f" % (p50, p99, worst),
            "one line at 9600 baud %.2f; bare Qt button p50 %.3f, p99 %.3f"
            % (COMMAND_LINE_MS, floor50, floor99),
            "p99 = %.3fx line time; p99 %.2fx, p50 %.2fx bare button"
            % (p99 / COMMAND_LINE_MS, p99 / floor99, p50 / floor50),
            "p99 <= 1.1x bare p99 (%.3f); p50 <= 1.1x bare p50 (%.3f)"
            % (1.1 * floor99, 1.1 * floor50),
            verdict(p99 <= 1.1 * floor99 and p50 <= 1.1 * floor50),
        ))

        # The SCPI server, as a lab client sees it: against a Qt TCP server
        # written the same way that answers at once, and against the panel's
        # click to wire above.
        print("SCPI server: %d round trips, %d steps, %d clients x %d queries..."
              % (scpi_queries, scpi_steps, scpi_clients, scpi_each), file=sys.stderr)
        probe = os.path.join(build, "bench", "scpi_probe")
        ctl = os.path.join(build, "tools", "ctl", "lmx23x6ctl")
        rtt = {"serve": [], "floor": [], "vxi11": []}
        steps, crowd = [], []
        for _ in range(scpi_runs):
            echo, echo_port = start_echo(os.path.join(build, "bench", "echo_floor"), env)
            rtt["floor"].append(fields(run([probe, "rtt", str(echo_port), str(scpi_queries)], env)))
            stop(echo)
            served, port, master = start_serve(ctl, env)
            rtt["serve"].append(fields(run([probe, "rtt", str(port), str(scpi_queries)], env)))
            if served.vxi11_port is None:
                sys.exit("bench: lmx23x6ctl serve did not say where VXI-11 listens")
            rtt["vxi11"].append(fields(run([probe, "vxi11", str(served.vxi11_port),
                                            str(scpi_queries)], env)))
            steps.append(fields(subprocess.run(
                [probe, "wire", str(port), str(master), str(scpi_steps)], env=env, text=True,
                capture_output=True, pass_fds=(master,), timeout=300, check=True).stdout))
            crowd.append(fields(run([probe, "clients", str(port), str(scpi_clients),
                                     str(scpi_each)], env)))
            stop(served)
            os.close(master)
        med = lambda runs, key: statistics.median(r[key] for r in runs) / 1000
        s50, s99 = med(rtt["serve"], "p50_us"), med(rtt["serve"], "p99_us")
        f50, f99 = med(rtt["floor"], "p50_us"), med(rtt["floor"], "p99_us")
        rows.append((
            "SCPI *IDN? round trip (ms)",
            "p50 %.3f; p99 %.3f" % (s50, s99),
            "Qt echo server p50 %.3f, p99 %.3f" % (f50, f99),
            "p50 %.2fx; p99 %.2fx" % (s50 / f50, s99 / f99),
            "<= 1.2x (p50 and p99)",
            verdict(s50 <= 1.2 * f50 and s99 <= 1.2 * f99),
        ))
        v50, v99 = med(rtt["vxi11"], "p50_us"), med(rtt["vxi11"], "p99_us")
        rows.append((
            "VXI-11 *IDN? round trip (ms)",
            "p50 %.3f; p99 %.3f" % (v50, v99),
            "raw socket p50 %.3f, p99 %.3f (same servers)" % (s50, s99),
            "p50 %.2fx; p99 %.2fx (two calls a query)" % (v50 / s50, v99 / s99),
            "-",
            "-",
        ))
        w99 = med(steps, "p99_us")
        rows.append((
            "SCPI FREQ to its N line on the wire (ms)",
            "p50 %.3f; p99 %.3f; max %.3f" % (med(steps, "p50_us"), w99, med(steps, "max_us")),
            "panel click Set N to wire p99 %.3f" % p99,
            "p99 %.2fx click" % (w99 / p99),
            "p99 <= 1.0x click p99",
            verdict(w99 <= p99),
        ))
        rows.append((
            "SCPI %d clients x %d *IDN? at once" % (scpi_clients, scpi_each),
            "total %.0f ms; worst reply %.3f ms (p99 %.3f)" % (
                statistics.median(r["total_ms"] for r in crowd), med(crowd, "max_us"),
                med(crowd, "p99_us")),
            "-",
            "%.0f queries/s" % (scpi_clients * scpi_each
                                / (statistics.median(r["total_ms"] for r in crowd) / 1000)),
            "-",
            "-",
        ))

        # Replies in bulk, each run a fresh panel; small and big runs alternate.
        print("replies in bulk: %d x 1 MiB, %d x 16 MiB..." % (small_runs, big_runs),
              file=sys.stderr)
        results = {1: [], 16: []}
        floor = {1: [], 16: []}
        order = [1] * (small_runs - big_runs) + [1, 16] * big_runs
        for mib in order:
            results[mib].append(fields(run([bulk, str(mib * MIB)], env)))
            floor[mib].append(fields(run([text_floor, str(mib * MIB)], env)))
        floor_ratio = (statistics.median(r["ms"] for r in floor[16])
                       / statistics.median(r["ms"] for r in floor[1]))
        small = statistics.median(r["ms"] for r in results[1]) / 1000
        big = statistics.median(r["ms"] for r in results[16]) / 1000
        # Each 16 MiB run's longest stall; the goal is on their median.
        stalls = [r["max_stall_ms"] for r in results[16]]
        stall_cpus = [r["stall_cpu_ms"] for r in results[16]]
        for mib, seconds in ((1, small), (16, big)):
            rate = mib * MIB / seconds
            rows.append((
                "replies %d MiB into Text1" % mib,
                "%.3f s = %.0f KB/s" % (seconds, rate / 1000),
                "9600-baud line rate %.0f B/s" % LINE_RATE,
                "%.0fx line rate" % (rate / LINE_RATE),
                ">= 1000x line rate",
                verdict(rate >= 1000 * LINE_RATE),
            ))
        rows.append((
            "replies 16 MiB vs 1 MiB",
            "%.3f s" % big,
            "1 MiB run %.3f s; bare QPlainTextEdit 16 vs 1 MiB %.2fx" % (small, floor_ratio),
            "%.2fx; %.2fx bare ratio" % (big / small, (big / small) / floor_ratio),
            "<= 1.1x bare ratio (%.2fx)" % (1.1 * floor_ratio),
            verdict(big / small <= 1.1 * floor_ratio),
        ))
        # What Text1 holds, per byte of replies: the growth of VmRSS over the
        # 16 MiB runs, against a bare QPlainTextEdit given the same lines.
        def per_byte(runs):
            return statistics.median((r["rss_kib"] - r["rss_before_kib"]) * 1024 / r["bytes"]
                                     for r in runs)

        def rss_mib(runs, key):
            return statistics.median(r[key] for r in runs) / 1024

        rows.append((
            "memory for 16 MiB of replies (RSS bytes per reply byte)",
            "%.2f B/B (VmRSS %.0f -> %.0f MiB)" % (
                per_byte(results[16]), rss_mib(results[16], "rss_before_kib"),
                rss_mib(results[16], "rss_kib")),
            "bare QPlainTextEdit %.2f B/B (VmRSS %.0f -> %.0f MiB)" % (
                per_byte(floor[16]), rss_mib(floor[16], "rss_before_kib"),
                rss_mib(floor[16], "rss_kib")),
            "%.2fx bare" % (per_byte(results[16]) / per_byte(floor[16])),
            "-",
            "-",
        ))
        # A reply's cost in the session log alone, each byte its own arrival.
        logged = []
        for i in range(small_runs):
            folder = os.path.join(scratch, "logged-%d" % i)
            logged.append(fields(run([os.path.join(build, "bench", "logged_replies"),
                                      str(MIB), folder], env)))
            shutil.rmtree(folder, ignore_errors=True)
        seconds = statistics.median(r["ms"] for r in logged) / 1000
        rows.append((
            "replies 1 MiB into the session log",
            "%.3f s = %.0f KB/s (CPU %.3f s); %.2f us a line" % (
                seconds, MIB / seconds / 1000,
                statistics.median(r["cpu_ms"] for r in logged) / 1000,
                statistics.median(r["us_per_line"] for r in logged)),
            "9600-baud line rate %.0f B/s" % LINE_RATE,
            "%.0fx line rate" % (MIB / seconds / LINE_RATE),
            ">= 1000x line rate",
            verdict(MIB / seconds >= 1000 * LINE_RATE),
        ))
        # Reading a large session log back, as text and as JSON lines.
        read_back = log_read.run(os.path.join(build, "tools", "ctl", "lmx23x6ctl"), 100)
        for name, (seconds, peak_mib, size, count) in read_back.items():
            rows.append((
                "lmx23x6ctl %s of a 100 MiB log" % name,
                "%.2f s, peak RSS %.1f MiB (%d lines)" % (seconds, peak_mib, count),
                "-",
                "%.0f MB/s" % (size / seconds / 1e6),
                "-",
                "-",
            ))
        rows.append((
            "longest event-loop stall (ms)",
            "16 MiB runs: median %.1f; worst %.1f; its own CPU median %.1f"
            % (statistics.median(stalls), max(stalls), statistics.median(stall_cpus)),
            "-",
            "-",
            "median of the runs' longest < 20 ms",
            verdict(statistics.median(stalls) < 20),
        ))
        loads.append(load_average())
    finally:
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    header = ("figure", "measured", "baseline(s), same run", "ratio(s)", "goal", "result")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    print()
    print("Load average (1 min) at the start and the end: %s" % " -> ".join(loads))
    print("Medians: start-up and memory of %d runs each, the three programs taking turns;"
          % startup_runs)
    print("  click figures the median of %d runs of %d clicks (after %d uncounted), the panel"
          % (click_runs, clicks, warmup))
    print("  and the bare button taking turns;")
    print("  bulk times of %d x 1 MiB and %d x 16 MiB runs, each in a fresh process."
          % (small_runs, big_runs))
    print("Start-up: from just before the spawn until the first top-level window is mapped")
    print("  (MapNotify on the root) and its pixels, read with XGetImage every 0.5 ms, are no")
    print("  longer all one colour (Xvfb -br: unpainted is black), no window manager.")
    print("  Same form: the panel's controls from its own control table, fonts and captions,")
    print("  without rules, port, plan or accessibility (bench/same_form.cpp).")
    print("Memory: VmRSS from /proc 1 s after painted.")
    print("Click to wire: XTest press and release on Set N, from just before XFlush until")
    print("  \"N40FA0\" CR LF is read on the pseudo-terminal's master; 10 ms between clicks.")
    print("  Bare Qt button: a window with one plain QPushButton where Set N sits, writing")
    print("  the line straight to the device in its clicked handler (bench/click_floor.cpp).")
    print("Bulk: a thread writes the replies into the master in 4 KiB writes as fast as the")
    print("  line takes them; timed until Text1's character count covers all of it; stall =")
    print("  the longest gap between ticks of a 1 ms timer on the window's thread; its own")
    print("  CPU = what that thread ran within the gap (the rest it waited for a core).")
    print("  Text1 is then checked to read exactly as sent (CR LF and lone CR one break each).")
    print("  Bare QPlainTextEdit: the same lines inserted straight into a lone QPlainTextEdit")
    print("  in 4 KiB pieces (bench/text_floor.cpp), run beside each bulk run.")
    print("Log read back: a generated day file of 100 MiB (entries of a PLL:UPD flood) through")
    print("  lmx23x6ctl log and log --json to /dev/null, spawn to exit; peak RSS from wait4()")
    print("  (bench/log_read.py, which also runs alone: log_read.py CTL [MIB]).")
    print("Session log: 1 MiB of the same replies handed to the log one byte at a time, each")
    print("  line written as it ends (bench/logged_replies.cpp); the panel's rows above log too.")
    print("Memory for replies: VmRSS once Text1 (or the bare box) holds all 16 MiB, less")
    print("  VmRSS just before the first piece, per byte of replies; median of the 16 MiB runs.")
    print("SCPI: lmx23x6ctl serve on a pty of its own, driven over loopback TCP by")
    print("  bench/scpi_probe, which reads each reply to its LF before the next query (over")
    print("  VXI-11: device_write, then device_read to END, through libtirpc); round")
    print("  trips on one connection after 50 uncounted, against bench/echo_floor (a Qt TCP")
    print("  server written the same way that answers each line at once); FREQ steps between")
    print("  1000 and 1000.25 MHz every 10 ms, timed to the N line's LF on the pty's master;")
    print("  the clients all start together. Medians of %d runs, each a fresh server."
          % scpi_runs)
    print("SDR analysis: one Analyzer measuring the same 2^18-sample capture (carrier, spurs,")
    print("  noise) again and again, medians over the rounds; CPU is the thread's own time,")
    print("  which other processes on a busy machine do not add to (bench/sdr_analysis.cpp).")
    print("Loop analysis: analyseLoop() for a 2nd- and a 3rd-order filter at 1960 MHz and five")
    print("  comparison frequencies, a 1 MHz hop to within 1 kHz; medians over every setting of")
    print("  every round, the thread's own CPU time beside the wall time (bench/loop_analysis.cpp).")
    print("Goals are set against the floors measured in the same run: what X and Qt take")
    print("  for a bare button and a bare text box on this machine at this moment.")
    print("Exit status 1 when a goal is missed; a row without a goal is a figure only.")
    return 0 if all(r[-1] != "MISSED" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
