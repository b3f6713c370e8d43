#!/bin/sh
# Runs a command against a real Secret Service of its own: a private D-Bus session bus, a
# private HOME (and XDG folders below it) and gnome-keyring-daemon unlocked with a test
# password. Everything is stopped and removed when the command ends; its exit status is kept.
# The command finds the password in QUORVEL_KEYRING_PASSWORD (tests that lock the keyring
# unlock it again with it). The bus starts without DISPLAY and WAYLAND_DISPLAY, so an unlock
# prompt of the private keyring never appears on a developer's screen; a test that wants one
# gives the bus a display of its own.
#
# With --as-test-user, run as root, the bus and the keyring belong to the tests' ordinary user
# (tests/support/test-user.sh), whom the end-to-end tests run the program as: a program of one
# uid cannot use another uid's session bus, and a shop's keyring is its user's own. The command
# itself still runs as root (it starts the program as that user); the bus lets root in.
#
#   tests/support/with-keyring.sh [--as-test-user] COMMAND [ARG...]
set -eu

here=$(dirname "$0")
as_test_user=false
if [ "${1:-}" = --as-test-user ]; then
    as_test_user=true
    shift
fi
if [ "$#" -eq 0 ]; then
    echo "usage: $0 [--as-test-user] COMMAND [ARG...]" >&2
    exit 2
fi
for tool in dbus-daemon gnome-keyring-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "with-keyring: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

home=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring.XXXXXX")
bus_pid=""
keyring_pid=""
stop_all() {
    # The daemon would leave with the bus; stopping it first makes the end certain.
    [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

# How the daemons are started: as the caller, or as the test user on a bus that lets root in.
owner=""
bus_config=--session
if $as_test_user && [ "$(id -u)" -eq 0 ]; then
    user=$("$here/test-user.sh" "$here/test-user-bus.conf")
    owner="setpriv --reuid=$(id -u "$user") --regid=$(id -g "$user") --init-groups"
    bus_config="--config-file=$(cd "$here" && pwd)/test-user-bus.conf"
    chown -R "$user:$(id -g "$user")" "$home"
fi

# The runtime folder is private too: gnome-keyring puts its control socket there, and two
# parallel runs must never meet.
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" \
    QUORVEL_KEYRING_PASSWORD="${QUORVEL_KEYRING_PASSWORD:-quorvel-test-keyring}"
unset DISPLAY WAYLAND_DISPLAY

# --fork returns once the bus listens; it prints its address and its pid first.
$owner dbus-daemon "$bus_config" --fork --print-address=1 --print-pid=1 >"$home/bus"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$home/bus")
bus_pid=$(sed -n 2p "$home/bus")
export DBUS_SESSION_BUS_ADDRESS

printf %s "$QUORVEL_KEYRING_PASSWORD" |
    $owner gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
# --daemonize may return before the daemon owns its bus name; a call made before that would
# have D-Bus activate a second, locked daemon.
secrets_owner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        awk '{print $2}'
}
tries=0
while [ -z "$keyring_pid" ]; do
    keyring_pid=$(secrets_owner)
    [ -n "$keyring_pid" ] && break
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "with-keyring: the Secret Service did not start" >&2
        exit 2
    fi
    sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"
