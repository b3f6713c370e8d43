#!/bin/bash
# Starts the HTTPS test server (tests/support/https_server.py, with its own test CA) on
# 127.0.0.1 and runs a Windows program under Wine beside it; meant to be run by with-wine.sh,
# which has set up the prefix:
#
#   tests/support/with-wine.sh tests/windows/with_https_server.sh PROGRAM.exe [ARG...]
#
# The program finds the server through QUORVEL_TEST_HTTPS_PORT and its state folder (ca.pem,
# routes.json, requests.log) through QUORVEL_TEST_HTTPS_DIR, as a Windows path.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
state=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-https.XXXXXX")
python3 "$here/../support/https_server.py" "$state" >"$state/server.out" 2>"$state/server.err" </dev/null &
server=$!
stop() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$state"
}
trap stop EXIT

port=
for _ in $(seq 100); do
    port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$state/server.out")
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the HTTPS test server did not start:" >&2
    cat "$state/server.err" >&2
    exit 1
fi
export QUORVEL_TEST_HTTPS_PORT="$port"
QUORVEL_TEST_HTTPS_DIR="Z:$(printf '%s' "$state" | tr / '\\')"
export QUORVEL_TEST_HTTPS_DIR
status=0
wine "$@" </dev/null || status=$?
exit "$status"
