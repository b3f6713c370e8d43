#!/usr/bin/env python3
"""Writes quorvel.ico from the program's SVG icon: one PNG image per size, each rendered by
rsvg-convert (Debian package librsvg2-bin), packed with the standard library only.

    res/windows/make_icon.py [SVG] [OUT.ico]

Defaults: ui/src/assets/quorvel-icon.svg and res/windows/quorvel.ico. The .ico is kept in the
repository, so a Windows build needs neither this script nor rsvg-convert; run it again when
the SVG changes. PNG images inside .ico files are read by Windows Vista and later.
"""
import os
import struct
import subprocess
import sys

SIZES = (16, 24, 32, 48, 64, 256)
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def render(svg, size):
    png = subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png", svg],
                         check=True, capture_output=True).stdout
    if png[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", png[16:24]) != (size, size):
        raise SystemExit(f"rsvg-convert did not give a {size} x {size} PNG")
    return png


def ico(images):
    # ICONDIR, then one 16-byte ICONDIRENTRY per image (a width or height of 256 is written as
    # 0), then the images in the same order.
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        data += png
    return head + entries + data


def main():
    svg = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "ui", "src", "assets", "quorvel-icon.svg")
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "quorvel.ico")
    with open(out, "wb") as f:
        f.write(ico([(size, render(svg, size)) for size in SIZES]))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
