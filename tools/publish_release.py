#!/usr/bin/env python3
"""Publishes a Quorvel release: signs its packages with minisign and writes the self-update
manifest the program reads, as a folder ready to copy to static hosting.

Usage:
    tools/publish_release.py RELEASE_DIR --version 1.4.0 --notes-file NOTES.txt \\
        --secret-key ~/.minisign/quorvel.key --base-url https://dist.zelbo-pos.com/Quorvel \\
        --out site/Quorvel [--public-key quorvel.pub | --config config/defaults.json]

RELEASE_DIR holds the program's packages, one of each:
    *.exe   the NSIS installer, for "windows-x86_64"
    *.deb   the Debian package, for "linux-x86_64"

Writes, under --out (which stands for --base-url on the host):
    releases/<version>/<package>           each package, copied
    releases/<version>/<package>.minisig   its minisign signature (pre-hashed, minisign's default)
    .updates/latest.json                   the manifest: {"version", "notes", "pub_date",
                                           "platforms": {target: {"url", "signature"}}}, each
                                           "signature" the base64 of the .minisig file

The manifest is written last, so a folder cut short never announces a package it lacks. A
release folder already under --out is never overwritten with other bytes: a published file is
cached by shops and proxies, and a new build needs a new version. With --public-key (a minisign
public key file) or --config (a configuration whose "updater_pubkey" the program ships), every
signature is checked with `minisign -V` against that key before the manifest is written, so a
release signed with the wrong key never reaches the shops. docs/releasing.md has the whole
procedure and the key rotation. Needs Debian's minisign.
"""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from datetime import datetime, timezone

TARGETS = {".exe": "windows-x86_64", ".deb": "linux-x86_64"}
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")


class Refused(Exception):
    pass


def find_packages(release_dir):
    """{target: path} with exactly one package per target."""
    found = {}
    for name in sorted(os.listdir(release_dir)):
        path = os.path.join(release_dir, name)
        target = TARGETS.get(os.path.splitext(name)[1].lower())
        if target is None or not os.path.isfile(path):
            continue
        if target in found:
            raise Refused(f"two packages for {target} in {release_dir}: {os.path.basename(found[target])} and {name}")
        found[target] = path
    missing = [t for t in TARGETS.values() if t not in found]
    if missing:
        raise Refused(f"no package for {', '.join(missing)} in {release_dir} (a .exe installer and a .deb)")
    return found


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def place_package(source, folder):
    destination = os.path.join(folder, os.path.basename(source))
    if os.path.exists(destination):
        if not same_bytes(source, destination):
            raise Refused(f"{destination} is already published with other bytes; publish a new version instead")
        return destination
    partial = destination + ".partial"
    shutil.copyfile(source, partial)
    os.replace(partial, destination)
    return destination


def minisign(args, minisign_bin, quiet=True):
    """Runs minisign; quiet=False leaves it the terminal, where it asks for the key's password."""
    output = subprocess.PIPE if quiet else None
    result = subprocess.run([minisign_bin] + args, stdout=output, stderr=subprocess.STDOUT if quiet else None,
                            text=True)
    if result.returncode != 0:
        said = (result.stdout or "").strip()
        raise Refused(f"minisign {args[0]} failed (exit {result.returncode})" + (f": {said}" if said else ""))


def sign(package, secret_key, version, target, minisign_bin):
    signature = package + ".minisig"
    # The trusted comment is signed too; the program reports it with a good signature.
    comment = f"timestamp:{int(time.time())}\tfile:{os.path.basename(package)}\tquorvel:{version}\ttarget:{target}"
    minisign(["-S", "-s", secret_key, "-m", package, "-x", signature, "-t", comment], minisign_bin, quiet=False)
    return signature


def public_key_file(args, scratch):
    """The key the signatures must verify with, as a file minisign reads; None when not asked."""
    if args.public_key:
        return args.public_key
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            encoded = json.load(f).get("updater_pubkey")
        if not isinstance(encoded, str):
            raise Refused(f"{args.config} has no \"updater_pubkey\" text")
        path = os.path.join(scratch, "trusted.pub")
        with open(path, "wb") as f:
            f.write(base64.b64decode(encoded, validate=True))
        return path
    return None


def write_atomically(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, path)


def rollout(args, pub_date):
    """The manifest's "rollout" (docs/releasing.md): checked here, since the program refuses a
    manifest whose rollout it cannot read, and every shop would then see no release at all."""
    if not 0 <= args.rollout <= 1:
        raise Refused(f"the rollout fraction {args.rollout} is not from 0 to 1")
    start = args.rollout_start or pub_date
    if not RFC3339.match(start):
        raise Refused(f"the rollout start {start!r} is not an RFC 3339 date and time")
    staged = {"fraction": args.rollout, "start": start}
    if args.rollout_hours is not None:
        if not 0 < args.rollout_hours <= 8760:
            raise Refused(f"the rollout's hours {args.rollout_hours} are not more than 0 and at most 8760")
        staged["duration_hours"] = args.rollout_hours
    return staged


def publish(args):
    if not SEMVER.match(args.version):
        raise Refused(f"the version {args.version!r} is not a semantic version")
    base = urllib.parse.urlsplit(args.base_url)
    if base.scheme != "https" or not base.netloc or base.query or base.fragment:
        raise Refused(f"the base URL {args.base_url!r} is not an https:// address (the program fetches nothing else)")
    pub_date = args.pub_date or datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if not RFC3339.match(pub_date):
        raise Refused(f"the publication date {pub_date!r} is not an RFC 3339 date and time")
    notes = args.notes
    if args.notes_file:
        with open(args.notes_file, encoding="utf-8") as f:
            notes = f.read().strip()

    packages = find_packages(args.release_dir)
    release_folder = os.path.join(args.out, "releases", args.version)
    os.makedirs(release_folder, exist_ok=True)
    platforms = {}
    with tempfile.TemporaryDirectory() as scratch:
        trusted = public_key_file(args, scratch)
        for target, source in sorted(packages.items()):
            package = place_package(source, release_folder)
            signature = sign(package, args.secret_key, args.version, target, args.minisign)
            if trusted:
                minisign(["-V", "-q", "-p", trusted, "-m", package, "-x", signature], args.minisign)
            with open(signature, "rb") as f:
                signature_field = base64.b64encode(f.read()).decode("ascii")
            path = "/".join(urllib.parse.quote(part) for part in
                            ("releases", args.version, os.path.basename(package)))
            platforms[target] = {"url": args.base_url.rstrip("/") + "/" + path, "signature": signature_field}

    manifest = {"version": args.version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
    if args.rollout is not None:
        manifest["rollout"] = rollout(args, pub_date)
    write_atomically(os.path.join(args.out, ".updates", "latest.json"), json.dumps(manifest, indent=2) + "\n")
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("release_dir")
    parser.add_argument("--version", required=True)
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", default="")
    notes.add_argument("--notes-file")
    parser.add_argument("--secret-key", required=True, help="the minisign secret key file")
    parser.add_argument("--base-url", required=True, help="where --out will be served, https://")
    parser.add_argument("--out", required=True, help="the folder to copy to the host")
    parser.add_argument("--pub-date", help="RFC 3339; now in UTC when not given")
    trusted = parser.add_mutually_exclusive_group()
    trusted.add_argument("--public-key", help="a minisign public key file every signature must verify with")
    trusted.add_argument("--config", help="a configuration JSON whose updater_pubkey every signature must verify with")
    parser.add_argument("--minisign", default="minisign", help="the minisign program")
    parser.add_argument("--rollout", type=float, help="offer the release to this fraction of installations (0 to 1)")
    parser.add_argument("--rollout-start", help="RFC 3339; from when the rollout offers it (the publication date)")
    parser.add_argument("--rollout-hours", type=float, help="grow the fraction to 1 over this many hours")
    args = parser.parse_args()
    try:
        manifest = publish(args)
    except (Refused, OSError, ValueError) as e:
        print(f"publish_release: {e}", file=sys.stderr)
        return 1
    for target, entry in sorted(manifest["platforms"].items()):
        print(f"{target}: {entry['url']}")
    print(f"manifest: {os.path.join(args.out, '.updates', 'latest.json')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
