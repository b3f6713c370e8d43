#!/usr/bin/env python3
"""Each layer of the backend sees its own headers and those of the layers below it, and no
others: an #include in the wrong direction must fail to compile. For every row of the table in
tests/CMakeLists.txt the probe object (one line: #include "<header>", compiled with the include
directories of <layer>) is built, and the row passes when the build succeeds for an allowed
header and fails with the compiler's "file not found" for that very header otherwise.

usage: check_layers.py --build-dir DIR ROW...   (ROW is probe-target=header=allowed|refused)
"""
import argparse
import subprocess
import sys


def build(build_dir, target):
    run = subprocess.run(["cmake", "--build", build_dir, "--target", target],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return run.returncode, run.stdout


def check(build_dir, row):
    target, header, verdict = row.split("=")
    code, output = build(build_dir, target)
    if verdict == "allowed":
        if code == 0:
            return None
        return f"{target}: including {header} should compile, but:\n{output}"
    if code == 0:
        return f"{target}: including {header} compiled, but that is the wrong direction"
    missing = [line for line in output.splitlines()
               if header in line and ("No such file" in line or "file not found" in line)]
    if not missing:
        return f"{target}: the build failed, but not because {header} was out of sight:\n{output}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("rows", nargs="+")
    args = parser.parse_args()
    failures = [f for f in (check(args.build_dir, row) for row in args.rows) if f]
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{len(args.rows)} include directions as the layers say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
