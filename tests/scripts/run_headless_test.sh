#!/usr/bin/env bash
# `make run` on a fresh headless machine: scripts/run.sh with no display and no session bus, in a
# private HOME, twice. Each time the screenshot must show the painted page (not one colour), the
# storage must open at start-up (the private keyring works) and the web engine's context dump
# must stay out of the log; the second run must find the first run's database (the keyring is
# kept between runs).
#
#   tests/scripts/run_headless_test.sh path/to/quorvel
set -euo pipefail
bin=$(realpath "${1:?usage: run_headless_test.sh path/to/quorvel}")
root=$(cd "$(dirname "$0")/../.." && pwd)

for tool in Xvfb xdotool xwd xwdtopnm ppmhist pnmtopng pngtopnm dbus-run-session gnome-keyring-daemon setsid; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-run-test.XXXXXX")
run_pid=""
stop_run() {
  [ -n "$run_pid" ] || return 0
  # run.sh and everything it started share a process group, as they would in a terminal.
  kill -TERM -- "-$run_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 -- "-$run_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$run_pid" 2>/dev/null || true
  run_pid=""
}
trap 'stop_run; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/bin" "$work/tmp"
# The screenshot lands next to the program: a link keeps it out of the build folder.
ln -s "$bin" "$work/bin/quorvel"
own_log=$work/home/.local/share/com.zelbo-pos.quorvel/quorvel.log
shell_log=$work/home/.local/share/com.zelbo-pos.quorvel/logs/quorvel.log

fail() {
  echo "FAILED: $*"
  echo "--- run.sh said ---"; cat "$work/run.out" 2>/dev/null || true
  echo "--- own log (tail) ---"; tail -n 20 "$own_log" 2>/dev/null || true
  exit 1
}

# Waits up to $1 seconds for the pattern $2 in file $3.
wait_for() {
  for _ in $(seq $(($1 * 10))); do
    grep -q -- "$2" "$3" 2>/dev/null && return 0
    kill -0 -- "-$run_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

one_run() {
  local expect_new=$1
  rm -f "$work/bin/screenshot.png"
  if [ -f "$own_log" ]; then : > "$own_log"; fi  # only this run's lines
  setsid env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 TMPDIR="$work/tmp" \
    bash "$root/scripts/run.sh" "$work/bin/quorvel" > "$work/run.out" 2>&1 &
  run_pid=$!
  wait_for 120 '^run: the window is up' "$work/run.out" || fail "the window did not come up"
  grep -q 'private one with an unlocked gnome-keyring' "$work/run.out" || fail "no private keyring was started"
  grep -q '^run: the window is up; screenshot saved to ' "$work/run.out" || fail "no painted screenshot"
  colours=$(pngtopnm "$work/bin/screenshot.png" | ppmhist -noheader | wc -l)
  [ "$colours" -ge 2 ] || fail "the screenshot is one colour"
  wait_for 120 'DB key db_is_new: \|DB open at start-up failed' "$own_log" || fail "the database was not opened at start-up"
  sleep 1  # the last steps of the opening, should they fail
  ! grep -q 'DB open at start-up failed' "$own_log" || fail "$(grep 'DB open at start-up failed' "$own_log")"
  grep -q "DB key db_is_new: $expect_new" "$own_log" || fail "expected db_is_new: $expect_new"
  ! grep -q 'Init Parameters' "$shell_log" || fail "the web engine's context dump is in the log"
  echo "run with db_is_new: $expect_new: screenshot of $colours colours"
  stop_run
}

one_run true
one_run false
echo "PASSED"
