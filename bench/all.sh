#!/usr/bin/env bash
# Every benchmark in one run, on one build, one after the other, so that the figures in
# docs/performance.md come from the same machine state: start-up and memory, storage, apps,
# CPU in the tray. Nothing passes or fails; the combined output is kept in bench/results/, and
# the figures against the bare view, with the machine's state before and after, in
# bench/results/summary-<time>.md.
#
#   bench/all.sh [--build-dir DIR] [--quick] [--ratios-only] [--startup-runs N] [--tray-runs N]
#
# --quick        shortens every benchmark (fewer runs, a 60 s CPU measurement) to check that they run
# --ratios-only  only what is compared with the bare view: start-up, memory, CPU in the tray
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
quick=0
ratios_only=0
startup_runs=7
tray_runs=1
while (($#)); do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --ratios-only) ratios_only=1; shift ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --tray-runs) tray_runs=$2; shift 2 ;;
    *) echo "all.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$build" = build/bench ]; then
  [ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
  targets=(quorvel bare_webview x11_close)
  ((ratios_only)) || targets+=(apps_bench storage_bench)
  cmake --build build/bench -j2 --target "${targets[@]}"
fi

mkdir -p bench/results
stamp=$(date -u +%Y-%m-%d-%H%M%S)
out="bench/results/all-$stamp.txt"
summary="bench/results/summary-$stamp.md"
if ((quick)); then
  startup=(--runs 1); apps=(--runs 3 --size-mib 20); idle=(--duration 60 --settle 20 --runs 1)
else
  # Start-up: at least 7 runs each, taking turns with the bare view; PSS 10 s after the window.
  # Tray: 10 minutes each with the probe answering.
  startup=(--runs "$startup_runs" --settle 10); apps=(--runs 20 --size-mib 200)
  idle=(--duration 600 --runs "$tray_runs")
fi

commit="$(git rev-parse --short HEAD 2>/dev/null || echo '?')$(git diff --quiet HEAD -- 2>/dev/null || echo ' (with uncommitted changes)')"
before=$(python3 bench/summary.py state)

section() { printf '\n== %s ==\n' "$1"; }
{
  echo "# $(date -u +%FT%TZ), commit $commit, $(uname -srm), $(nproc) cores, build $build"
  echo "# load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  section "start-up and memory: bench/startup.sh ${startup[*]}"
  # A benchmark that fails is named in the output; the others still run and the summary says
  # what is missing.
  bash bench/startup.sh --build-dir "$build" "${startup[@]}" || echo "(startup.sh failed with code $?)"
  if ((!ratios_only)); then
    section "storage: bench/storage.sh $build"
    bash bench/storage.sh "$build" || echo "(storage.sh failed with code $?)"
    section "apps: $build/bench/apps_bench ${apps[*]}"
    "$build/bench/apps_bench" "${apps[@]}" || echo "(apps_bench failed with code $?)"
  fi
  section "CPU in the tray: bench/idle_cpu.py ${idle[*]}"
  python3 bench/idle_cpu.py --build-dir "$build" "${idle[@]}" || echo "(idle_cpu.py failed with code $?)"
  if [ -f ui/scripts/first-screen-size.mjs ]; then
    # The page this build embeds: CMake builds it into <build>/ui-dist, not ui/dist.
    section "first screen: node ui/scripts/first-screen-size.mjs $build/ui-dist"
    timeout 300 node ui/scripts/first-screen-size.mjs "$build/ui-dist" || echo "(first-screen-size.mjs failed with code $?)"
  fi
  echo "# load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} 2>&1 | tee "$out"

after=$(python3 bench/summary.py state)
# Each benchmark names the result file it wrote; the first screen's figure is its section's text.
result_of() { { grep -o "written to bench/results/$1-[0-9-]*\.txt" "$out" || true; } | tail -n 1 | sed 's/^written to //'; }
screen_file=""
if grep -q '^== first screen' "$out" && ! grep -q 'first-screen-size.mjs failed' "$out"; then
  screen_file="bench/results/first-screen-$stamp.txt"
  sed -n '/^== first screen/,/^# load average after/p' "$out" | sed '1d;$d' >"$screen_file"
fi
args=(write "$summary" --commit "$commit" --build "$build" --before "$before" --after "$after")
startup_file=$(result_of startup)
idle_file=$(result_of idle-cpu)
if [ -n "$startup_file" ]; then args+=(--startup "$startup_file"); fi
if [ -n "$idle_file" ]; then args+=(--idle "$idle_file"); fi
if [ -n "$screen_file" ]; then args+=(--first-screen "$screen_file"); fi
python3 bench/summary.py "${args[@]}" | tee -a "$out"
echo "kept $out and $summary"
