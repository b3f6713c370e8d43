#!/bin/sh
# Runs a command against a real Secret Service of its own: a private D-Bus session bus, a
# private HOME (and XDG folders below it) and gnome-keyring-daemon unlocked with a test
# password. Everything is stopped and removed when the command ends; its exit status is kept.
# The command finds the password in QUORVEL_KEYRING_PASSWORD (tests that lock the keyring
# unlock it again with it). The bus starts without DISPLAY and WAYLAND_DISPLAY, so an unlock
# prompt of the private keyring never appears on a developer's screen; a test that wants one
# gives the bus a display of its own.
#
#   tests/support/with-keyring.sh COMMAND [ARG...]
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "with-keyring: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

home=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

# The runtime folder is private too: gnome-keyring puts its control socket there, and two
# parallel runs must never meet.
env -u DISPLAY -u WAYLAND_DISPLAY \
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" \
QUORVEL_KEYRING_PASSWORD="${QUORVEL_KEYRING_PASSWORD:-quorvel-test-keyring}" \
    dbus-run-session -- sh -c '
        set -eu
        printf %s "$QUORVEL_KEYRING_PASSWORD" |
            gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
        # --daemonize may return before the daemon owns its bus name; a call made before that
        # would have D-Bus activate a second, locked daemon.
        owner() {
            dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
                awk "{print \$2}"
        }
        pid=""
        tries=0
        while [ -z "$pid" ]; do
            pid=$(owner)
            [ -n "$pid" ] && break
            tries=$((tries + 1))
            if [ "$tries" -gt 200 ]; then
                echo "with-keyring: the Secret Service did not start" >&2
                exit 2
            fi
            sleep 0.05
        done
        status=0
        "$@" || status=$?
        # The daemon would leave with the bus; stopping it here makes the end certain.
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
        exit "$status"
    ' with-keyring "$@"
