#!/usr/bin/env bash
# The apps page and the program's own update end to end on this machine: a local distribution
# server with sample manifests, a signed sample installer and a demo release of Quorvel itself
# (tools/dist_server.py), a private Wine prefix in which ZELBO POS is installed (an older build
# than the server offers) and ZELBO Office is not, and the program started against both with a
# private HOME. scripts/demo-setup.sh prepares all of it; this script adds the running parts.
# Everything lives in build/demo (or $QUORVEL_DEMO_DIR) and stays there.
#
#     bash scripts/demo.sh build/debug/quorvel [--port 8443]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:?usage: demo.sh path/to/quorvel [--port N]}
shift
port=8443
if [ "${1:-}" = "--port" ]; then port=${2:?}; fi

demo=$(realpath -m "${QUORVEL_DEMO_DIR:-build/demo}")
export QUORVEL_DEMO_DIR=$demo
export HOME=$demo/home XDG_DATA_HOME=$demo/data XDG_CONFIG_HOME=$demo/config TMPDIR=$demo/tmp
export WINEPREFIX=$demo/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if command -v wineserver >/dev/null; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A real prefix when Wine is here, so that the installer can actually run; made before the setup
# writes ZELBO POS into it. Its helpers must not inherit our output (see docs/architecture.md).
mkdir -p "$demo/home" "$demo/data" "$demo/config" "$demo/tmp"
if command -v wine >/dev/null && [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "demo: preparing the Wine prefix $WINEPREFIX (takes a few seconds the first time)"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi

bash scripts/demo-setup.sh "$bin" --port "$port"

# The server, in the background; it prints "port N" once it listens.
python3 tools/dist_server.py "$demo/server" --port "$port" > "$demo/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 300); do
  grep -q '^port ' "$demo/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$demo/server.out"; exit 1; }
  sleep 0.1
done
echo "demo: distribution server on https://127.0.0.1:$port (requests in $demo/server/requests.log)"
echo "demo: ZELBO POS build 5120 is installed, the server offers 5121; ZELBO Office is not installed"
echo "demo: open Apps in the program; downloaded installers land in folders quorvel-download-* under $TMPDIR; only installers signed by \"Quorvel Demo Publisher\" start"
echo "demo: the program offers its own update at the bottom right of its window; Install downloads and checks the" \
  "placeholder .deb and shows the administrator's command. Do not run it: the package would replace an installed Quorvel"
bash scripts/run.sh "$bin" --config "$demo/config.json"
