#!/usr/bin/env python3
"""A local distribution server for trying Quorvel out: HTTPS on 127.0.0.1 with a private test CA.

Usage:
    tools/dist_server.py DIR [--port N] [--label-pos L] [--label-office L] [--prepare-only]

Prepares DIR and then serves it until interrupted (with --prepare-only, prepares it and ends):
    ca.pem                   the server's test CA (made on first use)
    code/                    a test CA for code signing and its publisher certificate
    sample-installer.exe     a tiny Windows program signed by that publisher (osslsigncode)
    trusted-cas.pem          both CAs in one file: point Quorvel's tls_extra_ca_file at it
    routes.json              what is served (see tests/support/https_server.py for its format)
    requests.log             every request seen, one line each
    site/                    static files, each served on its path below site/ (for example a
                             release that tools/publish_release.py wrote to site/Quorvel)

Served paths:
    /ZELBOPOS/.latest.json, /ZELBOOffice/.latest.json   release manifests (labels from the options)
    /setup/ZELBOPOS-Setup.exe, /setup/ZELBOOffice-Setup.exe   the signed sample installer
    /Quorvel/.updates/latest.json                        site/Quorvel/.updates/latest.json when
                                                         a release is published there, else 204:
                                                         no newer release of Quorvel
    /<path> for every file under site/                   that file, with the cache headers of
                                                         docs/releasing.md
    the delivered probe's path (/cdn-cgi/trace)          200 with a Date header and a small text,
                                                         as the real probe answers
                                                         (tests/support/probe_answers.json)

Edit DIR/routes.json while it runs to try other answers (status codes, redirects, a Date header,
slow or hanging answers): the server reads it for every request; files added under site/ are
served from the next start (or --prepare-only) on. It prints "port N" once it listens. Needs
python3, openssl and osslsigncode.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "support", "https_server.py")
sys.path.insert(0, os.path.dirname(SERVER))
from https_server import make_ca, shipped_probe  # noqa: E402


def tiny_pe():
    """A 1 KiB 64-bit Windows GUI program whose code returns at once."""
    b = bytearray(0x400)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b[0x40:0x44] = b"PE\0\0"
    coff = 0x44
    struct.pack_into("<HH", b, coff, 0x8664, 1)
    struct.pack_into("<HH", b, coff + 16, 240, 0x0022)
    opt = coff + 20
    struct.pack_into("<HBB", b, opt, 0x20B, 14, 0)
    struct.pack_into("<I", b, opt + 4, 0x200)
    struct.pack_into("<II", b, opt + 16, 0x1000, 0x1000)
    struct.pack_into("<Q", b, opt + 24, 0x140000000)
    struct.pack_into("<II", b, opt + 32, 0x1000, 0x200)
    struct.pack_into("<H", b, opt + 40, 6)
    struct.pack_into("<H", b, opt + 48, 6)
    struct.pack_into("<II", b, opt + 56, 0x2000, 0x200)
    struct.pack_into("<HH", b, opt + 68, 2, 0x8160)
    struct.pack_into("<QQQQ", b, opt + 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", b, opt + 108, 16)
    sec = opt + 240
    b[sec:sec + 5] = b".text"
    struct.pack_into("<IIII", b, sec + 8, 0x10, 0x1000, 0x200, 0x200)
    struct.pack_into("<I", b, sec + 36, 0x60000020)
    b[0x200:0x203] = bytes([0x31, 0xC0, 0xC3])
    return bytes(b)


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_signed_installer(state):
    code = os.path.join(state, "code")
    installer = os.path.join(state, "sample-installer.exe")
    if os.path.exists(installer):
        return installer, os.path.join(code, "ca.pem")
    os.makedirs(code, exist_ok=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-subj", "/CN=Quorvel Demo Code CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", "ca.key", "-out", "ca.pem", cwd=code)
    with open(os.path.join(code, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Quorvel Demo Publisher",
        "-keyout", "signer.key", "-out", "signer.csr", cwd=code)
    run("openssl", "x509", "-req", "-days", "30", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-extfile", "signer.ext", "-out", "signer.pem", cwd=code)
    with open(os.path.join(code, "unsigned.exe"), "wb") as f:
        f.write(tiny_pe())
    run("osslsigncode", "sign", "-h", "sha256", "-certs", "signer.pem", "-key", "signer.key",
        "-in", "unsigned.exe", "-out", installer, cwd=code)
    return installer, os.path.join(code, "ca.pem")


def manifest(port, label, number, name):
    return json.dumps({
        "versionNumber": number,
        "versionLabel": label,
        "platforms": {"windows": {"url": f"https://127.0.0.1:{port}/setup/{name}-Setup.exe"}},
    })


def site_routes(state):
    """A route per file under state/site: what a static host of the published folders serves."""
    site = os.path.join(state, "site")
    routes = {}
    for folder, _, names in os.walk(site):
        for name in names:
            if name.endswith(".partial"):
                continue
            file = os.path.join(folder, name)
            parts = os.path.relpath(file, site).split(os.sep)
            # The address the publishing tool wrote into the manifest, byte for byte.
            path = "/" + "/".join(urllib.parse.quote(part) for part in parts)
            if name.endswith(".json"):
                headers = [["Content-Type", "application/json"], ["Cache-Control", "no-cache"]]
            else:
                headers = [["Content-Type", "application/octet-stream"],
                           ["Cache-Control", "public, max-age=31536000, immutable"]]
            routes[path] = {"body_file": file, "headers": headers}
    return routes


def prepare(state, args):
    """Everything the server serves and the client trusts, in DIR; safe to run again."""
    os.makedirs(state, exist_ok=True)
    installer, code_ca = make_signed_installer(state)
    make_ca(state)
    probe_path, probe_answer = shipped_probe()
    routes = {
        "/ZELBOPOS/.latest.json": {"body": manifest(args.port, args.label_pos, "1.4.2", "ZELBOPOS")},
        "/ZELBOOffice/.latest.json": {"body": manifest(args.port, args.label_office, "2.0.1", "ZELBOOffice")},
        "/setup/ZELBOPOS-Setup.exe": {"body_file": installer},
        "/setup/ZELBOOffice-Setup.exe": {"body_file": installer},
        "/Quorvel/.updates/latest.json": {"status": 204},
        probe_path: probe_answer,
    }
    routes.update(site_routes(state))
    write_replacing(os.path.join(state, "routes.json"), json.dumps(routes, indent=2))
    with open(os.path.join(state, "ca.pem")) as a, open(code_ca) as b:
        combined = a.read() + b.read()
    write_replacing(os.path.join(state, "trusted-cas.pem"), combined)


def write_replacing(path, text):
    # The server reads routes.json for every request: it must never see half a file.
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir")
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--label-pos", default="5121")
    parser.add_argument("--label-office", default="702")
    parser.add_argument("--prepare-only", action="store_true", help="prepare DIR and end without serving")
    args = parser.parse_args()

    state = os.path.abspath(args.dir)
    prepare(state, args)
    if args.prepare_only:
        return 0
    # The server takes this process's place, so that whoever started it stops it with its pid; a
    # child of ours would outlive a kill and keep the port.
    sys.stdout.flush()
    os.execv(sys.executable, [sys.executable, SERVER, state, "--port", str(args.port)])


if __name__ == "__main__":
    sys.exit(main())
