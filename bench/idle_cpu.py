#!/usr/bin/env python3
"""CPU time and wake-ups of quorvel sitting in the tray, next to a bare QWebEngineView (the floor).

usage: python3 bench/idle_cpu.py [--duration SECONDS] [--runs N] [--build-dir DIR] [--settle SECONDS]
                                 [--probe-hidden-ms MS[,MS...]] [--threads]

In each run every program starts at once, each with its own Xvfb and fresh, empty HOME and XDG
folders (as in startup.sh), and all are measured over the same seconds, so a busy moment on the
machine weighs on all of them. quorvel runs against the tests' HTTPS server on 127.0.0.1 (the
delivered probe's path answered as its real host answers it: 200, a Date header and a small text;
the self-update manifest as tools/publish_release.py writes it, naming an older release), so its
connection monitor does its real work. The probe and the self-update check each reach the server
through a relay that counts connections and bytes on the wire. Once its window is viewable, it is
hidden the way a user hides it: a close request (tests/x11_close), which sends it to the tray.
The bare view's window is unmapped with xdotool (a close would end it). Then, after --settle
seconds, the CPU time (user + system) and the context switches of the process and all its helpers
are read, and again --duration seconds later; the difference is the figure. Nobody touches the
display, so quorvel's idle monitor sees the user walk away after 20 s and runs its disk check,
self-update check and badge refresh once, as it would on a shop computer left alone.

--probe-hidden-ms writes probe_interval_hidden_ms into quorvel's configuration; with several
values, one quorvel runs per value, so one binary is measured at both cadences in the same run.
Without it the key is left out (a build that does not know it refuses it).

CPU comes two ways: the processes' user and system time (10 ms ticks, threads that ended
included) and the sum of the threads' own scheduler clocks (nanoseconds, only the threads alive at
the end). At a few ms a minute the ticks round hard, so a ratio is best read from the clocks.

The table (medians) goes to standard output and, with the per-run figures and the load average,
to bench/results/idle-cpu-<date>.txt. Measures only; never fails on a figure.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICKS = os.sysconf("SC_CLK_TCK")
SERVER = os.path.join(ROOT, "tests", "support", "https_server.py")

sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(SERVER))
from byte_relay import ByteRelay  # noqa: E402
from proc_stats import descendants  # noqa: E402
from https_server import shipped_probe  # noqa: E402

PROBE_PATH, PROBE_ANSWER = shipped_probe()
UPDATER_PATH = "/Quorvel/.updates/latest.json"
PUBLISH = os.path.join(ROOT, "tools", "publish_release.py")


def cpu_seconds(root):
    """User + system time of the tree, with what its reaped children left behind."""
    total = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        # utime, stime, cutime, cstime are fields 14 to 17 of the line, 12 to 15 after the name.
        total += sum(int(v) for v in fields[11:15])
    return total / TICKS


def thread_times(root):
    """CPU nanoseconds and times run of every thread in the tree, keyed by (process name, thread
    name, tid): the scheduler's own clock, where the process's figures come in 10 ms ticks."""
    times = {}
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    thread = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    fields = f.read().split()
                ns, slices = int(fields[0]), int(fields[2])
            except (OSError, ValueError, IndexError):
                continue
            times[(f"{process}[{pid}]", thread, tid)] = (ns, slices)
    return times


def thread_report(before, after, elapsed):
    """Lines of ms and runs per minute for each thread that ran, busiest first."""
    rows = []
    for key, (ns, slices) in after.items():
        was_ns, was_slices = before.get(key, (0, 0))
        if ns > was_ns:
            rows.append((ns - was_ns, slices - was_slices, key))
    rows.sort(reverse=True)
    return [f"  {60e-6 * used / elapsed:8.2f} ms/min {60 * runs / elapsed:6.1f} runs/min  {proc:24} {thread} ({tid})"
            for used, runs, (proc, thread, tid) in rows]


def threads_cpu(before, after):
    """Seconds the threads alive at the end ran in between; one that ended takes its time with it,
    so this never counts over."""
    return sum(ns - before.get(key, (0, 0))[0] for key, (ns, _) in after.items()) / 1e9


def start_xvfb(log):
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=log, stderr=log)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        while not number.endswith(b"\n"):
            c = r.read(1)
            if not c:
                break
            number += c
    if not number.strip():
        proc.kill()
        sys.exit("idle_cpu.py: Xvfb did not start")
    return proc, ":" + number.decode().strip()


def stop_tree(pid):
    subprocess.run([sys.executable, os.path.join(HERE, "proc_stats.py"), "stop", str(pid)], check=False)


def find_window(display, pattern, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True, text=True,
                             env={**os.environ, "DISPLAY": display}).stdout.split()
        for wid in out:
            info = subprocess.run(["xwininfo", "-display", display, "-id", wid], capture_output=True, text=True).stdout
            if "Map State: IsViewable" in info:
                return wid
        time.sleep(0.1)
    return None


def release_manifest(work):
    """The self-update manifest as tools/publish_release.py writes it, with real minisign
    signatures, so that a check pays for the bytes a real one does. It names 0.0.1, older than any
    build: the check finds nothing to fetch, as on most days in a shop."""
    folder = tempfile.mkdtemp(prefix="m.", dir=work)
    release = os.path.join(folder, "release")
    os.makedirs(release)
    for name in ("Quorvel-0.0.1-setup.exe", "quorvel_0.0.1_amd64.deb"):
        with open(os.path.join(release, name), "wb") as f:
            f.write(os.urandom(4096))
    public, secret = os.path.join(folder, "key.pub"), os.path.join(folder, "key.sec")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, capture_output=True)
    subprocess.run([sys.executable, PUBLISH, release, "--version", "0.0.1", "--secret-key", secret,
                    "--notes", "Popravki in izboljšave. / Ispravke i poboljšanja.",
                    "--base-url", "https://dist.zelbo-pos.com/Quorvel", "--out", os.path.join(folder, "site"),
                    "--public-key", public], check=True, capture_output=True)
    with open(os.path.join(folder, "site", ".updates", "latest.json"), encoding="utf-8") as f:
        return f.read()


def start_server(state_dir, manifest):
    proc = subprocess.Popen([sys.executable, SERVER, state_dir], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("port "):
        sys.exit("idle_cpu.py: the HTTPS test server did not start")
    # The manifest as static hosting serves it: validators, so a repeated check can get a 304.
    updates = {"status": 200, "headers": [["Content-Type", "application/json"]], "body": manifest,
               "etag": '"0.0.1"', "last_modified": "Thu, 01 Jan 2026 00:00:00 GMT"}
    with open(os.path.join(state_dir, "routes.json"), "w") as f:
        json.dump({PROBE_PATH: PROBE_ANSWER, UPDATER_PATH: updates}, f)
    return proc, int(line.split()[1])


def wakeups(root):
    """Context switches (voluntary + involuntary) of every thread in the tree, keyed by (pid, tid).

    Each one is a time the thread stopped and later ran again. A thread that ends takes its count
    with it, so a tree whose threads come and go is counted short, never over."""
    counts = {}
    for pid in descendants(root):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    counts[(pid, tid)] = sum(int(line.split(":")[1]) for line in f
                                             if line.startswith(("voluntary_ctxt_switches:",
                                                                 "nonvoluntary_ctxt_switches:")))
            except (OSError, ValueError):
                continue
    return counts


def woken(before, after):
    """Wake-ups between two readings of wakeups(): a thread seen only in the second counts from 0."""
    return sum(n - before.get(key, 0) for key, n in after.items())


def probe_requests(server_dir):
    try:
        with open(os.path.join(server_dir, "requests.log"), encoding="utf-8") as f:
            return sum(1 for line in f if line.split(" ", 1)[-1].strip() == PROBE_PATH)
    except FileNotFoundError:
        return 0


def launch(name, hidden_ms, args, work, manifest, running):
    """Starts one program with its own display, folders and (for quorvel) server, and hides its
    window. The record goes into running before anything can fail, so the caller stops it."""
    # Short names: the program's single-instance socket lives below these folders, and a socket
    # path holds at most 107 bytes; with longer names the program would run without its endpoint.
    run_dir = tempfile.mkdtemp(prefix=name[0] + ".", dir=work)
    dirs = {k: os.path.join(run_dir, k) for k in ("home", "data", "config", "cache", "runtime", "tmp")}
    for d in dirs.values():
        os.makedirs(d, mode=0o700)
    label = name if hidden_ms is None else f"{name}@{hidden_ms}"
    run = {"label": label, "log": open(os.path.join(run_dir, "output.log"), "wb"), "app": None, "server": None,
           "relays": {}, "server_dir": os.path.join(run_dir, "server")}
    running.append(run)
    run["xvfb"], display = start_xvfb(run["log"])
    env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
           "HOME": dirs["home"], "TMPDIR": dirs["tmp"], "XDG_DATA_HOME": dirs["data"],
           "XDG_CONFIG_HOME": dirs["config"], "XDG_CACHE_HOME": dirs["cache"], "XDG_RUNTIME_DIR": dirs["runtime"]}
    for var in ("LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "QTWEBENGINE_CHROMIUM_FLAGS"):
        if os.environ.get(var):
            env[var] = os.environ[var]
    if name == "quorvel":
        run["server"], port = start_server(run["server_dir"], manifest)
        # Each goes through its own relay: the probe's bytes and the self-update check's apart.
        run["relays"] = {"probe": ByteRelay(port), "updates": ByteRelay(port)}
        settings = {"distribution_base_url": "https://127.0.0.1:9",
                    "probe_url": f"https://127.0.0.1:{run['relays']['probe'].port}{PROBE_PATH}",
                    "updater_endpoint": f"https://127.0.0.1:{run['relays']['updates'].port}{UPDATER_PATH}",
                    "tls_extra_ca_file": os.path.join(run["server_dir"], "ca.pem")}
        # Only when asked: a build that predates the key refuses a configuration naming it.
        if hidden_ms is not None:
            settings["probe_interval_hidden_ms"] = hidden_ms
        config = os.path.join(run_dir, "config.json")
        with open(config, "w") as f:
            json.dump(settings, f)
        command = [os.path.join(args.build_dir, "quorvel"), "--config", config]
        pattern = "^Quorvel"
    else:
        command = [os.path.join(args.build_dir, "bench", "bare_webview")]
        pattern = "^bare webview$"
        if os.geteuid() == 0:
            env["BARE_DISABLE_SANDBOX"] = "1"
    run["app"] = subprocess.Popen(command, env=env, stdout=run["log"], stderr=run["log"])
    wid = find_window(display, pattern)
    if wid is None:
        sys.exit(f"idle_cpu.py: {label}: no viewable window within 60 s (output in {run['log'].name})")
    if name == "quorvel":
        subprocess.run([os.path.join(args.build_dir, "tests", "x11_close"), wid], env={**os.environ, "DISPLAY": display},
                       check=True)
    else:
        subprocess.run(["xdotool", "windowunmap", wid], env={**os.environ, "DISPLAY": display}, check=True)
    print(f"{label}: window hidden", file=sys.stderr)


def snapshot(run):
    pid = run["app"].pid
    return {"cpu": cpu_seconds(pid), "wakeups": wakeups(pid), "probes": probe_requests(run["server_dir"]),
            "relays": {k: r.totals() for k, r in run["relays"].items()},
            "threads": thread_times(pid)}


def stop(run):
    if run["app"] is not None:
        stop_tree(run["app"].pid)
        run["app"].wait()
    for relay in run["relays"].values():
        relay.close()
    if run["server"] is not None:
        run["server"].send_signal(signal.SIGTERM)
        run["server"].wait()
    if run.get("xvfb") is not None:
        run["xvfb"].terminate()
        run["xvfb"].wait()
    run["log"].close()


def loadavg():
    with open("/proc/loadavg") as f:
        return f.read().split()[:3]


def measure(run, before, after, elapsed, loads, threads):
    """One program's figures over the measured window; the self-update check's bytes over the
    whole run (it comes once, 20 s after the display went quiet, often before the window)."""
    pid = run["app"].pid
    wake = woken(before["wakeups"], after["wakeups"])
    none = {"connections": 0, "sent": 0, "received": 0}
    probe_b, probe_a = before["relays"].get("probe", none), after["relays"].get("probe", none)
    updates = after["relays"].get("updates", none)
    if threads:
        print(f"{run['label']}: per thread", file=sys.stderr)
        for line in thread_report(before["threads"], after["threads"], elapsed):
            print(line, file=sys.stderr)
    record = {"cpu": after["cpu"] - before["cpu"], "thread_cpu": threads_cpu(before["threads"], after["threads"]),
              "elapsed": elapsed, "processes": len(descendants(pid)),
              "wakeups": wake, "probes": after["probes"] - before["probes"],
              "probe_connections": probe_a["connections"] - probe_b["connections"],
              "probe_sent": probe_a["sent"] - probe_b["sent"],
              "probe_received": probe_a["received"] - probe_b["received"],
              "probes_all": after["probes"], "probe_connections_all": probe_a["connections"],
              "probe_sent_all": probe_a["sent"], "probe_received_all": probe_a["received"],
              "update_checks": updates["connections"], "update_sent": updates["sent"],
              "update_received": updates["received"], "load_before": loads[0], "load_after": loads[1]}
    print(f"{run['label']}: {record['cpu']:.2f} s CPU, {wake} wake-ups in {elapsed:.0f} s, "
          f"{record['probes']} probe requests, {record['processes']} processes", file=sys.stderr)
    return record


def run_together(variants, args, work, manifest):
    """Every program of one run side by side, hidden, measured over the same seconds: whatever
    else the machine does then weighs on all of them alike."""
    running = []
    try:
        for name, hidden_ms in variants:
            launch(name, hidden_ms, args, work, manifest, running)
        time.sleep(args.settle)
        for run in running:
            if run["app"].poll() is not None:
                sys.exit(f"idle_cpu.py: {run['label']} ended while hidden (output in {run['log'].name})")
        load_start = loadavg()
        before = [snapshot(run) for run in running]
        started = time.monotonic()
        # Minute by minute as well: a stretch of work in the middle of a quiet run shows as a
        # step in these, where the whole window's figure only says that something ran.
        minutes = {run["label"]: [] for run in running}
        last = [(b["cpu"], b["wakeups"]) for b in before]
        while time.monotonic() - started < args.duration - 0.5:
            time.sleep(min(args.sample, args.duration - (time.monotonic() - started)))
            for i, run in enumerate(running):
                now = (cpu_seconds(run["app"].pid), wakeups(run["app"].pid))
                minutes[run["label"]].append((round(1000 * (now[0] - last[i][0])), woken(last[i][1], now[1])))
                last[i] = now
        after = [snapshot(run) for run in running]
        elapsed = time.monotonic() - started
        loads = (load_start, loadavg())
        results = {}
        for run, b, a in zip(running, before, after):
            results[run["label"]] = measure(run, b, a, elapsed, loads, args.threads)
            results[run["label"]]["series"] = minutes[run["label"]]
        return results
    finally:
        for run in running:
            stop(run)


def per_minute(rows, key):
    return statistics.median(60 * r[key] / r["elapsed"] for r in rows)


def per_request(rows, key):
    probes = sum(r["probes"] for r in rows)
    return sum(r[key] for r in rows) / probes if probes else 0.0


def per_check(rows, key):
    checks = sum(r["update_checks"] for r in rows)
    return sum(r[key] for r in rows) / checks if checks else 0.0


def per_connection(rows, direction):
    """What opening a connection adds to its first request (the TLS handshake, mostly): the whole
    run's probe bytes less a kept connection's bytes per request for every request, per connection."""
    request = per_request(rows, f"probe_{direction}")
    extra = sum(r[f"probe_{direction}_all"] - request * r["probes_all"] for r in rows)
    connections = sum(r["probe_connections_all"] for r in rows)
    return extra / connections if connections else 0.0


def table(results, runs):
    labels = list(results)
    floor = results["bare_webview"]
    width = 16

    def line(title, values):
        return f"{title:42}" + "".join(f"{v:>{width}}" for v in values)

    def ratio(key):
        base = per_minute(floor, key)
        return [f"{per_minute(results[l], key) / base:.2f}" if base > 0 else "-" for l in labels]

    quorvels = [l for l in labels if l != "bare_webview"]
    lines = [
        line("", labels),
        line("runs", [runs] * len(labels)),
        line("measured (s)", [f"{statistics.median(r['elapsed'] for r in results[l]):.0f}" for l in labels]),
        line("CPU per minute, median (ms)", [f"{1000 * per_minute(results[l], 'cpu'):.1f}" for l in labels]),
        line("  as % of one core", [f"{100 * per_minute(results[l], 'cpu') / 60:.3f}" for l in labels]),
        line("  / bare_webview", ratio("cpu")),
        line("CPU per minute, threads' clocks (ms)", [f"{1000 * per_minute(results[l], 'thread_cpu'):.1f}" for l in labels]),
        line("  / bare_webview", ratio("thread_cpu")),
        line("wake-ups per minute, median", [f"{per_minute(results[l], 'wakeups'):.0f}" for l in labels]),
        line("  / bare_webview", ratio("wakeups")),
        line("probe requests per minute (server)", [f"{per_minute(results[l], 'probes'):.2f}" for l in quorvels]),
        line("probe connections opened (measured)", [sum(r["probe_connections"] for r in results[l]) for l in quorvels]),
        line("bytes per probe request, up (wire)", [f"{per_request(results[l], 'probe_sent'):.0f}" for l in quorvels]),
        line("bytes per probe request, down (wire)",
             [f"{per_request(results[l], 'probe_received'):.0f}" for l in quorvels]),
        line("a new connection adds, up / down (wire)",
             [f"{per_connection(results[l], 'sent'):.0f}/{per_connection(results[l], 'received'):.0f}"
              for l in quorvels]),
        line("self-update checks (whole run)", [sum(r["update_checks"] for r in results[l]) for l in quorvels]),
        line("bytes per check, up / down (wire)",
             [f"{per_check(results[l], 'update_sent'):.0f}/{per_check(results[l], 'update_received'):.0f}"
              for l in quorvels]),
        line("processes", [results[l][-1]["processes"] for l in labels]),
    ]
    return "\n".join(lines)


def parse_cadences(text):
    if text is None:
        return [None]
    try:
        values = [int(v) for v in text.split(",")]
    except ValueError:
        sys.exit("idle_cpu.py: --probe-hidden-ms takes whole milliseconds, comma-separated (5000,60000)")
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--duration", type=int, default=600, help="seconds measured (default 600)")
    parser.add_argument("--runs", type=int, default=1, help="runs (default 1); each run measures all programs together")
    parser.add_argument("--settle", type=int, default=30, help="seconds hidden before measuring (default 30)")
    parser.add_argument("--build-dir", default=None, help="default build/bench if it exists, else build/debug")
    parser.add_argument("--probe-hidden-ms", default=None,
                        help="probe_interval_hidden_ms for quorvel, comma-separated for one quorvel per value "
                             "(5000,60000); left out of the configuration when not given")
    parser.add_argument("--sample", type=int, default=60,
                        help="seconds between the samples of the per-interval series (default 60)")
    parser.add_argument("--threads", action="store_true",
                        help="also print each thread's CPU (from /proc/.../schedstat, in ns) to standard error")
    args = parser.parse_args()
    if args.build_dir is None:
        release = os.path.join(ROOT, "build", "bench")
        args.build_dir = release if os.path.isdir(release) else os.path.join(ROOT, "build", "debug")
    args.build_dir = os.path.abspath(args.build_dir)
    for tool in ("Xvfb", "xdotool", "xwininfo", "minisign"):
        if shutil.which(tool) is None:
            sys.exit(f"idle_cpu.py: {tool} is not installed")
    variants = [("quorvel", ms) for ms in parse_cadences(args.probe_hidden_ms)] + [("bare_webview", None)]

    work = tempfile.mkdtemp(prefix="qi.", dir="/tmp")
    results = {}
    try:
        manifest = release_manifest(work)
        for i in range(args.runs):
            print(f"run {i + 1}/{args.runs}: {', '.join(n if ms is None else f'{n}@{ms}' for n, ms in variants)} "
                  f"together, {args.settle} s to settle, then {args.duration} s measured", file=sys.stderr)
            for label, record in run_together(variants, args, work, manifest).items():
                results.setdefault(label, []).append(record)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    loads = [r["load_before"] for r in results["bare_webview"]] + [r["load_after"] for r in results["bare_webview"]]
    text = table(results, args.runs)
    print(text)
    print("load average (1/5/15 min) at the start and end of each measured window: " +
          "; ".join(" ".join(l) for l in loads))
    print(f"every {args.sample} s, CPU ms / wake-ups:")
    for label, rows in results.items():
        for r in rows:
            print(f"  {label}: " + " ".join(f"{ms}/{n}" for ms, n in r["series"]))
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    out = os.path.join(HERE, "results", time.strftime("idle-cpu-%Y-%m-%d-%H%M%S.txt"))
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    with open(out, "w") as f:
        f.write(f"# quorvel idle CPU benchmark, {time.strftime('%Y-%m-%dT%H:%M:%S%z')}\n")
        f.write(f"# build: {args.build_dir}\n# commit: {commit or 'unknown'}\n")
        f.write(f"# host: {os.uname().sysname} {os.uname().release} {os.uname().machine}, {os.cpu_count()} CPU(s)\n")
        f.write(f"# window hidden; {args.settle} s settle, {args.duration} s measured, {args.runs} run(s), "
                "all programs of a run at the same time\n")
        f.write("# load average at the start and end of each window: " +
                "; ".join(" ".join(l) for l in loads) + "\n\n")
        f.write(text + "\n\n# per run: program, CPU s, measured s, processes, wake-ups, probe requests, "
                "probe connections, probe bytes up, probe bytes down, update checks, update bytes up, "
                "update bytes down; then over the whole run: probe requests, connections, bytes up, bytes down\n")
        for label, rows in results.items():
            for r in rows:
                f.write(f"{label} {r['cpu']:.3f} {r['elapsed']:.1f} {r['processes']} {r['wakeups']} {r['probes']} "
                        f"{r['probe_connections']} {r['probe_sent']} {r['probe_received']} {r['update_checks']} "
                        f"{r['update_sent']} {r['update_received']} {r['probes_all']} {r['probe_connections_all']} "
                        f"{r['probe_sent_all']} {r['probe_received_all']}\n")
        f.write(f"\n# every {args.sample} s: CPU ms / wake-ups (approximate: threads that ended are not counted)\n")
        for label, rows in results.items():
            for r in rows:
                f.write(f"{label} " + " ".join(f"{ms}/{n}" for ms, n in r["series"]) + "\n")
    print(f"\nwritten to {os.path.relpath(out, ROOT)}")


if __name__ == "__main__":
    main()
