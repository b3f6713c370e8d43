#!/usr/bin/env bash
# Soak: the real program for hours, window hidden in the tray, against a local server that keeps
# changing its mind (answering, failing, hanging, a skewed clock), while the memory, threads and
# open descriptors of the program and its WebEngine helpers are sampled. A slow leak in a path
# that only a flaky network takes (a time-out, a reset in the middle of TLS) shows as a slope
# here long before a shop computer runs out of anything. See bench/README.md.
#
# Fails (exit 1) only if the program dies during the soak, or does not end cleanly on SIGTERM at
# the end; the figures themselves are for a person to read.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
stats="$here/soak/stats.py"

minutes=120
interval=60
mode_seconds=120
warmup_minutes=10
poke_seconds=60
apps_seconds=120
binary=""
out=""

usage() {
  cat <<EOF
usage: bash bench/soak.sh [options]

  --minutes N          length of the soak (default $minutes)
  --interval SECONDS   time between two samples (default $interval)
  --mode-seconds S     how long the server stays in each of its four modes (default $mode_seconds)
  --warmup-minutes N   samples before this are left out of the slopes (default $warmup_minutes)
  --poke-seconds S     move the pointer this often, so the program sees the user come back and
                       go idle again, which runs its self-update and disk checks (default
                       $poke_seconds; 0 never)
  --apps-seconds S     open the apps page this often, over the DevTools protocol, so that the
                       release manifests of the two (fake) installed apps are fetched (default
                       $apps_seconds; 0 never, and then the program runs without a DevTools port
                       and its JavaScript heap is not read)
  --binary FILE        the program (default build/bench/quorvel: release code with the test switches on); it is copied first
  --build-dir DIR      same as --binary DIR/quorvel
  --out DIR            where everything goes (default build/soak/<UTC time>)
EOF
}

die() {
  echo "soak.sh: $*" >&2
  exit 2
}

need_count() {  # option value minimum
  if ! [[ $2 =~ ^[0-9]+$ ]] || ((10#$2 < $3)); then
    die "$1 needs a whole number of at least $3, got '$2'"
  fi
}

while (($#)); do
  case $1 in
    --minutes | --interval | --mode-seconds | --warmup-minutes | --poke-seconds | --apps-seconds | --binary | --build-dir | --out)
      (($# >= 2)) || die "$1 needs a value" ;;
  esac
  case $1 in
    --minutes) minutes=$2; shift ;;
    --interval) interval=$2; shift ;;
    --mode-seconds) mode_seconds=$2; shift ;;
    --warmup-minutes) warmup_minutes=$2; shift ;;
    --poke-seconds) poke_seconds=$2; shift ;;
    --apps-seconds) apps_seconds=$2; shift ;;
    --binary) binary=$2; shift ;;
    --build-dir) binary=$2/quorvel; shift ;;
    --out) out=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown option '$1'" ;;
  esac
  shift
done
need_count --minutes "$minutes" 1
need_count --interval "$interval" 1
need_count --mode-seconds "$mode_seconds" 1
need_count --warmup-minutes "$warmup_minutes" 0
need_count --poke-seconds "$poke_seconds" 0
need_count --apps-seconds "$apps_seconds" 0
minutes=$((10#$minutes)) interval=$((10#$interval)) mode_seconds=$((10#$mode_seconds))
warmup_minutes=$((10#$warmup_minutes)) poke_seconds=$((10#$poke_seconds)) apps_seconds=$((10#$apps_seconds))

binary=${binary:-$root/build/bench/quorvel}
[[ -x $binary ]] || die "$binary is missing; build it first (cmake --preset bench && cmake --build --preset bench --target quorvel)"
binary=$(realpath "$binary")
((apps_seconds == 0)) || [[ -d $root/ui/node_modules/playwright-core ]] ||
  die "--apps-seconds needs ui/node_modules (scripts/install-deps.sh), or give --apps-seconds 0"
for tool in Xvfb xwininfo xdotool python3 gnuplot cc openssl node; do
  command -v "$tool" >/dev/null || die "$tool is not installed (Debian: xvfb x11-utils xdotool python3 gnuplot-nox gcc openssl)"
done

out=${out:-$root/build/soak/$(date -u +%Y%m%d-%H%M%S)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
[[ ! -e $out/samples.csv ]] || die "$out already holds a soak; give another --out"
mkdir -p "$out/bin" "$out/server"
for d in home data config cache runtime tmp; do mkdir -m 0700 -p "$out/env/$d"; done

# Our own copy: a rebuild during the soak must not swap the program under the running process
# (nor make the report describe a binary other than the one that ran).
cp "$binary" "$out/bin/quorvel"
# The close request is a few lines of Xlib; building it here saves depending on a test build.
cc -O2 -o "$out/bin/x11_close" "$root/tests/support/x11_close.c" -lX11 || die "could not build x11_close (libx11-dev missing?)"

xvfb_pid="" server_pid="" app_pid="" sleep_pid="" display="" keyring_pid=""
# The keyring wrapper holds its bus open with a sleep; ending that sleep lets the wrapper take
# its bus, its daemon and its folder down the way it does after a test.
stop_keyring() {
  [[ -n $keyring_pid ]] || return 0
  local p
  for p in $(python3 "$root/bench/proc_stats.py" tree "$keyring_pid"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == sleep ]] && kill "$p" 2>/dev/null
  done
  for ((i = 0; i < 50; i++)); do kill -0 "$keyring_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$keyring_pid" 2>/dev/null
  wait "$keyring_pid" 2>/dev/null
  keyring_pid=""
}
cleanup() {
  set +e
  [[ -n $sleep_pid ]] && kill "$sleep_pid" 2>/dev/null
  [[ -n $visit_pid ]] && kill "$visit_pid" 2>/dev/null
  if [[ -n $app_pid ]]; then python3 "$root/bench/proc_stats.py" stop "$app_pid"; wait "$app_pid" 2>/dev/null; fi
  stop_keyring
  [[ -n $server_pid ]] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  [[ -n $xvfb_pid ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Sleeps in the background, so that Ctrl+C reaches the trap at once.
pause() {
  sleep "$1" &
  sleep_pid=$!
  wait "$sleep_pid" || true
  sleep_pid=""
}

log() { echo "soak: $(date -u +%H:%M:%S) $*" | tee -a "$out/soak.log" >&2; }

# The page's JavaScript heap after a forced collection, a line of heap.log. Taken once after the
# warm-up and once at the end: the anonymous memory of the renderer holds the heap but also
# Chromium's caches, and this tells the two apart. Needs the DevTools port of the apps visits.
read_heap() {
  local line
  if line=$(timeout 30 node "$here/soak/page.mjs" heap "$devtools_port" 2>>"$out/heap.log"); then
    echo "$((EPOCHSECONDS - started)) $line" >>"$out/heap.log"
    log "JavaScript $line"
  else
    log "WARNING: the JavaScript heap could not be read (heap.log)"
  fi
}

# The X server picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [[ $(cat "$out/display") == *[0-9]* ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(tail -n 5 "$out/xvfb.log")"
  sleep 0.1
done
display=:$(tr -dc 0-9 <"$out/display")
[[ $display != : ]] || die "Xvfb did not report its display within 10 s"

python3 "$here/soak/server.py" "$out/server" --mode-seconds "$mode_seconds" >"$out/server/port" 2>"$out/server/stderr.log" &
server_pid=$!
for ((i = 0; i < 200; i++)); do
  grep -q '^port ' "$out/server/port" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || die "the soak server did not start: $(tail -n 5 "$out/server/stderr.log")"
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$out/server/port")
[[ -n $port ]] || die "the soak server did not report its port"
base=https://127.0.0.1:$port

cat >"$out/config.json" <<EOF
{
  "distribution_base_url": "$base",
  "probe_url": "$base/probe",
  "updater_endpoint": "$base/Quorvel/.updates/latest.json",
  "tls_extra_ca_file": "$out/server/ca.pem"
}
EOF

env=(env -i
  PATH="$PATH" LANG=C.UTF-8 DISPLAY="$display" QT_QPA_PLATFORM=xcb
  HOME="$out/env/home" TMPDIR="$out/env/tmp" WINEPREFIX="$out/env/home/.wine"
  XDG_DATA_HOME="$out/env/data" XDG_CONFIG_HOME="$out/env/config"
  XDG_CACHE_HOME="$out/env/cache" XDG_RUNTIME_DIR="$out/env/runtime")
for var in LD_LIBRARY_PATH QT_PLUGIN_PATH QTWEBENGINE_CHROMIUM_FLAGS; do
  if [[ -n ${!var-} ]]; then env+=("$var=${!var}"); fi
done

# A Secret Service of its own (tests/support/with-keyring.sh), so that the program's start-up
# opens its database as on a real desktop instead of giving up on the missing session bus.
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  sh "$root/tests/support/with-keyring.sh" sh -c \
    'printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" >"$1.tmp" && mv "$1.tmp" "$1" && exec sleep 2147483647' \
    sh "$out/keyring.bus" >"$out/keyring.log" 2>&1 &
  keyring_pid=$!
  for ((i = 0; i < 100; i++)); do
    [[ -s $out/keyring.bus ]] && break
    kill -0 "$keyring_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $out/keyring.bus ]] || die "the private keyring did not start: $(tail -n 5 "$out/keyring.log")"
  env+=(DBUS_SESSION_BUS_ADDRESS="$(cat "$out/keyring.bus")")
else
  echo "soak.sh: note: no dbus-run-session/gnome-keyring-daemon; the program runs without a keyring" >&2
fi

# Both apps "installed" in a private Wine prefix (an executable file and the version descriptor
# beside it is all the program looks at), so the apps page asks the server for both manifests.
if ((apps_seconds > 0)); then
  for app in "ZELBO POS/ZELBOPOS.exe" "ZELBO Office/ZELBO Office.exe"; do
    dir="$out/env/home/.wine/drive_c/Program Files/${app%/*}"
    mkdir -p "$dir/META-INF/AIR"
    printf 'MZ' >"$dir/${app#*/}"
    cat >"$dir/META-INF/AIR/application.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<application xmlns="http://ns.adobe.com/air/application/33.1">
  <versionNumber>1.4.1</versionNumber>
  <versionLabel>5120</versionLabel>
</application>
XML
  done
  devtools_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env+=(QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools_port")
fi

{
  echo "# quorvel soak, started $(date -u -Iseconds)"
  echo "# binary: $binary ($(sha256sum "$out/bin/quorvel" | cut -c1-16), copied to bin/quorvel)"
  echo "# commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet HEAD -- 2>/dev/null || echo ' (with uncommitted changes)')"
  echo "# host: $(uname -srm), $(nproc) CPU(s), user $(id -un)"
  echo "# $minutes min, a sample every $interval s, server modes of $mode_seconds s (ok fail hang skew), pointer moved every $poke_seconds s, apps page every $apps_seconds s (0: never)"
} >"$out/header.txt"
cat "$out/header.txt" >&2

started=$EPOCHSECONDS
"${env[@]}" "$out/bin/quorvel" --config "$out/config.json" >"$out/quorvel.out" 2>&1 &
app_pid=$!
log "program started (pid $app_pid) on $display, server $base, output in $out"

# The window appears once the page has rendered; then it gets the close request a user's click
# on the close button sends, which hides it to the tray. That is how the program spends its
# hours on a shop computer, and a hidden page is what the WebEngine idles in.
wid=""
for ((i = 0; i < 900; i++)); do
  kill -0 "$app_pid" 2>/dev/null || { log "the program exited before its window appeared"; tail -n 20 "$out/quorvel.out" >&2; exit 1; }
  for id in $(DISPLAY=$display xdotool search --onlyvisible --name '^Quorvel' 2>/dev/null || true); do
    if xwininfo -display "$display" -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then wid=$id; break 2; fi
  done
  sleep 0.1
done
[[ -n $wid ]] || die "no viewable window within 90 s (output in $out/quorvel.out)"
DISPLAY=$display "$out/bin/x11_close" "$wid"
sleep 1
if xwininfo -display "$display" -id "$wid" 2>/dev/null | grep -q 'Map State: IsViewable'; then
  log "WARNING: the window is still viewable after the close request"
else
  log "window shown after $((EPOCHSECONDS - started)) s and hidden to the tray"
fi

echo "elapsed_s,pss_kib,threads,fds,processes,server_mode" >"$out/samples.csv"
echo "elapsed_s,pid,name,pss_kib,anon_kib,threads,fds" >"$out/processes.csv"
mode_now() { cat "$out/server/mode" 2>/dev/null || echo "?"; }

died=""
end=$((started + minutes * 60))
next_sample=$EPOCHSECONDS
next_poke=$((EPOCHSECONDS + poke_seconds))
next_apps=$((EPOCHSECONDS + apps_seconds))
visit_pid="" visits=0 visits_failed=0
reach_checked=""
heap_read=""
poke_x=100
last_mode=""
while :; do
  now=$EPOCHSECONDS
  mode=$(mode_now)
  if [[ $mode != "$last_mode" ]]; then
    log "server mode: $mode"
    last_mode=$mode
  fi
  if ((now >= next_sample || now >= end)); then
    code=0
    python3 "$stats" sample "$app_pid" "$((now - started))" "$mode" "$out/samples.csv" "$out/processes.csv" || code=$?
    if ((code == 3)); then  # the program is gone (or a zombie)
      died=$now
      break
    fi
    ((code == 0)) || log "WARNING: sampling failed (status $code)"
    next_sample=$((next_sample + interval))
  fi
  # A binary built before the monitors existed runs happily and never calls; say so early
  # rather than after two hours of flat lines.
  if [[ -z $reach_checked ]] && ((now - started >= 30)); then
    reach_checked=1
    if ! grep -q ' /probe ' "$out/server/requests.log" 2>/dev/null; then
      log "WARNING: no probe request reached the server in 30 s; is $binary current?"
    fi
  fi
  if ((poke_seconds > 0 && now >= next_poke)); then
    poke_x=$((poke_x == 100 ? 200 : 100))
    DISPLAY=$display xdotool mousemove "$poke_x" "$poke_x" 2>/dev/null || log "WARNING: xdotool mousemove failed"
    next_poke=$((next_poke + poke_seconds))
  fi
  if [[ -n $visit_pid ]] && ! kill -0 "$visit_pid" 2>/dev/null; then
    wait "$visit_pid" || visits_failed=$((visits_failed + 1))
    visit_pid=""
  fi
  # Between two visits, so that the page is on its start view as at the end.
  if ((apps_seconds > 0)) && [[ -z $heap_read && -z $visit_pid ]] && ((now - started >= warmup_minutes * 60)); then
    heap_read=1
    read_heap
  fi
  if ((apps_seconds > 0 && now >= next_apps)); then
    # In the background: a visit stays on the page past the server's longest hang (the
    # program gives up after 10 s), and sampling goes on meanwhile.
    if [[ -z $visit_pid ]]; then
      echo "--- $((now - started)) s, server $mode" >>"$out/apps_visits.log"
      timeout 90 node "$here/soak/page.mjs" visit "$devtools_port" 15 >>"$out/apps_visits.log" 2>&1 &
      visit_pid=$!
      visits=$((visits + 1))
    fi
    next_apps=$((next_apps + apps_seconds))
  fi
  ((now < end)) || break
  wake=$next_sample
  ((poke_seconds > 0 && next_poke < wake)) && wake=$next_poke
  ((apps_seconds > 0 && next_apps < wake)) && wake=$next_apps
  ((end < wake)) && wake=$end
  pause $((wake > now ? (wake - now < 5 ? wake - now : 5) : 1))
done

if [[ -n $visit_pid ]]; then
  wait "$visit_pid" || visits_failed=$((visits_failed + 1))
  visit_pid=""
fi
if ((apps_seconds > 0)) && [[ -z $died ]]; then
  read_heap
fi
failed=0
exit_line=""
if [[ -n $died ]]; then
  code=0
  wait "$app_pid" || code=$?
  app_pid=""
  exit_line="DIED after $((died - started)) s with exit status $code (last lines of its output below)"
  log "the program $exit_line"
  tail -n 30 "$out/quorvel.out" | sed 's/^/  | /' >&2
  failed=1
else
  # SIGTERM to the program alone, as a session end would send it; the helpers are its business.
  tree=$(python3 "$root/bench/proc_stats.py" tree "$app_pid")
  kill -TERM "$app_pid"
  term_at=$EPOCHREALTIME
  for ((i = 0; i < 200; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    # still running, or only a zombie waiting for us
    [[ $(awk '{print $3}' "/proc/$app_pid/stat" 2>/dev/null) == Z ]] && break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null && [[ $(awk '{print $3}' "/proc/$app_pid/stat" 2>/dev/null) != Z ]]; then
    exit_line="did NOT exit within 20 s of SIGTERM"
    failed=1
  else
    code=0
    wait "$app_pid" || code=$?
    app_pid=""
    took=$(awk -v a="$term_at" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    exit_line="exited $took s after SIGTERM with exit code $code"
  fi
  sleep 2
  leftovers=0
  for p in $tree; do
    if kill -0 "$p" 2>/dev/null; then
      leftovers=$((leftovers + 1))
      kill -KILL "$p" 2>/dev/null || true
    fi
  done
  exit_line+="; $leftovers of its $(wc -w <<<"$tree") processes still running 2 s later"
  if grep -q 'App exiting' "$out/env/data/com.zelbo-pos.quorvel/quorvel.log" 2>/dev/null; then
    exit_line+="; \"App exiting\" in its log"
  else
    exit_line+="; NO \"App exiting\" in its log"
    failed=1
  fi
  log "the program $exit_line"
fi

# The plot: PSS on top, threads and descriptors below, the server's modes as the x axis' story.
if (($(wc -l <"$out/samples.csv") > 1)); then
  gnuplot <<EOF || log "WARNING: gnuplot failed"
set terminal pngcairo size 1200,900
set output "$out/soak.png"
set datafile separator ","
set key autotitle columnhead
set multiplot layout 3,1 title "quorvel soak $(date -u +%Y-%m-%d): process tree of the program and its helpers"
set xlabel "minutes"
set grid
set offsets 0, 0, graph 0.05, graph 0.05
set ylabel "PSS (MiB)"
plot "$out/samples.csv" using (\$1/60):(\$2/1024) with linespoints title "PSS"
set ylabel "threads"
plot "$out/samples.csv" using (\$1/60):3 with linespoints title "threads"
set ylabel "open fds"
plot "$out/samples.csv" using (\$1/60):4 with linespoints title "fds"
unset multiplot
EOF
fi

{
  cat "$out/header.txt"
  echo
  python3 "$stats" report "$out/samples.csv" "$out/processes.csv" "$((warmup_minutes * 60))" || echo "no samples"
  echo "exit: the program $exit_line"
  echo "apps page visits: $visits, $visits_failed of them failed (apps_visits.log)"
  if [[ -s $out/heap.log ]]; then
    awk '$2 == "heap" { n++; if (n == 1) { t0 = $1; u0 = $4 } t = $1; u = $4; e = $8 }
      END {
        if (n < 2) { printf "JavaScript heap after a forced collection: only %d reading(s) (heap.log)\n", n; exit }
        printf "JavaScript heap after a forced collection: %.2f MiB at %d min, %.2f MiB at %d min", u0 / 1048576, t0 / 60, u / 1048576, t / 60
        if (t > t0) printf ", %+.2f MiB/h", (u - u0) / 1048576 * 3600 / (t - t0)
        printf "; %d elements in the document at the end\n", e
      }' "$out/heap.log"
  fi
  echo
  # Background work that stops happening (a worker stuck on a request that never ends) shows
  # here as a last time well before the end.
  echo "program log: lines by kind, and the last one (seconds after the start):"
  awk -v t0="$started" -v end="$((end - started))" '
    { kind = "" }
    / Updater: no update/ { kind = "Updater: no update" }
    / Updater: check failed/ { kind = "Updater: check failed" }
    / Disk monitor: / { kind = "Disk monitor" }
    / Nav badges: / { kind = "Nav badges" }
    / Idle monitor: User became idle/ { kind = "Idle monitor: idle" }
    / Idle monitor: User became active/ { kind = "Idle monitor: active" }
    / get_apps_with_status \[/ { kind = "apps status answered" }
    / apps_get_apps_with_status$/ { kind = "apps status asked" }
    kind != "" { n[kind]++; last[kind] = int($1 / 1000) - t0 }
    END { for (k in n) printf "  %5d  %-24s last at %5d s of %d\n", n[k], k, last[k], end }
  ' "$out/env/data/com.zelbo-pos.quorvel/quorvel.log" 2>/dev/null | sort -k2 || true
  echo
  echo "server: $(wc -l <"$out/server/modes.log") mode changes; requests by mode and answer:"
  awk '{ a = $4; for (i = 5; i <= NF; i++) a = a " " $i; n[$2 " " $3 " -> " a]++ } END { for (k in n) printf "  %5d  %s\n", n[k], k }' \
    "$out/server/requests.log" 2>/dev/null | sort -k2 || true
  echo
  echo "files: samples.csv, processes.csv (per process), soak.png, quorvel.out, env/data/com.zelbo-pos.quorvel/quorvel.log, server/"
} >"$out/report.txt"
echo
cat "$out/report.txt"
((failed == 0)) || { echo "soak.sh: FAILED: the program $exit_line" >&2; exit 1; }
