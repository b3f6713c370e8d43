#!/usr/bin/env python3
"""A scriptable HTTPS server on 127.0.0.1 for tests and demos, with a test CA made on first use.

Usage:
    https_server.py STATE_DIR [--port N] [--plain] [--cert-name NAME]

STATE_DIR holds everything:
    ca.pem, ca.key          the test CA (made with the openssl tool when missing); trust ca.pem
                            through the configuration's tls_extra_ca_file
    server.pem, server.key  the server's certificate for 127.0.0.1, ::1 and localhost; with
                            --cert-name for the DNS name NAME alone, so that a client asking for
                            127.0.0.1 meets a certificate of its CA made out to another name
    routes.json             what to answer, read again for every request (replace it atomically,
                            for example by writing a temporary file and renaming it)
    requests.log            one line per request: "GET /path?query"

When it listens, the server prints "port N" on standard output and flushes it; it runs until it
is killed. --plain serves HTTP instead of HTTPS.

routes.json maps a path (with or without its query) to a route; "*" answers every other path,
and a path without a route gets 404. A route is an object with these optional keys:
    status           status code (200)
    headers          [[name, value], ...] sent in this order; values may hold bytes 0x80-0xFF
                     as the characters U+0080-U+00FF
    date_offset_s    send a Date header with the server's clock moved by this many seconds
    body             text of the body (UTF-8)
    body_file        path of a file sent as the body
    body_size        a generated body of this many bytes
    delay_ms         wait this long before answering
    wait_for_file    answer only once this file exists (the test says when)
    hang             accept the request and never answer
    hang_after_head  send the status and headers, then never send the body
    trickle_ms       send the body one byte at a time, this many milliseconds apart
    no_content_length  leave out Content-Length and end the body by closing the connection
    echo_headers     the body is the request's header lines, as received
    etag             send this ETag and answer If-None-Match with 304 when it matches
    last_modified    send this Last-Modified and answer If-Modified-Since with 304 when equal
    ranges           honour Range (one range, "bytes=N-" or "bytes=N-M") and If-Range as a real
                     server does: 206 with Content-Range, 416 beyond the end, the whole body
                     when If-Range does not match the ETag (strong comparison) or Last-Modified
    cut_after        send this many bytes of the body, then reset the connection
    rate_bps         send the body at about this many bytes per second
Nothing is sent that a route does not ask for: no Date and no Server header by default.

transfers.log gets one JSON line per answer, written when the answer ends (so not always in the
order of the requests; "seq" numbers the requests as they came): path, status, the request's
Range, If-Range, If-None-Match and If-Modified-Since, "sent", the body bytes actually written, and
"peer_port", the client's port: answers with the same one came over the same connection.

probe_answers.json beside this script records, per URL, how real connectivity-probe endpoints
answer, as routes of this server; shipped_probe() gives the path of the probe delivered with the
program (config/defaults.json) and the answer its host gives, for tests and demos that play it.
"""

import email.utils
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

STOP = threading.Event()
HERE = os.path.dirname(os.path.abspath(__file__))


def shipped_probe():
    """(path, route): the delivered probe URL's path and query, and how its real host answers."""
    with open(os.path.join(HERE, "..", "..", "config", "defaults.json"), encoding="utf-8") as f:
        url = json.load(f)["probe_url"]
    with open(os.path.join(HERE, "probe_answers.json"), encoding="utf-8") as f:
        answers = json.load(f)
    if url not in answers:
        raise KeyError(f"{os.path.join(HERE, 'probe_answers.json')} does not say how {url} answers")
    parts = urllib.parse.urlsplit(url)
    return (parts.path or "/") + (f"?{parts.query}" if parts.query else ""), answers[url]


def make_ca(state_dir, cert_name=None):
    ca_key = os.path.join(state_dir, "ca.key")
    ca_pem = os.path.join(state_dir, "ca.pem")
    if os.path.exists(ca_pem) and os.path.exists(os.path.join(state_dir, "server.pem")):
        return
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "30",
        "-subj", "/CN=Quorvel Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(state_dir, "server.csr")
    run("req", *curve, "-keyout", os.path.join(state_dir, "server.key"), "-out", csr, "-subj", "/CN=localhost")
    ext = os.path.join(state_dir, "server.ext")
    with open(ext, "w") as f:
        names = f"DNS:{cert_name}" if cert_name else "IP:127.0.0.1,IP:::1,DNS:localhost"
        f.write(f"subjectAltName={names}\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", os.path.join(state_dir, "server.pem"), "-days", "30", "-extfile", ext)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def route(self):
        try:
            with open(os.path.join(self.server.state_dir, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        path_only = self.path.split("?", 1)[0]
        for key in (self.path, path_only, "*"):
            if key in routes:
                return routes[key]
        return {"status": 404, "body": "not found"}

    def record(self):
        with self.server.log_lock:
            self.server.requests_seen += 1
            self.seq = self.server.requests_seen
            with open(os.path.join(self.server.state_dir, "requests.log"), "a", encoding="utf-8") as f:
                f.write(f"{self.command} {self.path}\n")

    def transfer(self, status, sent):
        entry = {"seq": self.seq, "path": self.path, "status": status, "sent": sent,
                 "peer_port": self.client_address[1]}
        for name in ("Range", "If-Range", "If-None-Match", "If-Modified-Since"):
            entry[name] = self.headers.get(name)
        with self.server.log_lock:
            with open(os.path.join(self.server.state_dir, "transfers.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def conditional(self, route):
        """304 when the request's validator matches the route's (If-None-Match first)."""
        etag, modified = route.get("etag"), route.get("last_modified")
        none_match = self.headers.get("If-None-Match")
        if none_match is not None:
            tags = [t.strip() for t in none_match.split(",")]
            weak = lambda t: t[2:] if t.startswith("W/") else t
            return etag is not None and ("*" in tags or weak(etag) in [weak(t) for t in tags])
        since = self.headers.get("If-Modified-Since")
        return since is not None and modified is not None and since == modified

    def byte_range(self, route, size):
        """(start, end) of the part to send, None for the whole body, or "416"."""
        wanted = self.headers.get("Range")
        if not route.get("ranges") or not wanted or not wanted.startswith("bytes="):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None:
            etag = route.get("etag")
            strong = etag is not None and not etag.startswith("W/") and if_range == etag
            if not strong and if_range != route.get("last_modified"):
                return None
        spec = wanted[len("bytes="):]
        if "," in spec or "-" not in spec:
            return None
        first, last = spec.split("-", 1)
        try:
            start = int(first)
            end = int(last) if last else size - 1
        except ValueError:
            return None
        if start >= size:
            return "416"
        return (start, min(end, size - 1))

    def whole_body(self, route):
        """The body as (size, read(start, count)); generated bodies are never held whole."""
        if route.get("echo_headers"):
            data = str(self.headers).encode("latin-1")
        elif route.get("body_file"):
            path = route["body_file"]

            def read_file(start, count):
                with open(path, "rb") as f:
                    f.seek(start)
                    return f.read(count)
            return os.path.getsize(path), read_file
        elif "body_size" in route:
            pattern = bytes(range(256)) * 257

            def generated(start, count):
                count = min(count, 1 << 16)
                offset = start % 256
                return pattern[offset:offset + count]
            return int(route["body_size"]), generated
        else:
            data = route.get("body", "").encode("utf-8")
        return len(data), lambda start, count: data[start:start + count]

    def do_GET(self):
        self.record()
        route = self.route()
        if route.get("hang"):
            STOP.wait()
            return
        if route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000.0)
        while route.get("wait_for_file") and not os.path.exists(route["wait_for_file"]) and not STOP.is_set():
            STOP.wait(0.05)
        status = int(route.get("status", 200))
        full_size, read = self.whole_body(route)
        first, size = 0, full_size
        extra = []
        if route.get("etag"):
            extra.append(("ETag", route["etag"]))
        if route.get("last_modified"):
            extra.append(("Last-Modified", route["last_modified"]))
        if route.get("ranges"):
            extra.append(("Accept-Ranges", "bytes"))
        if 200 <= status < 300 and self.conditional(route):
            status, size = 304, 0
        elif status == 200:
            part = self.byte_range(route, full_size)
            if part == "416":
                status, size = 416, 0
                extra.append(("Content-Range", f"bytes */{full_size}"))
            elif part is not None:
                status = 206
                extra.append(("Content-Range", f"bytes {part[0]}-{part[1]}/{full_size}"))
                first, size = part[0], part[1] + 1 - part[0]
        self.send_response_only(status)
        if "date_offset_s" in route:
            self.send_header("Date", email.utils.formatdate(time.time() + route["date_offset_s"], usegmt=True))
        for name, value in route.get("headers", []) + extra:
            self.send_header(name, value)
        bodyless = status < 200 or status in (204, 304)
        if route.get("no_content_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif not bodyless:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        if route.get("hang_after_head"):
            self.transfer(status, 0)
            STOP.wait()
            return
        if bodyless:
            self.transfer(status, 0)
            return
        sent = 0
        try:
            if route.get("trickle_ms"):
                pause = route["trickle_ms"] / 1000.0
                for i in range(size):
                    if STOP.wait(pause):
                        return
                    self.wfile.write(read(first + i, 1) or bytes([i % 256]))
                    self.wfile.flush()
                    sent += 1
                return
            cut = route.get("cut_after")
            rate = route.get("rate_bps")
            # Pieces of a tenth of a second at the given rate, else 64 KiB.
            piece = max(1, int(rate) // 10) if rate else 1 << 16
            limit = size if cut is None else min(size, int(cut))
            while sent < limit:
                chunk = read(first + sent, min(limit - sent, piece))
                if not chunk:
                    break
                self.wfile.write(chunk)
                self.wfile.flush()
                sent += len(chunk)
                if rate and STOP.wait(len(chunk) / float(rate)):
                    return
            if cut is not None and sent < size:
                # A reset, as a dropped line or a crashed server gives: no orderly end.
                self.close_connection = True
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
        except (OSError, ssl.SSLError):
            pass
        finally:
            self.transfer(status, sent)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state_dir, tls):
        self.state_dir = state_dir
        self.log_lock = threading.Lock()
        self.requests_seen = 0
        self.tls = tls
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake happens here, on the connection's own thread, so that a client that
        # never finishes it cannot hold up the others.
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            conn = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(conn, client_address)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    state_dir = args[0]
    port = 0
    plain = "--plain" in args
    if "--port" in args:
        port = int(args[args.index("--port") + 1])
    cert_name = args[args.index("--cert-name") + 1] if "--cert-name" in args else None
    os.makedirs(state_dir, exist_ok=True)
    tls = None
    if not plain:
        make_ca(state_dir, cert_name)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(state_dir, "server.pem"), os.path.join(state_dir, "server.key"))
    server = Server(("127.0.0.1", port), state_dir, tls)
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
