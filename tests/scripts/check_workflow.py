#!/usr/bin/env python3
"""Checks a GitHub Actions workflow against the repository it builds, since the workflow itself
runs only on GitHub's runners:

  - it parses as YAML, has jobs, and every job has steps that run something or use an action;
  - every action is pinned to a version (owner/name@ref);
  - every CMake preset it names exists in CMakePresets.json with the right kind
    (cmake --preset: configure; cmake --build --preset: build; ctest --preset: test);
  - every "cmake --build DIR" / "cmake --install DIR" folder is the binary folder of a
    configure preset;
  - every script it runs (.sh .py .ps1 .bat .cmd .mjs) and every repository path it names
    (working-directory, hashFiles(...), cache-dependency-path, words starting with a top-level
    folder or file of the repository) exists.

Usage: check_workflow.py [--root DIR] WORKFLOW...
       check_workflow.py --self-test      runs the checks over tests/scripts/workflow_fixtures/bad.yml
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

import yaml

SCRIPT_SUFFIXES = (".sh", ".py", ".ps1", ".bat", ".cmd", ".mjs")


def words(text):
    return re.findall(r"[^\s'\"`;|&()<>]+", text)


def norm(word):
    return word.replace("\\", "/").rstrip("/")


def presets(root):
    data = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))
    kinds = {}
    for kind in ("configurePresets", "buildPresets", "testPresets"):
        kinds[kind] = {p["name"]: p for p in data.get(kind, [])}
    return kinds


def binary_dirs(kinds):
    dirs = {}
    configure = kinds["configurePresets"]
    for name, preset in configure.items():
        found, seen = None, preset
        while seen is not None and found is None:
            found = seen.get("binaryDir")
            parent = seen.get("inherits")
            seen = configure.get(parent[0] if isinstance(parent, list) else parent) if parent else None
        if found:
            dirs[norm(found.replace("${sourceDir}/", "").replace("${presetName}", name))] = name
    return dirs


def tracked_top(root):
    """The repository's top-level files and folders (what a fresh clone has; build output such
    as build/ and dist/ is not among them)."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True, check=True).stdout
        return {line.split("/")[0] for line in listed.splitlines() if line}
    except (OSError, subprocess.CalledProcessError):
        return {p.name for p in root.iterdir() if p.name not in ("build", "dist", ".git")}


def check(root, workflow):
    problems = []
    try:
        doc = yaml.safe_load(workflow.read_text(encoding="utf-8"))
    except yaml.YAMLError as error:
        return [f"{workflow}: not YAML: {error}"]
    if not isinstance(doc, dict) or not isinstance(doc.get("jobs"), dict) or not doc["jobs"]:
        return [f"{workflow}: no jobs"]
    # PyYAML reads the key "on" as the boolean True (YAML 1.1).
    if "on" not in doc and True not in doc:
        problems.append(f"{workflow}: no triggers (on:)")
    kinds = presets(root)
    dirs = binary_dirs(kinds)
    top = tracked_top(root)

    def path_exists(word, where):
        w = norm(word)
        if not (root / w).exists():
            problems.append(f"{where}: {word} is not in the repository")

    for job_name, job in doc["jobs"].items():
        steps = job.get("steps") if isinstance(job, dict) else None
        if not steps:
            problems.append(f"job {job_name}: no steps")
            continue
        for index, step in enumerate(steps, 1):
            where = f"job {job_name}, step {index} ({step.get('name') or step.get('uses') or 'run'})"
            if "run" not in step and "uses" not in step:
                problems.append(f"{where}: neither run nor uses")
            if "uses" in step and not re.fullmatch(r"[\w.-]+/[\w./-]+@[\w.-]+", str(step["uses"])):
                problems.append(f"{where}: action {step['uses']} is not pinned to a version")
            texts = [str(step.get("run", ""))]
            if "working-directory" in step:
                path_exists(step["working-directory"], where)
            for key, value in (step.get("with") or {}).items():
                if key == "cache-dependency-path":
                    path_exists(str(value), where)
                texts.append(str(value))
            for key, value in (step.get("env") or {}).items():
                texts.append(str(value))
            text = "\n".join(texts)
            for pattern in re.findall(r"hashFiles\(([^)]*)\)", text):
                for name in re.findall(r"'([^']+)'", pattern):
                    path_exists(name, where)
            text = re.sub(r"\$\{\{.*?\}\}", " ", text)
            for line in text.split("\n"):
                line = line.split("#", 1)[0]
                tokens = words(line)
                for i, token in enumerate(tokens):
                    if token == "--preset" and i + 1 < len(tokens) or token.startswith("--preset="):
                        name = tokens[i + 1] if token == "--preset" else token.split("=", 1)[1]
                        kind = ("buildPresets" if "--build" in tokens[:i] else
                                "testPresets" if tokens[0] == "ctest" else "configurePresets")
                        if name not in kinds[kind]:
                            problems.append(f"{where}: no {kind[:-7]} preset named {name}")
                        elif kind == "configurePresets" and kinds[kind][name].get("hidden"):
                            problems.append(f"{where}: preset {name} is hidden")
                    if token in ("--build", "--install") and i + 1 < len(tokens) and tokens[0] == "cmake":
                        folder = norm(tokens[i + 1])
                        if not folder.startswith("-") and folder not in dirs:
                            problems.append(f"{where}: {tokens[i + 1]} is the binary folder of no configure preset")
                    first = norm(token).split("/")[0]
                    if token.endswith(SCRIPT_SUFFIXES) or (first in top and "/" in norm(token)):
                        path_exists(token, where)
    return problems


def self_test(fixtures, root):
    """bad.yml holds one fault per "# expect: TEXT" line: each must be reported, and nothing
    else. (The real workflow, checked without --self-test, is the case without faults.)"""
    text = (fixtures / "bad.yml").read_text(encoding="utf-8")
    expected = re.findall(r"# expect: (.+)", text)
    reported = check(root, fixtures / "bad.yml")
    failures = [f"not reported: {e}" for e in expected if not any(e in p for p in reported)]
    failures += [f"reported, not expected: {p}" for p in reported if not any(e in p for e in expected)]
    for f in failures:
        print(f"self-test: bad.yml: {f}")
    print(f"self-test: bad.yml: {len(expected)} fault(s) expected, {len(reported)} reported")
    return 1 if failures else 0


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=pathlib.Path, default=here.parent.parent)
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("workflows", nargs="*", type=pathlib.Path)
    args = parser.parse_args()
    if args.self_test:
        return self_test(here / "workflow_fixtures", args.root)
    workflows = args.workflows or sorted((args.root / ".github" / "workflows").glob("*.yml"))
    if not workflows:
        print("no workflow to check")
        return 1
    problems = []
    for w in workflows:
        problems += check(args.root, w)
    for p in problems:
        print(p)
    print(f"{len(workflows)} workflow(s), {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
