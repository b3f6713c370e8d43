#!/usr/bin/env bash
# Starts the program, also on a fresh headless machine:
# - Without a session bus (no desktop session: a server, an ssh login, a container) the program
#   gets a private D-Bus session with an unlocked gnome-keyring of its own, so that its storage
#   works; the keyring is kept between runs in $XDG_STATE_HOME/quorvel-run. With a reachable
#   session bus the program uses it, and with it the user's own keyring.
# - Without a display it starts a private Xvfb, waits until the window shows the painted page and
#   saves a screenshot of it next to the program, so that a headless machine still shows what the
#   program looks like.
set -euo pipefail
bin=${1:?usage: run.sh path/to/quorvel [args...]}
shift

session_bus_reachable() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# A private bus lives as long as the command dbus-run-session runs, so the script runs itself
# once more inside it.
if [ -z "${QUORVEL_RUN_INSIDE_PRIVATE_BUS:-}" ] && ! session_bus_reachable; then
  if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    echo "run: no session bus here, so the program gets a private one with an unlocked gnome-keyring of its own"
    QUORVEL_RUN_INSIDE_PRIVATE_BUS=1 exec dbus-run-session -- bash "$0" "$bin" "$@"
  fi
  echo "run: no session bus here, and no dbus-run-session or gnome-keyring-daemon to make one;" \
    "the program cannot store its settings (scripts/install-deps.sh installs them)"
fi

keyring_pid=""
keyring_runtime=""
xvfb_pid=""
app_pid=""
cleanup() {
  set +e
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; fi
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null; fi
  if [ -n "$keyring_runtime" ]; then rm -rf "$keyring_runtime"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "${QUORVEL_RUN_INSIDE_PRIVATE_BUS:-}" ]; then
  unset QUORVEL_RUN_INSIDE_PRIVATE_BUS
  # The keyring's file stays between runs: the program's data, in the user's own folders, is
  # locked with the key kept in it. Its password is no secret; this keyring exists only so that
  # the program can run where no desktop keyring is.
  keyring_home=${XDG_STATE_HOME:-$HOME/.local/state}/quorvel-run
  mkdir -p "$keyring_home"
  chmod 700 "$keyring_home"
  # The daemon's control socket goes into a folder of its own, away from any other keyring.
  keyring_runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-run-keyring.XXXXXX")
  printf %s "${QUORVEL_RUN_KEYRING_PASSWORD:-quorvel-run}" |
    XDG_DATA_HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_runtime" \
      gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  # --daemonize may return before the daemon owns its bus name; a call made before that would
  # have D-Bus start a second, locked daemon.
  for _ in $(seq 200); do
    keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}' || true)
    [ -n "$keyring_pid" ] && break
    sleep 0.05
  done
  if [ -n "$keyring_pid" ]; then
    echo "run: keyring in $keyring_home/keyrings (password: \$QUORVEL_RUN_KEYRING_PASSWORD, else quorvel-run)"
  else
    echo "run: the private gnome-keyring did not start; the program cannot store its settings"
  fi
fi

if [ -n "${DISPLAY:-}" ]; then
  "$bin" "$@" &
  app_pid=$!
  wait "$app_pid"
  exit $?
fi

for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
: "${display:?no free X display number}"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

echo "run: no display here, so the program runs on a private Xvfb ($display)"
"$bin" "$@" &
app_pid=$!

# The window appears once the page has rendered, but the web engine paints it a moment later:
# until then the picture is one colour (black). So it is taken again until it shows more.
shot="$(dirname "$bin")/screenshot.png"
picture="$(dirname "$bin")/screenshot.ppm"
one_colour() { [ "$(ppmhist -noheader "$picture" 2>/dev/null | head -n 2 | wc -l)" -lt 2 ]; }
win=""
for _ in $(seq 600); do
  kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; exit $?; }
  win=$(xdotool search --onlyvisible --name '^Quorvel' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "run: no window after 60 s"
else
  painted=""
  for _ in $(seq 60); do
    if xwd -silent -id "$win" 2>/dev/null | xwdtopnm > "$picture" 2>/dev/null && ! one_colour; then
      painted=yes
      break
    fi
    sleep 0.5
  done
  if [ -s "$picture" ] && pnmtopng < "$picture" > "$shot" 2>/dev/null; then
    if [ -n "$painted" ]; then
      echo "run: the window is up; screenshot saved to $(realpath "$shot")"
    else
      echo "run: the window is up but still one colour after 30 s; screenshot saved to $(realpath "$shot")"
    fi
  else
    echo "run: the window is up, but the screenshot failed (xwd, xwdtopnm, ppmhist and pnmtopng are needed)"
  fi
  rm -f "$picture"
fi
echo "run: the program keeps running; press Ctrl+C to stop it"
wait "$app_pid"
