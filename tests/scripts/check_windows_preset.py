#!/usr/bin/env python3
"""Checks that the `windows` configure preset of CMakePresets.json builds what users get: the
test switches (the configuration override and the DevTools endpoint) off, and neither the tests
nor the benchmarks, whose CMake needs Linux pieces. The preset is only ever configured on a
Windows runner, so nothing else here would notice a switch turned on.

Each setting counts as CMake reads it: the preset's own value, else the nearest value among the
presets it inherits (in the order listed, depth first), else the option's default in
CMakeLists.txt, which is ON for all three.

Usage: check_windows_preset.py [--presets FILE]
       check_windows_preset.py --self-test   each way of turning a switch on, found
"""
import argparse
import copy
import json
import pathlib
import sys

PRESET = "windows"
MUST_BE_OFF = ("QUORVEL_TEST_SWITCHES", "QUORVEL_BUILD_TESTS", "QUORVEL_BUILD_BENCH")
# CMake's false constants (if(<constant>)); anything else, an empty default included, is on.
FALSE_WORDS = {"0", "OFF", "NO", "FALSE", "N", "IGNORE", "NOTFOUND"}


def cmake_false(value):
    if isinstance(value, bool):
        return not value
    if isinstance(value, dict):
        value = value.get("value", "")
    text = str(value).strip().upper()
    return text in FALSE_WORDS or text.endswith("-NOTFOUND")


def cache_value(presets, name, key, seen=()):
    """The value CMake would use for key in preset name, or None when no preset sets it."""
    if name in seen:
        raise ValueError(f"preset {name!r} inherits itself")
    preset = presets.get(name)
    if preset is None:
        raise ValueError(f"no configure preset {name!r}")
    own = preset.get("cacheVariables", {})
    if key in own:
        return own[key]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = cache_value(presets, parent, key, seen + (name,))
        if value is not None:
            return value
    return None


def faults(data):
    presets = {p["name"]: p for p in data.get("configurePresets", [])}
    if PRESET not in presets:
        return [f"no configure preset {PRESET!r}"]
    out = []
    for key in MUST_BE_OFF:
        try:
            value = cache_value(presets, PRESET, key)
        except ValueError as e:
            return [str(e)]
        if value is None:
            out.append(f"{PRESET}: {key} is not set, so its default (ON) applies")
        elif not cmake_false(value):
            out.append(f"{PRESET}: {key} is {json.dumps(value)}, must be OFF")
    return out


def self_test(real):
    """Every row turns a switch on in a copy of the real presets; each must be reported, and the
    real presets must pass."""
    def windows(d):
        return next(p for p in d["configurePresets"] if p["name"] == PRESET)

    def set_own(key, value):
        return lambda d: windows(d)["cacheVariables"].__setitem__(key, value)

    def drop_own(key):
        return lambda d: windows(d)["cacheVariables"].pop(key)

    def inherited_on(key):
        # Moved to a preset the windows preset inherits from, and turned on there.
        def change(d):
            windows(d)["cacheVariables"].pop(key)
            d["configurePresets"].append({"name": "switches-on", "hidden": True, "cacheVariables": {key: "ON"}})
            inherits = windows(d).get("inherits", [])
            windows(d)["inherits"] = ["switches-on"] + ([inherits] if isinstance(inherits, str) else inherits)
        return change

    rows = []
    for key in MUST_BE_OFF:
        rows += [
            (f"{key} ON", set_own(key, "ON"), key),
            (f"{key} true (any case)", set_own(key, "True"), key),
            (f"{key} 1", set_own(key, "1"), key),
            (f"{key} as a typed value ON", set_own(key, {"type": "BOOL", "value": "ON"}), key),
            (f"{key} left out (the option's default is ON)", drop_own(key), key),
            (f"{key} ON through an inherited preset", inherited_on(key), key),
        ]
    rows.append(("no windows preset", lambda d: windows(d).__setitem__("name", "win"), "no configure preset"))
    failed = 0
    base_faults = faults(real)
    if base_faults:
        print("FAIL: the real presets are reported: " + "; ".join(base_faults))
        failed += 1
    for why, change, expected in rows:
        data = copy.deepcopy(real)
        change(data)
        found = faults(data)
        if any(expected in f for f in found):
            print(f"ok: {why}: {'; '.join(found)}")
        else:
            print(f"FAIL: {why}: not reported ({found})")
            failed += 1
    for why, value in (("OFF", "OFF"), ("off", "off"), ("0", "0"), ("FALSE", "FALSE"), ("typed OFF", {"value": "OFF"})):
        data = copy.deepcopy(real)
        windows(data)["cacheVariables"]["QUORVEL_TEST_SWITCHES"] = value
        if faults(data):
            print(f"FAIL: {why} is reported although CMake reads it as off")
            failed += 1
        else:
            print(f"ok: {why} counts as off")
    return 1 if failed else 0


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser()
    parser.add_argument("--presets", type=pathlib.Path, default=root / "CMakePresets.json")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    data = json.loads(args.presets.read_text(encoding="utf-8"))
    if args.self_test:
        return self_test(data)
    found = faults(data)
    for f in found:
        print(f"FAIL: {f}")
    if not found:
        print(f"ok: the {PRESET} preset has {', '.join(MUST_BE_OFF)} off")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
