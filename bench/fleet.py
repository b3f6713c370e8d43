#!/usr/bin/env python3
"""The fleet on paper: requests and bytes per second at the probe's host and at the distribution
server, for a number of shops, from the program's cadences and its measured bytes on the wire.

usage: python3 bench/fleet.py [--shops 1000,100000,1000000] [--shown-share 0.1] [...]

Every figure docs/fleet.md shows comes out of this script, so they can be computed again when a
cadence, a size or an assumption changes; --help lists every parameter with its default. The
byte figures default to what bench/idle_cpu.py measured on the wire (TLS included) against the
tests' HTTPS server; a real host's certificate chain makes a new connection dearer. Prints
Markdown tables. Computes only.
"""

import argparse

MB = 1000 * 1000


def rate(value, unit):
    """value per second, readable: 1.2 k, 3.4 M ..."""
    for factor, prefix in ((1e12, "T"), (1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.1f} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def bits(bytes_per_second):
    return rate(8 * bytes_per_second, "bit/s")


def probes_per_second(shops, shown_s, hidden_s, shown_share):
    return shops * (shown_share / shown_s + (1 - shown_share) / hidden_s)


def probe_rows(a):
    """(how it probes, requests/s, bytes/s up, bytes/s down), each per shop."""
    before = probes_per_second(1, a.shown_s, a.shown_s, a.shown_share)
    shown = a.shown_share / a.shown_s
    hidden = (1 - a.shown_share) / a.hidden_s
    return [
        (f"before: every {a.shown_s:g} s, shown or hidden", before, before * a.probe_up, before * a.probe_down),
        (f"after: {a.hidden_s:g} s hidden, {a.shown_s:g} s shown ({a.shown_share:.0%} of the time), connection kept",
         shown + hidden, (shown + hidden) * a.probe_up, (shown + hidden) * a.probe_down),
        # A host that drops a connection idle for less than the hidden gap makes every hidden
        # probe pay a new TLS handshake; the shown ones, 5 s apart, keep theirs.
        ("after, the host closing connections idle for less than the hidden gap", shown + hidden,
         (shown + hidden) * a.probe_up + hidden * a.connection_up,
         (shown + hidden) * a.probe_down + hidden * a.connection_down),
    ]


def probe_table(a):
    lines = ["| probing | shops | requests/s | up | down |", "|---|---:|---:|---:|---:|"]
    for title, requests, up, down in probe_rows(a):
        for shops in a.shops:
            lines.append(f"| {title} | {shops:,} | {rate(shops * requests, 'req/s')} | {bits(shops * up)} | "
                         f"{bits(shops * down)} |")
    return "\n".join(lines)


def check_bytes(a):
    """(up, down) of one manifest fetch answered 200, and of one answered 304 (the program keeps
    the validators in memory; a 304 has no body)."""
    return (a.check_up, a.check_down), (a.check_up, a.check_down - a.manifest_body)


def distribution_table(a):
    """Manifests only: the self-update manifest on idle, the applications' manifests every few hours."""
    full, conditional = check_bytes(a)
    before_checks = a.idle_per_hour / 3600
    after_checks = min(a.idle_per_hour, 1 / a.check_interval_h) / 3600
    apps = a.apps_manifests / (a.apps_interval_h * 3600)
    rows = [(f"before: self-update manifest on every idle ({a.idle_per_hour:g}/h)", before_checks),
            (f"after: at most once per {a.check_interval_h:g} h", after_checks),
            (f"applications' manifests ({a.apps_manifests} every {a.apps_interval_h:g} h), both", apps)]
    lines = ["| requests | shops | requests/s | up | down |", "|---|---:|---:|---:|---:|"]
    for title, per_shop in rows:
        for shops in a.shops:
            requests = shops * per_shop
            # On an ordinary day the manifest has not changed since the shop's last check: a 304.
            up, down = conditional
            lines.append(f"| {title} | {shops:,} | {rate(requests, 'req/s')} | {bits(requests * up)} | "
                         f"{bits(requests * down)} |")
    return "\n".join(lines)


def release_rows(a):
    """(how the shops come, the window over which their downloads start, in seconds)."""
    rows = [(f"before: each at its next idle (about every {60 / a.idle_per_hour:g} min)", 3600 / a.idle_per_hour),
            ("a synchronized moment (opening time, the network back), spread only by the 0-60 s delay", 60.0),
            (f"rate limit: at most one check per {a.check_interval_h:g} h, so spread over it",
             3600 * a.check_interval_h)]
    for hours in a.rollout_hours:
        rows.append((f"staged rollout, the fraction growing from 0 to 1 over {hours:g} h", 3600 * hours))
    return rows


def release_table(a):
    duration = a.installer_mb * MB / (a.shop_mbit * MB / 8)
    lines = [f"Each shop downloads {a.installer_mb:g} MB at {a.shop_mbit:g} Mbit/s: {duration:.0f} s a download.",
             "",
             "| how the shops come | shops | downloads started/s | downloads at once | distribution server out |",
             "|---|---:|---:|---:|---:|"]
    for title, window in release_rows(a):
        for shops in a.shops:
            starts = shops / window
            at_once = shops * min(1.0, duration / window)
            out = at_once * a.shop_mbit * MB / 8
            lines.append(f"| {title} | {shops:,} | {rate(starts, '/s')} | {at_once:,.0f} | {bits(out)} |")
    return "\n".join(lines)


def parameters(a):
    full, conditional = check_bytes(a)
    return "\n".join([
        "| parameter | value |", "|---|---|",
        f"| probe while shown / hidden, after | {a.shown_s:g} s / {a.hidden_s:g} s (mean of ±10 %) |",
        f"| share of the time the window is shown | {a.shown_share:.0%} (assumed) |",
        f"| probe request on a kept connection, up / down | {a.probe_up} / {a.probe_down} bytes (measured) |",
        f"| a new TLS connection adds, up / down | {a.connection_up} / {a.connection_down} bytes (measured, test CA) |",
        f"| manifest fetch, 200, up / down | {full[0]} / {full[1]} bytes (measured, new connection) |",
        f"| manifest fetch, 304, up / down | {conditional[0]} / {conditional[1]} bytes (the 200 less its "
        f"{a.manifest_body}-byte body) |",
        f"| idle transitions per shop and hour | {a.idle_per_hour:g} (assumed) |",
        f"| self-update check interval, after | {a.check_interval_h:g} h (`update_check_interval_s`) |",
        f"| applications' manifests | {a.apps_manifests} every {a.apps_interval_h:g} h |",
        f"| installer, shop's line | {a.installer_mb:g} MB, {a.shop_mbit:g} Mbit/s (assumed) |",
    ])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ints = lambda s: [int(v) for v in s.split(",")]  # noqa: E731
    floats = lambda s: [float(v) for v in s.split(",")]  # noqa: E731
    p.add_argument("--shops", type=ints, default=[1000, 100000, 1000000])
    p.add_argument("--shown-s", type=float, default=5.0, help="probe gap while the window is shown")
    p.add_argument("--hidden-s", type=float, default=60.0, help="probe gap while hidden, after (mean)")
    p.add_argument("--shown-share", type=float, default=0.10, help="share of the time the window is shown")
    p.add_argument("--probe-up", type=int, default=89, help="bytes of one probe request, kept connection")
    p.add_argument("--probe-down", type=int, default=423, help="bytes of one probe answer, kept connection")
    p.add_argument("--connection-up", type=int, default=597, help="bytes a new TLS connection adds, up")
    p.add_argument("--connection-down", type=int, default=1355, help="bytes a new TLS connection adds, down")
    p.add_argument("--check-up", type=int, default=775, help="bytes of a manifest fetch on a new connection, up")
    p.add_argument("--check-down", type=int, default=2199, help="bytes of a manifest fetch on a new connection, down")
    p.add_argument("--manifest-body", type=int, default=1366, help="bytes of the manifest itself")
    p.add_argument("--idle-per-hour", type=float, default=6.0, help="times an hour a till goes idle (20 s)")
    p.add_argument("--check-interval-h", type=float, default=6.0, help="update_check_interval_s, in hours (after)")
    p.add_argument("--apps-manifests", type=int, default=2, help="applications' manifests per check")
    p.add_argument("--apps-interval-h", type=float, default=6.0, help="apps_check_interval_s, in hours")
    p.add_argument("--installer-mb", type=float, default=250.0)
    p.add_argument("--shop-mbit", type=float, default=20.0, help="a shop's download speed")
    p.add_argument("--rollout-hours", type=floats, default=[24.0, 72.0])
    a = p.parse_args()
    print("### Parameters\n\n" + parameters(a))
    print("\n### Probe host, an ordinary day (every shop's computer on)\n\n" + probe_table(a))
    print("\n### Distribution server, an ordinary day (manifests, unchanged: 304)\n\n" + distribution_table(a))
    print("\n### Distribution server, release day\n\n" + release_table(a))


if __name__ == "__main__":
    main()
