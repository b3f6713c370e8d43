#!/usr/bin/env bash
# Every benchmark in one run, on one build, one after the other, so that the figures in
# docs/performance.md come from the same machine state: start-up and memory, storage, apps,
# CPU in the tray. Nothing passes or fails; the combined output is kept in bench/results/.
#
#   bench/all.sh [--build-dir DIR] [--quick]
#
# --quick shortens every benchmark (fewer runs, a 60 s CPU measurement) to check that they run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
quick=0
while (($#)); do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    *) echo "all.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$build" = build/bench ]; then
  [ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
  cmake --build build/bench -j2 --target quorvel bare_webview apps_bench storage_bench x11_close
fi

mkdir -p bench/results
out="bench/results/all-$(date -u +%Y-%m-%d-%H%M%S).txt"
if ((quick)); then
  startup=(--runs 1); apps=(--runs 3 --size-mib 20); idle=(--duration 60 --settle 20)
else
  startup=(--runs 5); apps=(--runs 20 --size-mib 200); idle=(--duration 300)
fi

section() { printf '\n== %s ==\n' "$1"; }
{
  echo "# $(date -u +%FT%TZ), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(uname -srm), $(nproc) cores, build $build"
  section "start-up and memory: bench/startup.sh ${startup[*]}"
  bash bench/startup.sh --build-dir "$build" "${startup[@]}"
  section "storage: bench/storage.sh $build"
  bash bench/storage.sh "$build"
  section "apps: $build/bench/apps_bench ${apps[*]}"
  "$build/bench/apps_bench" "${apps[@]}"
  section "CPU in the tray: bench/idle_cpu.py ${idle[*]}"
  python3 bench/idle_cpu.py --build-dir "$build" "${idle[@]}"
} 2>&1 | tee "$out"
echo "kept $out"
