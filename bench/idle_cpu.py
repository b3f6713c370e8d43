#!/usr/bin/env python3
"""CPU time of quorvel sitting in the tray, next to a bare QWebEngineView (the floor).

usage: python3 bench/idle_cpu.py [--duration SECONDS] [--runs N] [--build-dir DIR] [--settle SECONDS]

For each run, each program gets its own Xvfb and fresh, empty HOME and XDG folders (as in
startup.sh). quorvel runs against the tests' HTTPS server on 127.0.0.1 (the delivered probe's path
answered as its real host answers it: 200, a Date header and a small text; a self-update endpoint
answering 204), so its connection monitor does its
real work every 5 s. Once its window is viewable, it is hidden the way a user hides it: a close
request (tests/x11_close), which sends it to the tray. The bare view's window is unmapped with
xdotool (a close would end it). Then, after --settle seconds, the CPU time (user + system) of the
process and all its helpers is read, and again --duration seconds later; the difference is the
figure. Nobody touches the display, so quorvel's idle monitor sees the user walk away after 20 s
and runs its disk check, self-update check and badge refresh once, as it would on a shop computer
left alone.

The table (medians) goes to standard output and, with the per-run figures, to
bench/results/idle-cpu-<date>.txt. Measures only; never fails on a figure.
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
from proc_stats import descendants  # noqa: E402
from https_server import shipped_probe  # noqa: E402

PROBE_PATH, PROBE_ANSWER = shipped_probe()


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
    """CPU nanoseconds of every thread in the tree, keyed by (process name, thread name, tid)."""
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
                    ns = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            times[(f"{process}[{pid}]", thread, tid)] = ns
    return times


def thread_report(before, after, elapsed):
    """Lines of ms per minute for each thread that ran, busiest first."""
    rows = []
    for key, ns in after.items():
        used = ns - before.get(key, 0)
        if used > 0:
            rows.append((used, key))
    rows.sort(reverse=True)
    return [f"  {60e-6 * used / elapsed:8.2f} ms/min  {proc:24} {thread} ({tid})" for used, (proc, thread, tid) in rows]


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


def start_server(state_dir):
    proc = subprocess.Popen([sys.executable, SERVER, state_dir], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("port "):
        sys.exit("idle_cpu.py: the HTTPS test server did not start")
    with open(os.path.join(state_dir, "routes.json"), "w") as f:
        json.dump({PROBE_PATH: PROBE_ANSWER, "/latest.json": {"status": 204}}, f)
    return proc, int(line.split()[1])


def run_once(name, args, work):
    # Short names: the program's single-instance socket lives below these folders, and a socket
    # path holds at most 107 bytes; with longer names the program would run without its endpoint.
    run_dir = tempfile.mkdtemp(prefix=name[0] + ".", dir=work)
    dirs = {k: os.path.join(run_dir, k) for k in ("home", "data", "config", "cache", "runtime", "tmp")}
    for d in dirs.values():
        os.makedirs(d, mode=0o700)
    log = open(os.path.join(run_dir, "output.log"), "wb")
    xvfb, display = start_xvfb(log)
    server = None
    app = None
    try:
        env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
               "HOME": dirs["home"], "TMPDIR": dirs["tmp"], "XDG_DATA_HOME": dirs["data"],
               "XDG_CONFIG_HOME": dirs["config"], "XDG_CACHE_HOME": dirs["cache"], "XDG_RUNTIME_DIR": dirs["runtime"]}
        for var in ("LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "QTWEBENGINE_CHROMIUM_FLAGS"):
            if os.environ.get(var):
                env[var] = os.environ[var]
        if name == "quorvel":
            server_dir = os.path.join(run_dir, "server")
            server, port = start_server(server_dir)
            config = os.path.join(run_dir, "config.json")
            with open(config, "w") as f:
                json.dump({"distribution_base_url": "https://127.0.0.1:9",
                           "probe_url": f"https://127.0.0.1:{port}{PROBE_PATH}",
                           "updater_endpoint": f"https://127.0.0.1:{port}/latest.json",
                           "tls_extra_ca_file": os.path.join(server_dir, "ca.pem")}, f)
            command = [os.path.join(args.build_dir, "quorvel"), "--config", config]
            pattern = "^Quorvel"
        else:
            command = [os.path.join(args.build_dir, "bench", "bare_webview")]
            pattern = "^bare webview$"
            if os.geteuid() == 0:
                env["BARE_DISABLE_SANDBOX"] = "1"
        app = subprocess.Popen(command, env=env, stdout=log, stderr=log)
        wid = find_window(display, pattern)
        if wid is None:
            sys.exit(f"idle_cpu.py: {name}: no viewable window within 60 s (output in {log.name})")
        if name == "quorvel":
            subprocess.run([os.path.join(args.build_dir, "tests", "x11_close"), wid], env={**os.environ, "DISPLAY": display},
                           check=True)
        else:
            subprocess.run(["xdotool", "windowunmap", wid], env={**os.environ, "DISPLAY": display}, check=True)
        time.sleep(args.settle)
        if app.poll() is not None:
            sys.exit(f"idle_cpu.py: {name} ended while hidden (output in {log.name})")
        before = cpu_seconds(app.pid)
        threads_before = thread_times(app.pid) if args.threads else None
        started = time.monotonic()
        time.sleep(args.duration)
        used = cpu_seconds(app.pid) - before
        elapsed = time.monotonic() - started
        if args.threads:
            print(f"{name}: per thread", file=sys.stderr)
            for line in thread_report(threads_before, thread_times(app.pid), elapsed):
                print(line, file=sys.stderr)
        processes = len(descendants(app.pid))
        print(f"{name}: {used:.2f} s CPU in {elapsed:.0f} s ({100 * used / elapsed:.2f} % of one core), "
              f"{processes} processes", file=sys.stderr)
        return used, elapsed, processes
    finally:
        if app is not None:
            stop_tree(app.pid)
            app.wait()
        if server is not None:
            server.send_signal(signal.SIGTERM)
            server.wait()
        xvfb.terminate()
        xvfb.wait()
        log.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--duration", type=int, default=600, help="seconds measured (default 600)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each program (default 1)")
    parser.add_argument("--settle", type=int, default=30, help="seconds hidden before measuring (default 30)")
    parser.add_argument("--build-dir", default=None, help="default build/bench if it exists, else build/debug")
    parser.add_argument("--threads", action="store_true",
                        help="also print each thread's CPU (from /proc/.../schedstat, in ns) to standard error")
    args = parser.parse_args()
    if args.build_dir is None:
        release = os.path.join(ROOT, "build", "bench")
        args.build_dir = release if os.path.isdir(release) else os.path.join(ROOT, "build", "debug")
    args.build_dir = os.path.abspath(args.build_dir)
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            sys.exit(f"idle_cpu.py: {tool} is not installed")

    work = tempfile.mkdtemp(prefix="qi.", dir="/tmp")
    results = {"quorvel": [], "bare_webview": []}
    try:
        for i in range(args.runs):
            for name in ("quorvel", "bare_webview"):
                print(f"{name} run {i + 1}/{args.runs}: {args.settle} s to settle, then {args.duration} s measured",
                      file=sys.stderr)
                results[name].append(run_once(name, args, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    q = statistics.median(r[0] for r in results["quorvel"])
    b = statistics.median(r[0] for r in results["bare_webview"])
    qd = statistics.median(r[1] for r in results["quorvel"])
    bd = statistics.median(r[1] for r in results["bare_webview"])
    # An idle, hidden bare view may use no measurable CPU at all; the ratio is then left out and
    # the difference is the figure to read.
    ratio = f"{q / b:>14.2f}" if b > 0 else f"{'-':>14}"
    table = "\n".join([
        f"{'':38}{'quorvel':>12}{'bare_webview':>14}{'quorvel/bare':>14}",
        f"{'runs':38}{args.runs:>12}{args.runs:>14}",
        f"{'measured (s)':38}{qd:>12.0f}{bd:>14.0f}",
        f"{'CPU time, median (s)':38}{q:>12.2f}{b:>14.2f}{ratio}",
        f"{'CPU per minute, median (ms)':38}{60000 * q / qd:>12.1f}{60000 * b / bd:>14.1f}",
        f"{'  as % of one core':38}{100 * q / qd:>12.3f}{100 * b / bd:>14.3f}",
        f"{'above the floor, per minute (ms)':38}{60000 * (q / qd - b / bd):>12.1f}",
    ])
    print(table)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    out = os.path.join(HERE, "results", time.strftime("idle-cpu-%Y-%m-%d-%H%M%S.txt"))
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    with open(out, "w") as f:
        f.write(f"# quorvel idle CPU benchmark, {time.strftime('%Y-%m-%dT%H:%M:%S%z')}\n")
        f.write(f"# build: {args.build_dir}\n# commit: {commit or 'unknown'}\n")
        f.write(f"# host: {os.uname().sysname} {os.uname().release} {os.uname().machine}, {os.cpu_count()} CPU(s)\n")
        f.write(f"# window hidden; {args.settle} s settle, {args.duration} s measured, {args.runs} run(s) each\n\n")
        f.write(table + "\n\n# per run: program, CPU s, measured s, processes\n")
        for name, rows in results.items():
            for used, elapsed, processes in rows:
                f.write(f"{name} {used:.3f} {elapsed:.1f} {processes}\n")
    print(f"\nwritten to {os.path.relpath(out, ROOT)}")


if __name__ == "__main__":
    main()
