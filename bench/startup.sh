#!/usr/bin/env bash
# Start-up time and memory of quorvel next to a bare QWebEngineView (bench/bare_webview.cpp).
#
# Each run gets its own Xvfb and its own empty HOME and XDG folders, so nothing cached by an
# earlier run (WebEngine profile, shader cache, logs) makes a later one look faster. For every
# run we time the start of the process until its window is viewable, wait, and then add up the
# PSS of the process and all its helpers. See bench/README.md for how to read the figures.
#
# This only measures and prints; it never fails because a figure is high.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
stats="$here/proc_stats.py"

runs=3
warmup=0
settle=10       # seconds between the window appearing and the memory reading
timeout=60      # seconds a window may take to appear before the run is given up
interval=0.02   # seconds between two looks for the window
build_dir=""

usage() {
  cat <<EOF
usage: bash bench/startup.sh [--runs N] [--build-dir DIR] [--warmup N] [--settle SECONDS]

  --runs N          measured runs of each program (default $runs)
  --build-dir DIR   where quorvel and bench/bare_webview were built
                    (default build/release if it exists, else build/debug)
  --warmup N        unrecorded runs of each program first, to fill the page cache (default $warmup)
  --settle SECONDS  wait between the window appearing and the memory reading (default $settle)

Prints a table of medians and writes it to bench/results/startup-<date>.txt.
EOF
}

die() {
  echo "startup.sh: $*" >&2
  exit 1
}

need_count() {  # option value minimum
  if ! [[ $2 =~ ^[0-9]+$ ]] || ((10#$2 < $3)); then
    die "$1 needs a whole number of at least $3, got '$2'"
  fi
}

value_of() {  # option count-of-arguments-left
  (($2 >= 2)) || die "$1 needs a value"
}

while (($#)); do
  case $1 in
    --runs | --build-dir | --warmup | --settle) value_of "$1" $# ;;
  esac
  case $1 in
    --runs) runs=${2-}; shift ;;
    --runs=*) runs=${1#*=} ;;
    --build-dir) build_dir=${2-}; shift ;;
    --build-dir=*) build_dir=${1#*=} ;;
    --warmup) warmup=${2-}; shift ;;
    --warmup=*) warmup=${1#*=} ;;
    --settle) settle=${2-}; shift ;;
    --settle=*) settle=${1#*=} ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown option '$1'" ;;
  esac
  shift
done
need_count --runs "$runs" 1
need_count --warmup "$warmup" 0
need_count --settle "$settle" 0
runs=$((10#$runs)) warmup=$((10#$warmup)) settle=$((10#$settle))

if [[ -z $build_dir ]]; then
  if [[ -d $root/build/release ]]; then build_dir=$root/build/release; else build_dir=$root/build/debug; fi
fi
[[ -d $build_dir ]] || die "build folder '$build_dir' does not exist"
build_dir=$(cd "$build_dir" && pwd)
quorvel_bin=$build_dir/quorvel
bare_bin=$build_dir/bench/bare_webview
[[ -x $quorvel_bin ]] || die "$quorvel_bin is missing; build it first (cmake --preset release && cmake --build --preset release)"
[[ -x $bare_bin ]] || die "$bare_bin is missing; build with QUORVEL_BUILD_BENCH=ON (the default)"
for tool in Xvfb xdpyinfo xwininfo xdotool python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed (Debian: xvfb, x11-utils, xdotool, python3)"
done

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [[ $build_type == Debug ]]; then
  echo "startup.sh: note: $build_dir is a Debug build; start-up times will be well above a release build's" >&2
fi

# State of the run in flight, for the exit trap.
# Short names: the program's single-instance socket lives below the run's folders, and a socket
# path holds at most 107 bytes; with longer names the program would start without its endpoint.
work=$(mktemp -d "${TMPDIR:-/tmp}/qb.XXXXXX")
xvfb_pid=""
app_pid=""
display=""
sleep_pid=""

stop_app() {
  if [[ -n $app_pid ]]; then
    python3 "$stats" stop "$app_pid" || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}

stop_xvfb() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}

cleanup() {
  set +e
  if [[ -n $sleep_pid ]]; then kill "$sleep_pid" 2>/dev/null; fi
  stop_app
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A long sleep in the background, so that Ctrl+C or a TERM reaches the trap at once instead
# of after the sleep.
pause() {  # seconds
  sleep "$1" &
  sleep_pid=$!
  wait "$sleep_pid"
  sleep_pid=""
}

now_us() {
  # EPOCHREALTIME is seconds with six decimals; the separator follows the locale.
  local t=$EPOCHREALTIME
  echo $((10#${t//[!0-9]/}))
}

start_xvfb() {  # log file
  # The server picks a free display number itself (-displayfd): it claims a number with its
  # lock file, which only one server can create, and writes the number to the descriptor once
  # it accepts connections. Two benchmarks started at once therefore never share a display, as
  # they did when we looked for a free number first and started the server after.
  local numfile tries number=""
  numfile=$(mktemp "$work/display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >"$1" 2>&1 &
  xvfb_pid=$!
  for ((tries = 0; tries < 100; tries++)); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      wait "$xvfb_pid" 2>/dev/null || true
      xvfb_pid=""
      die "Xvfb did not start (see its log: $(tail -n 5 "$1"))"
    fi
    # The number is complete once its line has ended.
    if [[ $(tail -c 1 "$numfile") == "" && -s $numfile ]]; then
      number=$(tr -dc 0-9 <"$numfile")
      break
    fi
    sleep 0.1
  done
  rm -f "$numfile"
  [[ -n $number ]] || die "Xvfb did not report a display number within 10 s (see its log: $(tail -n 5 "$1"))"
  display=":$number"
}

# One run of one program. Appends "<name> <ms> <PSS kB> <processes>" to $raw unless told not to.
run_once() {  # name label record(0/1)
  local name=$1 label=$2 record=$3
  local dir bin pattern start_us seen_us stamp ids id elapsed_ms pss count
  dir=$(mktemp -d "$work/${name:0:1}.XXXXXX")
  mkdir -m 0700 "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/runtime" "$dir/tmp"

  start_xvfb "$dir/xvfb.log"

  # A clean environment: only what a desktop session would give, pointed at this run's folders.
  # TMPDIR matters too: the single-instance socket lives there, and a quorvel the developer
  # has open must neither swallow our launch nor lose its socket to it.
  local env=(env -i
    PATH="$PATH" LANG=C.UTF-8 DISPLAY="$display" QT_QPA_PLATFORM=xcb
    HOME="$dir/home" TMPDIR="$dir/tmp"
    XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
    XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime")
  local var
  for var in LD_LIBRARY_PATH QT_PLUGIN_PATH QTWEBENGINE_CHROMIUM_FLAGS; do
    if [[ -n ${!var-} ]]; then env+=("$var=${!var}"); fi
  done

  local args=()
  if [[ $name == quorvel ]]; then
    bin=$quorvel_bin
    pattern='^Quorvel'
    # Everything the program reaches over the network points at a closed local port, so each
    # run starts offline in the same way instead of waiting on whatever the network does today.
    # As root the program turns the WebEngine sandbox off by itself.
    cat >"$dir/offline.json" <<'EOF'
{
  "distribution_base_url": "https://127.0.0.1:9",
  "probe_url": "https://127.0.0.1:9/cdn-cgi/trace",
  "updater_endpoint": "https://127.0.0.1:9/latest.json"
}
EOF
    args=(--config "$dir/offline.json")
  else
    bin=$bare_bin
    pattern='^bare webview$'
    # The bare view gets the same sandbox setting the program would choose for itself.
    if ((EUID == 0)); then env+=(BARE_DISABLE_SANDBOX=1); fi
  fi

  start_us=$(now_us)
  "${env[@]}" "$bin" "${args[@]}" >"$dir/output.log" 2>&1 &
  app_pid=$!

  seen_us=""
  while [[ -z $seen_us ]]; do
    stamp=$(now_us)
    if ! kill -0 "$app_pid" 2>/dev/null; then
      local code=0
      wait "$app_pid" || code=$?
      app_pid=""
      keep_log "$dir/output.log" "$name"
      die "$label exited with code $code before its window appeared"
    fi
    if ((stamp - start_us > timeout * 1000000)); then
      keep_log "$dir/output.log" "$name"
      die "$label: no viewable window named '$pattern' within $timeout s"
    fi
    # xdotool finds the window by name; xwininfo has the last word on its map state.
    ids=$(DISPLAY=$display xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true)
    for id in $ids; do
      if xwininfo -display "$display" -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
        seen_us=$stamp
        break
      fi
    done
    [[ -n $seen_us ]] || sleep "$interval"
  done
  elapsed_ms=$(((seen_us - start_us + 500) / 1000))

  pause "$settle"
  if ! kill -0 "$app_pid" 2>/dev/null; then
    keep_log "$dir/output.log" "$name"
    die "$label exited during the $settle s after its window appeared"
  fi
  local reading
  reading=$(python3 "$stats" pss "$app_pid") || die "$label: could not read the memory of process $app_pid"
  read -r pss count <<<"$reading"

  stop_app
  stop_xvfb
  rm -rf "$dir"

  awk -v l="$label:" -v ms="$elapsed_ms" -v kb="$pss" -v n="$count" \
    'BEGIN { printf "%-30s %6d ms  %7.1f MiB  %2d processes\n", l, ms, kb / 1024, n }' >&2
  if ((record)); then
    echo "$name $elapsed_ms $pss $count" >>"$raw"
  fi
}

# A failed run's output is worth keeping: the work folder goes away with the trap.
keep_log() {  # log name
  mkdir -p "$here/results"
  local kept
  kept="$here/results/startup-failed-$2-$(date +%Y-%m-%d-%H%M%S).log"
  cp "$1" "$kept" 2>/dev/null || return 0
  echo "startup.sh: last lines of $2's output (all of it in $kept):" >&2
  tail -n 20 "$kept" | sed 's/^/  | /' >&2
}

raw=$work/raw.txt
: >"$raw"
echo "startup.sh: $runs run(s) each of quorvel and bare_webview from $build_dir${build_type:+ ($build_type)}" >&2

# The two programs take turns, so that a slow stretch on the machine hits both alike.
for ((i = 1; i <= warmup; i++)); do
  run_once quorvel "quorvel warm-up $i/$warmup" 0
  run_once bare_webview "bare_webview warm-up $i/$warmup" 0
done
for ((i = 1; i <= runs; i++)); do
  run_once quorvel "quorvel run $i/$runs" 1
  run_once bare_webview "bare_webview run $i/$runs" 1
done

table=$(python3 "$stats" report "$raw")
echo
echo "$table"

mkdir -p "$here/results"
out=$here/results/startup-$(date +%Y-%m-%d-%H%M%S).txt
{
  echo "# quorvel start-up benchmark, $(date -Iseconds)"
  echo "# build: $build_dir${build_type:+ ($build_type)}"
  echo "# commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet HEAD -- 2>/dev/null || echo ' (with uncommitted changes)')"
  echo "# host: $(uname -srm), $(nproc) CPU(s), user $(id -un)"
  echo "# runs: $runs each (after $warmup warm-up), memory read $settle s after the window appeared"
  echo
  echo "$table"
  echo
  echo "# per run: program, start to visible (ms), PSS of process tree (kB), processes"
  cat "$raw"
} >"$out"
echo
echo "written to ${out#"$root"/}"
