#!/usr/bin/env bash
# Starts the program. Without a display it starts a private Xvfb, waits for the window and
# saves a screenshot of it, so that a headless machine still shows what the program looks like.
set -euo pipefail
bin=${1:?usage: run.sh path/to/quorvel [args...]}
shift

if [ -n "${DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi

for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
: "${display:?no free X display number}"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

echo "run: no display here, so the program runs on a private Xvfb ($display)"
"$bin" "$@" &
app_pid=$!

shot="$(dirname "$bin")/screenshot.png"
for _ in $(seq 600); do
  kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; exit $?; }
  win=$(xdotool search --onlyvisible --name '^Quorvel' 2>/dev/null | head -n 1 || true)
  if [ -n "$win" ]; then
    sleep 1  # let the first screen finish painting
    if xwd -silent -id "$win" | xwdtopnm 2>/dev/null | pnmtopng > "$shot" 2>/dev/null; then
      echo "run: the window is up; screenshot saved to $(realpath "$shot")"
    else
      echo "run: the window is up, but the screenshot failed (xwd, xwdtopnm and pnmtopng are needed)"
    fi
    break
  fi
  sleep 0.1
done
echo "run: the program keeps running; press Ctrl+C to stop it"
wait "$app_pid"
