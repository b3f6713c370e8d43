#!/usr/bin/env bash
# Runs end-to-end test files again and again, to find failures that come only now and then.
# Usage: scripts/e2e-loop.sh RUNS [test files...]   (default: the whole tests/e2e folder)
# Each run's output goes to build/<preset>/e2e-loop/run-N.log; failed tests keep the display's
# window tree and a picture in build/<preset>/test-artifacts/display/. Ends with a tally.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:?usage: e2e-loop.sh RUNS [test files...]}
shift
files=("$@")
((${#files[@]})) || files=(tests/e2e/)
export QUORVEL_BIN=${QUORVEL_BIN:-$PWD/build/debug/quorvel}
export QUORVEL_X11_CLOSE=${QUORVEL_X11_CLOSE:-$(dirname "$QUORVEL_BIN")/tests/x11_close}
out=${E2E_LOOP_OUT:-$(dirname "$QUORVEL_BIN")/e2e-loop}
mkdir -p "$out"
passed=0
failed=0
for i in $(seq "$runs"); do
  start=$(date +%s)
  if node --test --test-concurrency=1 "${files[@]}" >"$out/run-$i.log" 2>&1; then
    passed=$((passed + 1)); verdict=pass
  else
    failed=$((failed + 1)); verdict=FAIL
  fi
  echo "run $i: $verdict in $(($(date +%s) - start)) s$( [ $verdict = FAIL ] && grep -m4 -E 'not ok' "$out/run-$i.log" | tr '\n' ' ')"
done
echo "e2e-loop: $passed passed, $failed failed of $runs (logs in $out)"
[ "$failed" -eq 0 ]
