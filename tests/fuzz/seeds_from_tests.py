#!/usr/bin/env python3
"""Copies the text seeds of the fuzz targets out of the unit tests' own cases.

Every C++ string literal ("..." or R"(...)") of the named test files that looks like the
target's input becomes one seed file in tests/fuzz/corpus/<target>/. Run it again after the
tests change; seeds from make_seeds.cpp (age, vault) are not touched.

    python3 tests/fuzz/seeds_from_tests.py
"""
import base64
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
UNIT = ROOT / "tests" / "unit"

LITERAL = re.compile(r'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"', re.S)


def unescape(text: str) -> bytes:
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "0": 0, '"': 34, "\\": 92, "'": 39, "a": 7, "b": 8, "f": 12, "v": 11}
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            m = re.match(r"[0-9a-fA-F]+", text[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        else:
            out.append(simple.get(nxt, ord(nxt)))
            i += 2
    return bytes(out)


def literals(*names: str) -> list[bytes]:
    found = []
    for name in names:
        source = (UNIT / name).read_text(encoding="utf-8", errors="surrogateescape")
        source = re.sub(r"^\s*#include.*$", "", source, flags=re.M)
        for m in LITERAL.finditer(source):
            if m.group(1) is not None:
                found.append(m.group(1).encode("utf-8", "surrogateescape"))
            else:
                found.append(unescape(m.group(2)))
    return found


def write(target: str, seeds) -> None:
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("test-*"):
        old.unlink()
    for seed in dict.fromkeys(seeds):  # keeps order, drops repeats
        name = "test-" + hashlib.sha1(seed).hexdigest()[:12]
        (folder / name).write_bytes(seed)
    print(f"{target}: {len(list(folder.iterdir()))} seeds")


def main() -> None:
    write("manifest", [s for s in literals("apps_manifest_test.cpp", "apps_status_test.cpp", "apps_install_test.cpp")
                       if s.lstrip().startswith((b"{", b"[", b'"'))])
    write("self_update", [s for s in literals("update_checker_test.cpp")
                          if s.lstrip().startswith(b"{") or re.search(rb"\d{4}-\d\d-\d\d", s)])
    write("descriptor", [s for s in literals("apps_catalogue_test.cpp", "apps_status_test.cpp") if b"<" in s])
    # The first two bytes choose the current year for two-digit years: 2025 here.
    year = bytes([2025 - 1970, 0])
    write("http_date", [year + s for s in literals("connection_monitor_test.cpp")
                        if re.search(rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun)", s) and len(s) < 80])
    # The first eight bytes choose the time it is read at: 2025-05-01 09:30:00 UTC, as in the tests.
    now = (1746091800).to_bytes(8, "little")
    write("retry_after", [now + s for s in literals("server_manners_test.cpp", "update_checker_test.cpp")
                          if len(s) < 64 and (s.isdigit() or s[:1] in b"+- " or b"GMT" in s or b", " in s)])
    versions = [s for s in literals("semver_test.cpp", "apps_status_test.cpp")
                if re.fullmatch(rb"[0-9A-Za-z.+\-]{1,40}", s) and s[:1].isdigit()]
    write("semver", versions + [a + b"\n" + b for a, b in zip(versions, versions[1:])])
    write("file_name", [s for s in literals("apps_install_test.cpp") if 0 < len(s) < 300 and b"\n" not in s])
    write("page_request", [s for s in literals("page_request_test.cpp") if s.lstrip().startswith((b"{", b"["))])
    write("instance_message", [s for s in literals("instance_message_test.cpp") if s.lstrip().startswith((b"{", b"["))])
    # Arguments are separated by NUL bytes.
    links = [s for s in literals("bridge_policy_test.cpp") if re.match(rb"[A-Za-z][A-Za-z0-9+.\-]*:", s) and len(s) < 200]
    write("deep_link", links + [a + b"\0" + b for a, b in zip(links, links[1:])])
    write("mountinfo", [s for s in literals("disk_monitor_test.cpp") if b" - " in s])
    write("ui_language", [s for s in literals("ui_language_test.cpp") if len(s) < 300])
    # The master-key text table builds its texts from one key; the same shapes, written out.
    key = base64.b64encode(bytes((i * 37 + 5) % 256 for i in range(32))).rstrip(b"=")
    write("master_key", [key, b"  " + key + b"  ", key + b"\n", b"\t" + key + b"\r\n", b"\xc2\xa0" + key + b"\xe3\x80\x80",
                         key + b"=", key[:42], key[:20] + b" " + key[20:], b"\xff" + key,
                         base64.b64encode(bytes(33)).rstrip(b"=")])


if __name__ == "__main__":
    main()
