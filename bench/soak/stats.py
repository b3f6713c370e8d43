#!/usr/bin/env python3
"""Samples and summary of bench/soak.sh.

  stats.py sample PID ELAPSED MODE CSV PROCS_CSV
      appends one row "elapsed_s,pss_kib,threads,fds,processes,server_mode" for the tree of PID
      to CSV, and one row "elapsed_s,pid,name,pss_kib,anon_kib,threads,fds" per process to
      PROCS_CSV; exits 3 if PID is gone
  stats.py report CSV PROCS_CSV WARMUP_S
      prints the summary: PSS first/last/min/max and growth per hour (least squares over the
      samples from WARMUP_S on), the same slope for anonymous memory, threads min/max,
      descriptors min/max and slope

PSS gives each process its share of the pages it maps together with others, so it moves when
some unrelated process starts or stops mapping the same libraries (another Qt WebEngine
program on the machine, say), and so does "private" memory, since a library page nobody else
maps counts as private. Anonymous memory (heap, stacks, the JavaScript heap) belongs to the
tree alone: a leak grows it and PSS both, a neighbour moves PSS only.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from proc_stats import descendants, stat_fields  # noqa: E402


def memory_kb(pid):
    """(PSS, anonymous) of one process in kB from smaps_rollup, or None if it is gone."""
    pss = anon = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith("Anonymous:"):
                    anon += int(line.split()[1])
    except OSError:
        return None
    return pss, anon


def status_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        return None
    return None


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def cmd_sample(pid, elapsed, mode, csv_path, procs_path):
    fields = stat_fields(pid)
    if fields is None or fields[0] == "Z":
        sys.exit(3)
    rows = []
    for p in descendants(pid):
        fields = stat_fields(p)
        if fields is None or fields[0] == "Z":
            continue
        memory = memory_kb(p)
        threads = status_field(p, "Threads")
        fds = fd_count(p)
        if memory is None or threads is None or fds is None:
            continue  # gone while we looked
        rows.append((p, status_field(p, "Name") or "?", memory[0], int(threads), fds, memory[1]))
    if not rows:
        sys.exit(3)
    total = [sum(r[i] for r in rows) for i in (2, 3, 4)]
    with open(csv_path, "a") as f:
        f.write(f"{elapsed},{total[0]},{total[1]},{total[2]},{len(rows)},{mode}\n")
    with open(procs_path, "a") as f:
        for p, name, kb, threads, fds, anon in rows:
            f.write(f"{elapsed},{p},{name},{kb},{anon},{threads},{fds}\n")
    print(f"{elapsed:>6} s  PSS {total[0] / 1024:7.1f} MiB  threads {total[1]:4d}  fds {total[2]:4d}  "
          f"processes {len(rows)}  server {mode}")


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour; None below two distinct times."""
    n = len(points)
    if n < 2:
        return None
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    if sxx == 0:
        return None
    sxy = sum((x - mx) * (y - my) for x, y in points)
    return sxy / sxx * 3600


def read_csv(path):
    rows = []
    with open(path) as f:
        header = f.readline().strip().split(",")
        for line in f:
            values = line.strip().split(",")
            if len(values) != len(header):
                continue
            rows.append(dict(zip(header, values)))
    return rows


def anon_by_time(procs_path):
    totals = {}
    for r in read_csv(procs_path):
        if "anon_kib" in r:
            t = float(r["elapsed_s"])
            totals[t] = totals.get(t, 0) + int(r["anon_kib"])
    return sorted(totals.items())


def cmd_report(csv_path, procs_path, warmup_s):
    rows = read_csv(csv_path)
    if not rows:
        sys.exit("stats.py: no samples")
    t = [float(r["elapsed_s"]) for r in rows]
    pss = [int(r["pss_kib"]) for r in rows]
    threads = [int(r["threads"]) for r in rows]
    fds = [int(r["fds"]) for r in rows]
    procs = [int(r["processes"]) for r in rows]
    late = [i for i in range(len(rows)) if t[i] >= warmup_s]

    def fmt_slope(value, unit, scale=1.0):
        return "n/a (fewer than 2 samples after the warm-up)" if value is None else f"{value / scale:+.2f} {unit}/h"

    pss_slope = slope_per_hour([(t[i], pss[i]) for i in late])
    fd_slope = slope_per_hour([(t[i], fds[i]) for i in late])
    thread_slope = slope_per_hour([(t[i], threads[i]) for i in late])
    anon = anon_by_time(procs_path)
    anon_slope = slope_per_hour([(x, y) for x, y in anon if x >= warmup_s])
    mib = lambda kb: f"{kb / 1024:.1f} MiB"  # noqa: E731
    lines = [
        f"samples: {len(rows)} over {t[-1]:.0f} s ({len(late)} after the {warmup_s:.0f} s warm-up)",
        f"PSS: first {mib(pss[0])}, last {mib(pss[-1])}, min {mib(min(pss))}, max {mib(max(pss))}",
        f"PSS growth after warm-up (least squares): {fmt_slope(pss_slope, 'MiB', 1024)}"
        + ("" if pss_slope is None else f" ({pss_slope:+.0f} KiB/h)"),
        (f"anonymous memory (unmoved by other programs): first {mib(anon[0][1])}, last {mib(anon[-1][1])}, "
         f"min {mib(min(y for _, y in anon))}, max {mib(max(y for _, y in anon))}, "
         f"growth after warm-up {fmt_slope(anon_slope, 'MiB', 1024)}"
         if anon else "anonymous memory: no per-process samples"),
        f"threads: min {min(threads)}, max {max(threads)}, slope after warm-up {fmt_slope(thread_slope, 'threads')}",
        f"fds: min {min(fds)}, max {max(fds)}, slope after warm-up {fmt_slope(fd_slope, 'fds')}",
        f"processes: min {min(procs)}, max {max(procs)}",
    ]
    print("\n".join(lines))


def main(argv):
    if len(argv) == 7 and argv[1] == "sample":
        cmd_sample(int(argv[2]), argv[3], argv[4], argv[5], argv[6])
    elif len(argv) == 5 and argv[1] == "report":
        cmd_report(argv[2], argv[3], float(argv[4]))
    else:
        sys.exit(__doc__.strip())


if __name__ == "__main__":
    main(sys.argv)
