#!/usr/bin/env python3
"""The machine's state around a benchmark run, and the summary of quorvel against the bare view.

  summary.py state                       one JSON line: time, load average, memory, the Qt
                                         WebEngine processes running (other programs' too)
  summary.py write OUT --commit C --build DIR --before JSON --after JSON
                   [--startup FILE] [--idle FILE] [--first-screen FILE]

write reads the result files that bench/startup.sh and bench/idle_cpu.py leave in bench/results/
(their per-run lines), and the output of ui/scripts/first-screen-size.mjs when there is one, and
writes a Markdown file: one table of quorvel / bare_webview ratios (medians), the per-run figures
under it, and the machine's state before and after. A benchmark that did not run is left out and
named as missing. Measures nothing itself and never fails on a figure.
"""

import argparse
import json
import os
import re
import statistics
import sys
import time


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def webengine_processes():
    """(pid, command line) of every QtWebEngineProcess and of every process that maps Qt's
    WebEngine library: other programs that share the machine's cores and WebEngine's pages."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        cmdline = read_text(f"/proc/{name}/cmdline")
        if not cmdline:
            continue
        args = cmdline.split("\0")
        exe = os.path.basename(args[0])
        is_helper = exe == "QtWebEngineProcess"
        maps = "" if is_helper else (read_text(f"/proc/{name}/maps") or "")
        if is_helper or "libQt6WebEngineCore" in maps:
            found.append((int(name), " ".join(a for a in args if a)[:160]))
    return sorted(found)


def machine_state():
    meminfo = {}
    for line in (read_text("/proc/meminfo") or "").splitlines():
        key, _, rest = line.partition(":")
        if rest.split():
            meminfo[key] = int(rest.split()[0])
    processes = webengine_processes()
    return {
        "time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "loadavg": " ".join((read_text("/proc/loadavg") or "? ? ?").split()[:3]),
        "mem_total_mib": meminfo.get("MemTotal", 0) // 1024,
        "mem_available_mib": meminfo.get("MemAvailable", 0) // 1024,
        "webengine_programs": sum(1 for _, c in processes if "QtWebEngineProcess" not in c.split(" ")[0]),
        "webengine_processes": [f"{pid} {cmd}" for pid, cmd in processes],
    }


def cpu_model():
    for line in (read_text("/proc/cpuinfo") or "").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def per_run_lines(text):
    """The lines after '# per run:' in a result file, split into fields."""
    rows, on = [], False
    for line in text.splitlines():
        if line.startswith("# per run"):
            on = True
            continue
        if on and line.strip() and not line.startswith("#"):
            rows.append(line.split())
    return rows


def medians(rows, column):
    by_name = {}
    for row in rows:
        by_name.setdefault(row[0], []).append(float(row[column]))
    return {name: (statistics.median(values), values) for name, values in by_name.items()}


def first_screen_bytes(text):
    """The first screen's gzip size in bytes, from ui/scripts/first-screen-size.mjs: the first
    "total" line ("    134.6 kB raw    49.4 kB gz  total"), whose figures are kB of 1000 bytes."""
    for line in text.splitlines():
        match = re.search(r"([\d.]+) kB gz\s+total\s*$", line)
        if match:
            return float(match.group(1)) * 1000
    return None

def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def write(args):
    before = json.loads(args.before)
    after = json.loads(args.after)
    rows, runs, missing = [], [], []

    startup = read_text(args.startup) if args.startup else None
    if startup:
        lines = per_run_lines(startup)
        ms, pss = medians(lines, 1), medians(lines, 2)
        if "quorvel" in ms and "bare_webview" in ms:
            q, b = ms["quorvel"][0], ms["bare_webview"][0]
            rows.append(("start to visible window (ms), median", f"{q:.0f}", f"{b:.0f}", ratio(q, b)))
            q, b = pss["quorvel"][0] / 1024, pss["bare_webview"][0] / 1024
            rows.append(("PSS of the process tree 10 s later (MiB), median", f"{q:.1f}", f"{b:.1f}", ratio(q, b)))
            for name in ("quorvel", "bare_webview"):
                runs.append(f"- start-up, {name}: " + ", ".join(f"{v:.0f}" for v in ms[name][1]) + " ms; PSS " +
                            ", ".join(f"{v / 1024:.1f}" for v in pss[name][1]) + " MiB")
    else:
        missing.append("start-up and memory (bench/startup.sh)")

    idle = read_text(args.idle) if args.idle else None
    if idle:
        lines = per_run_lines(idle)
        per_minute = {}
        for row in lines:
            per_minute.setdefault(row[0], []).append(60000 * float(row[1]) / float(row[2]))
        if "quorvel" in per_minute and "bare_webview" in per_minute:
            q, b = statistics.median(per_minute["quorvel"]), statistics.median(per_minute["bare_webview"])
            seconds = statistics.median(float(r[2]) for r in lines)
            rows.append((f"CPU in the tray, window hidden, over {seconds:.0f} s (ms per minute), median",
                         f"{q:.1f}", f"{b:.1f}", ratio(q, b)))
            for name in ("quorvel", "bare_webview"):
                runs.append(f"- tray CPU, {name}: " + ", ".join(f"{v:.1f}" for v in per_minute[name]) + " ms/min")
    else:
        missing.append("CPU in the tray (bench/idle_cpu.py)")

    screen = read_text(args.first_screen) if args.first_screen else None
    if screen:
        size = first_screen_bytes(screen)
        if size is not None:
            rows.append(("first screen's assets, gzip (bytes)", f"{size:.0f}", "-", "-"))
    else:
        missing.append("first screen's gzip size (ui/scripts/first-screen-size.mjs absent or failed)")

    out = []
    out.append(f"# Benchmark summary, {after['time']}\n")
    out.append(f"Commit {args.commit}, build {args.build}.\n")
    out.append("| figure | quorvel | bare_webview | quorvel / bare |")
    out.append("|---|---|---|---|")
    out.extend(f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows)
    out.append("")
    if runs:
        out.append("Per run, in the order run (the programs take turns):\n")
        out.extend(runs)
        out.append("")
    if missing:
        out.append("Not measured in this run: " + "; ".join(missing) + ".\n")
    if screen:
        out.append("Output of ui/scripts/first-screen-size.mjs:\n\n```\n" + screen.strip() + "\n```\n")
    out.append("## Machine\n")
    out.append(f"- {os.uname().sysname} {os.uname().release} {os.uname().machine}, {os.cpu_count()} CPUs "
               f"(nproc {len(os.sched_getaffinity(0))}), {cpu_model()}")
    out.append(f"- memory: {after['mem_total_mib']} MiB, available {before['mem_available_mib']} MiB before, "
               f"{after['mem_available_mib']} MiB after")
    out.append(f"- load average (1, 5, 15 min): {before['loadavg']} before ({before['time']}), "
               f"{after['loadavg']} after ({after['time']})")
    for label, state in (("before", before), ("after", after)):
        procs = state["webengine_processes"]
        out.append(f"- Qt WebEngine processes of other programs {label}: {len(procs)}"
                   + (f" ({state['webengine_programs']} programs)" if procs else ""))
        out.extend(f"  - `{p}`" for p in procs[:20])
    out.append("")
    out.append("The load average counts the other builds and tests sharing the machine: with a load above "
               "the number of CPUs, times are stretched for both programs alike (the runs alternate), CPU "
               "time much less so.")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print("\n".join(out[:4 + len(rows)]))
    print(f"\nwritten to {args.out}")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "state":
        print(json.dumps(machine_state()))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=["write"])
    parser.add_argument("out")
    parser.add_argument("--commit", default="unknown")
    parser.add_argument("--build", default="unknown")
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--startup")
    parser.add_argument("--idle")
    parser.add_argument("--first-screen")
    write(parser.parse_args())


if __name__ == "__main__":
    main()
