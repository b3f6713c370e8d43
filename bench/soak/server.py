#!/usr/bin/env python3
"""The misbehaving server of bench/soak.sh: HTTPS on 127.0.0.1 with the tests' private CA.

usage: server.py STATE_DIR [--mode-seconds N] [--plain]

It goes through four modes on a fixed cycle, N seconds each (default 120):

  ok     the probe answers 204 and 200 in turn, with a correct Date header; the manifests are
         valid JSON (the self-update manifest names an older release, so checks go on)
  fail   every request is answered 503, or its connection is reset, or (manifests only) the
         body is not JSON, in turn
  hang   the request is read and never answered; the connection is held until the client closes
  skew   like ok, with the Date header 10 minutes ahead

STATE_DIR gets ca.pem (trust it through tls_extra_ca_file), the server's key and certificate,
"mode" (the current mode's name, replaced atomically), modes.log (one line per mode change:
seconds since start, UTC time, mode) and requests.log (seconds since start, mode, path, what was
done). When it listens it prints "port N" and flushes; it runs until it is killed.
"""

import email.utils
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from https_server import make_ca  # noqa: E402

MODES = ("ok", "fail", "hang", "skew")
SKEW_S = 600
PROBE = "/probe"
UPDATER = "/Quorvel/.updates/latest.json"
MANIFESTS = {
    "/ZELBOPOS/.latest.json": {"versionNumber": "1.4.2", "versionLabel": "5121",
                               "platforms": {"windows": {"url": "https://127.0.0.1:9/setup/ZELBOPOS-Setup.exe"}}},
    "/ZELBOOffice/.latest.json": {"versionNumber": "2.0.0", "versionLabel": "700",
                                  "urls": {"windows": "https://127.0.0.1:9/setup/ZELBOOffice-Setup.exe"}},
}
# Older than any real build, so a check finds nothing new and the program keeps checking (a
# found release would end its checks for the rest of the process's life).
SELF_UPDATE = {"version": "0.0.1", "notes": "soak", "pub_date": "2026-01-01T00:00:00Z",
               "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:9/quorvel.tar.gz", "signature": "x"},
                             "windows-x86_64": {"url": "https://127.0.0.1:9/quorvel.zip", "signature": "x"}}}


class Clock:
    def __init__(self, state_dir, mode_seconds):
        self.state_dir = state_dir
        self.mode_seconds = mode_seconds
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.turns = {}  # per path: alternates that path's answers within a mode

    def elapsed(self):
        return time.monotonic() - self.start

    def mode(self):
        return MODES[int(self.elapsed() // self.mode_seconds) % len(MODES)]

    def turn(self, path):
        with self.lock:
            n = self.turns.get(path, 0)
            self.turns[path] = n + 1
            return n

    def log(self, name, line):
        with self.lock:
            with open(os.path.join(self.state_dir, name), "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def announce(self):
        """Writes the mode file and a modes.log line at every change, for the life of the server."""
        last = None
        while True:
            mode = self.mode()
            if mode != last:
                tmp = os.path.join(self.state_dir, "mode.tmp")
                with open(tmp, "w") as f:
                    f.write(mode + "\n")
                os.replace(tmp, os.path.join(self.state_dir, "mode"))
                stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
                self.log("modes.log", f"{self.elapsed():.0f} {stamp} {mode}")
                last = mode
            left = self.mode_seconds - self.elapsed() % self.mode_seconds
            time.sleep(min(left + 0.05, 1.0))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 300  # an idle kept-alive connection is let go after this

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        clock = self.server.clock
        mode = clock.mode()
        path = self.path.split("?", 1)[0]
        turn = clock.turn(path)
        action = self.answer(mode, path, turn)
        clock.log("requests.log", f"{clock.elapsed():.1f} {mode} {self.path} {action}")

    def answer(self, mode, path, turn):
        known = path == PROBE or path == UPDATER or path in MANIFESTS
        if not known:
            self.send(404, b"not found")
            return "404"
        if mode == "hang":
            self.hold()
            return "held until the client left"
        if mode == "fail":
            kinds = ("503", "reset", "not-json") if path != PROBE else ("503", "reset")
            kind = kinds[turn % len(kinds)]
            if kind == "reset":
                self.reset()
                return "reset"
            if kind == "not-json":
                self.send(200, b"<html>maintenance</html>", content_type="text/html")
                return "200 not JSON"
            self.send(503, b"unavailable", date_offset=0)
            return "503"
        offset = SKEW_S if mode == "skew" else 0
        if path == PROBE:
            if turn % 2:
                self.send(204, b"", date_offset=offset)
                return "204"
            self.send(200, b"ok", date_offset=offset)
            return "200"
        body = SELF_UPDATE if path == UPDATER else MANIFESTS[path]
        self.send(200, json.dumps(body).encode(), date_offset=offset, content_type="application/json")
        return "200 JSON"

    def send(self, status, body, date_offset=None, content_type="text/plain"):
        self.send_response_only(status)
        if date_offset is not None:
            self.send_header("Date", email.utils.formatdate(time.time() + date_offset, usegmt=True))
        bodyless = status in (204, 304)
        if not bodyless:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not bodyless:
            self.wfile.write(body)
        self.wfile.flush()

    def hold(self):
        # Nothing is sent; whatever the client sends is read until it closes the connection.
        self.close_connection = True
        self.connection.settimeout(None)
        try:
            while self.connection.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass

    def reset(self):
        # SO_LINGER with a zero time-out turns the close into a TCP reset.
        self.close_connection = True
        raw = self.connection
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.server.reset_socket(raw)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, clock, tls):
        self.clock = clock
        self.tls = tls
        super().__init__(address, Handler)

    def reset_socket(self, sock):
        # Closing the TLS layer first would send a close_notify; go straight to the descriptor.
        try:
            os.close(sock.detach())
        except OSError:
            pass

    def finish_request(self, request, client_address):
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            request.settimeout(30)
            conn = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(conn, client_address)
        except (ssl.SSLError, OSError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    state_dir = args[0]
    mode_seconds = 120
    if "--mode-seconds" in args:
        mode_seconds = float(args[args.index("--mode-seconds") + 1])
    os.makedirs(state_dir, exist_ok=True)
    tls = None
    if "--plain" not in args:
        make_ca(state_dir)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(state_dir, "server.pem"), os.path.join(state_dir, "server.key"))
    clock = Clock(state_dir, mode_seconds)
    server = Server(("127.0.0.1", 0), clock, tls)
    threading.Thread(target=clock.announce, daemon=True).start()
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
