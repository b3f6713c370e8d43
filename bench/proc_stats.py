#!/usr/bin/env python3
"""Helpers for bench/startup.sh: process trees, their memory, and the summary table.

  proc_stats.py tree PID         the PIDs of PID and all its descendants, one a line
  proc_stats.py pss PID          "<PSS kB> <process count>" summed over that tree
  proc_stats.py stop PID         ends PID and all its descendants: TERM, then KILL after 5 s
  proc_stats.py report RAWFILE   the side-by-side table from the per-run records

RAWFILE holds one line per run: "<name> <start-to-visible ms> <PSS kB> <process count>".
"""

import os
import signal
import statistics
import sys
import time


def descendants(root):
    """PID and every descendant, parents before children.

    /proc/PID/task/TID/children lists the children each thread forked; a helper process may be
    started from any of Chromium's threads, so every task has to be read, not just the main one.
    Processes that exit while we walk are skipped.
    """
    seen = []
    todo = [root]
    while todo:
        pid = todo.pop(0)
        if pid in seen:
            continue
        seen.append(pid)
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{pid}/task/{tid}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
            except OSError:
                pass
    return seen


def stat_fields(pid):
    """(state, start time) of a process, or None if it is gone.

    The start time tells a process from a later one that got the same PID, so that stop never
    signals something it did not find in the tree.
    """
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    # The command name sits in parentheses and may itself hold spaces or parentheses.
    rest = text[text.rindex(")") + 2:].split()
    return rest[0], rest[19]


def alive(pid, started):
    fields = stat_fields(pid)
    return fields is not None and fields[1] == started and fields[0] != "Z"


def pss_kb(pid):
    """Proportional set size of one process in kB, or None if it is gone.

    smaps_rollup has a single "Pss:" line; where it is missing (kernels before 4.14) the
    per-mapping lines of smaps add up to the same figure.
    """
    for name in ("smaps_rollup", "smaps"):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                return sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except FileNotFoundError:
            if name == "smaps" or not os.path.exists(f"/proc/{pid}"):
                return None
        except (ProcessLookupError, PermissionError):
            return None
    return None


def cmd_tree(pid):
    for p in descendants(pid):
        print(p)


def cmd_pss(pid):
    total = 0
    count = 0
    for p in descendants(pid):
        fields = stat_fields(p)
        if fields is None or fields[0] == "Z":
            continue
        kb = pss_kb(p)
        if kb is None:
            continue
        total += kb
        count += 1
    if count == 0:
        sys.exit(f"proc_stats: process {pid} is gone")
    print(total, count)


def cmd_stop(pid, grace=5.0):
    # Take the whole tree before signalling: once the parent is gone its helpers are
    # re-parented and can no longer be found from it.
    tree = []
    for p in descendants(pid):
        fields = stat_fields(p)
        if fields is not None:
            tree.append((p, fields[1]))
    for p, started in tree:
        if alive(p, started):
            try:
                os.kill(p, signal.SIGTERM)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if not any(alive(p, s) for p, s in tree):
            return
        time.sleep(0.05)
    for p, started in tree:
        if alive(p, started):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


def fmt_count(values):
    lo, hi = min(values), max(values)
    return str(lo) if lo == hi else f"{lo}-{hi}"


def cmd_report(path):
    runs = {}
    order = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 4:
                continue
            name = fields[0]
            if name not in runs:
                runs[name] = []
                order.append(name)
            runs[name].append((float(fields[1]), int(fields[2]), int(fields[3])))
    if len(order) != 2:
        sys.exit(f"proc_stats: expected records for two programs in {path}, found {order}")

    a, b = order
    ms = {n: statistics.median(r[0] for r in runs[n]) for n in order}
    mib = {n: statistics.median(r[1] for r in runs[n]) / 1024 for n in order}
    procs = {n: fmt_count([r[2] for r in runs[n]]) for n in order}
    count = {n: len(runs[n]) for n in order}

    def ratio(x, y):
        return f"{x / y:.2f}" if y else "-"

    rows = [
        ("", a, b, f"{a}/{b}"),
        ("runs", str(count[a]), str(count[b]), ""),
        ("start to visible, median (ms)", f"{ms[a]:.0f}", f"{ms[b]:.0f}", ratio(ms[a], ms[b])),
        ("PSS of process tree, median (MiB)", f"{mib[a]:.1f}", f"{mib[b]:.1f}", ratio(mib[a], mib[b])),
        ("processes", procs[a], procs[b], ""),
    ]
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for r in rows:
        print(f"{r[0]:<{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  {r[3]:>{widths[3]}}".rstrip())


def main(argv):
    if len(argv) != 3 or argv[1] not in ("tree", "pss", "stop", "report"):
        sys.exit(__doc__.strip())
    if argv[1] == "report":
        cmd_report(argv[2])
    elif argv[1] == "tree":
        cmd_tree(int(argv[2]))
    elif argv[1] == "stop":
        cmd_stop(int(argv[2]))
    else:
        cmd_pss(int(argv[2]))


if __name__ == "__main__":
    main(sys.argv)
