#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for a number of seconds, a few at a time:
#
#   tests/fuzz/run.sh SECONDS [PARALLEL] [TARGET...]
#
# Each target starts from its committed seeds (tests/fuzz/corpus/<name>), copied into
# build/fuzz/run/<name>/corpus, which keeps what earlier runs found; findings go to
# build/fuzz/run/<name>/artifacts and the log to build/fuzz/run/<name>.log. The committed corpus
# is never written. Exits 1 naming the crash file when any target finds something.
set -u
cd "$(dirname "$0")/../.."

seconds=${1:?seconds per target}
parallel=${2:-2}
shift $(( $# >= 2 ? 2 : $# ))
bin=build/fuzz/bin
run=build/fuzz/run

# The longest input each reader is given: enough for every shape of its format, small enough
# that the fuzzer spends its time on structure rather than on length.
declare -A max_len=(
  [age]=4096 [vault_state]=4096 [vault_lz4]=4096 [manifest]=4096 [descriptor]=4096
  [self_update]=2048 [dispatch_args]=1024 [file_name]=1024 [semver]=256 [http_date]=64 [retry_after]=72
  [authenticode]=8192 [page_request]=2048 [instance_message]=2048 [deep_link]=512 [master_key]=256
  [mountinfo]=4096 [ui_language]=512 [minisign]=1024
)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$bin"/fuzz_*; do
    name=${exe##*/fuzz_}
    [ "$name" = make_seeds ] || targets+=("$name")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $bin (cmake --build --preset fuzz)" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

fuzz_one() {
  local name=$1 dir=$run/$1
  [ -x "$bin/fuzz_$name" ] || { echo "fuzz: no target $name" >&2; return 1; }
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -n tests/fuzz/corpus/"$name"/* "$dir/corpus/" 2>/dev/null; fi
  "$bin/fuzz_$name" "$dir/corpus" -max_total_time="$seconds" -max_len="${max_len[$name]:-4096}" \
    -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    >"$dir.log" 2>&1
  local rc=$?
  local execs
  execs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$dir.log" | grep -o '[0-9]*$')
  if [ $rc -eq 0 ]; then
    echo "fuzz: $name ok (${execs:-?} runs in ${seconds}s, corpus $(ls "$dir/corpus" | wc -l))"
  else
    local crash
    crash=$(grep -a -o 'Test unit written to .*' "$dir.log" | tail -1 | sed 's/Test unit written to //')
    echo "fuzz: $name FAILED (exit $rc): ${crash:-no crash file, see $dir.log}"
    grep -a -m1 -E 'ERROR: |property failed|runtime error' "$dir.log" | sed 's/^/fuzz:   /'
  fi
  return $rc
}

failed=0
running=0
for name in "${targets[@]}"; do
  fuzz_one "$name" &
  running=$((running + 1))
  if [ $running -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ $failed -eq 0 ] || { echo "fuzz: findings above; reproduce with build/fuzz/bin/fuzz_<name> <crash file>" >&2; exit 1; }
