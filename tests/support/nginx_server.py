#!/usr/bin/env python3
"""Debian's nginx serving a release folder over HTTPS on 127.0.0.1, for tests that want a web
server a maker really puts behind a CDN rather than the scriptable https_server.py.

Usage:
    nginx_server.py STATE_DIR [--rate BPS]

STATE_DIR holds everything; nothing outside it is written, and no system service is involved:
    ca.pem, server.pem, ...  the test CA and the server's certificate for 127.0.0.1, made as
                             https_server.py makes them (trust ca.pem through the configuration's
                             tls_extra_ca_file)
    www/                     the release folder, served as static files: put the apps'
                             manifests (ZELBOPOS/.latest.json), installers (setup/...), the
                             self-update manifest and package in it, as a maker's folder holds them
    access.log               one JSON line per answer (fields below), written by nginx itself
    error.log, nginx.conf, nginx.pid, temp/   nginx's own

nginx answers conditional and range requests by itself from the file: its ETag is the file's
mtime and size ("5f1e2d3c-40000"), Last-Modified its mtime; 304 for a matching If-None-Match or
an equal If-Modified-Since; 206 for a Range whose If-Range still matches, else the whole file.
Files under www/lastmod/ are served without an ETag (nginx's "etag off", as some CDNs strip it),
so that Last-Modified is their only validator. --rate sends every answer at about BPS bytes per
second (nginx's limit_rate), so a test can stop a download halfway.

When nginx listens, this prints "port N" on standard output and flushes it; it runs until it gets
SIGTERM or SIGINT or its parent ends, then stops nginx and waits for it. A port that another process takes between
the pick and nginx's bind is picked again.

access.log fields: status, method, uri, range, if_range, if_none_match, if_modified_since (the
request's, "" when absent), sent (body bytes written), etag, last_modified and content_range (the
answer's).
"""

import os
import pwd
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from https_server import make_ca  # noqa: E402

NGINX = "/usr/sbin/nginx"

LOG_FORMAT = ('{"status":$status,"method":"$request_method","uri":"$uri","range":"$http_range",'
              '"if_range":"$http_if_range","if_none_match":"$http_if_none_match",'
              '"if_modified_since":"$http_if_modified_since","sent":$body_bytes_sent,'
              '"etag":"$sent_http_etag","last_modified":"$sent_http_last_modified",'
              '"content_range":"$sent_http_content_range"}')


def config(state, port, rate):
    temp = os.path.join(state, "temp")
    # As root, nginx's workers would become "nobody", who cannot enter a test's private folder:
    # they run as the folder's owner instead. As anyone else there is no switch to make.
    user = f"user {pwd.getpwuid(os.stat(state).st_uid).pw_name};\n" if os.geteuid() == 0 else ""
    throttle = f"limit_rate {rate};\n" if rate else ""
    temps = "".join(f"{kind}_temp_path {os.path.join(temp, kind)};\n"
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return f"""{user}daemon off;
worker_processes 1;
pid {os.path.join(state, 'nginx.pid')};
error_log {os.path.join(state, 'error.log')} info;
events {{ worker_connections 64; }}
http {{
include /etc/nginx/mime.types;
default_type application/octet-stream;
{temps}log_format release escape=json '{LOG_FORMAT}';
access_log {os.path.join(state, 'access.log')} release;
server {{
listen 127.0.0.1:{port} ssl;
ssl_certificate {os.path.join(state, 'server.pem')};
ssl_certificate_key {os.path.join(state, 'server.key')};
root {os.path.join(state, 'www')};
{throttle}location /lastmod/ {{ etag off; }}
}}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def start(state, rate):
    """(process, port) of an nginx that accepts connections, or exits when none would start."""
    conf = os.path.join(state, "nginx.conf")
    for _ in range(5):
        port = free_port()
        with open(conf, "w") as f:
            f.write(config(state, port, rate))
        proc = subprocess.Popen([NGINX, "-e", os.path.join(state, "error.log"), "-p", state, "-c", conf])
        deadline = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < deadline:
            if listening(port):
                return proc, port
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    with open(os.path.join(state, "error.log"), encoding="utf-8", errors="replace") as f:
        sys.exit("nginx did not start:\n" + f.read()[-4000:])


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    state = os.path.abspath(args[0])
    rate = int(args[args.index("--rate") + 1]) if "--rate" in args else 0
    os.makedirs(os.path.join(state, "www"), exist_ok=True)
    os.makedirs(os.path.join(state, "temp"), exist_ok=True)
    make_ca(state)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    # A test run killed at its time limit never sends SIGTERM: the parent's end stops nginx too,
    # so no server outlives the run and holds its folder.
    parent = os.getppid()
    proc, port = start(state, rate)
    print(f"port {port}", flush=True)
    while not stop and proc.poll() is None and os.getppid() == parent:
        time.sleep(0.1)
    if proc.poll() is None:
        proc.terminate()  # nginx's fast shutdown: open connections are closed at once
    proc.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
