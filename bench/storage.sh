#!/usr/bin/env bash
# Storage benchmarks: db_open against the scrypt floor, settings_get / settings_set per call.
# Runs against a private Secret Service; the results are kept in bench/results/.
#   bench/storage.sh [BUILD_DIR [BENCHMARK_FLAG...]]   (default build/release, else build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
(($#)) && shift
if [ -z "$build" ]; then
  for b in build/release build/debug; do [ -x "$b/bench/storage_bench" ] && build=$b && break; done
fi
bin="${build:-build/release}/bench/storage_bench"
[ -x "$bin" ] || { echo "storage.sh: build $bin first (cmake --build --preset release --target storage_bench)" >&2; exit 1; }
mkdir -p bench/results
out="bench/results/storage-$(date -u +%Y-%m-%d-%H%M%S).txt"
{
  echo "# $(date -u +%FT%TZ) $(uname -srm), $(nproc) cores, binary $bin"
  tests/support/with-keyring.sh "$bin" --benchmark_color=false "$@"
} 2>&1 | tee "$out"
echo "kept $out"
