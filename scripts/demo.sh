#!/usr/bin/env bash
# The apps page end to end on this machine: a local distribution server with sample manifests and
# a signed sample installer (tools/dist_server.py), a private Wine prefix in which ZELBO POS is
# installed (an older build than the server offers) and ZELBO Office is not, and the program
# started against both with a private HOME. Everything lives in build/demo (or $QUORVEL_DEMO_DIR)
# and stays there.
#
#     bash scripts/demo.sh build/debug/quorvel [--port 8443]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:?usage: demo.sh path/to/quorvel [--port N]}
shift
port=8443
if [ "${1:-}" = "--port" ]; then port=${2:?}; fi

demo=$(realpath -m "${QUORVEL_DEMO_DIR:-build/demo}")
mkdir -p "$demo/home" "$demo/data" "$demo/config" "$demo/tmp"
export HOME=$demo/home XDG_DATA_HOME=$demo/data XDG_CONFIG_HOME=$demo/config TMPDIR=$demo/tmp
export WINEPREFIX=$demo/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if command -v wineserver >/dev/null; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server, in the background; it prints "port N" once the CA files are in place.
python3 tools/dist_server.py "$demo/server" --port "$port" > "$demo/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 300); do
  grep -q '^port ' "$demo/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$demo/server.out"; exit 1; }
  sleep 0.1
done
echo "demo: distribution server on https://127.0.0.1:$port (requests in $demo/server/requests.log)"

# A real prefix when Wine is here, so that the installer can actually run; its helpers must not
# inherit our output (see docs/architecture.md).
if command -v wine >/dev/null && [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "demo: preparing the Wine prefix $WINEPREFIX (takes a few seconds the first time)"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
pos="$WINEPREFIX/drive_c/Program Files/ZELBO POS"
mkdir -p "$pos/META-INF/AIR"
cp "$demo/server/sample-installer.exe" "$pos/ZELBOPOS.exe"
cat > "$pos/META-INF/AIR/application.xml" <<'XML'
<?xml version="1.0" encoding="utf-8" standalone="no"?>
<application xmlns="http://ns.adobe.com/air/application/33.1">
  <id>com.zelbo.pos</id>
  <filename>ZELBOPOS</filename>
  <name>ZELBO POS</name>
  <versionNumber>1.4.1</versionNumber>
  <versionLabel>5120</versionLabel>
</application>
XML
rm -rf "$WINEPREFIX/drive_c/Program Files/ZELBO Office" "$WINEPREFIX/drive_c/Program Files (x86)/ZELBO Office"

base="https://127.0.0.1:$port"
# The server plays the delivered probe on its own path, the way the real host answers it.
probe_path=$(python3 -c 'import sys; sys.path.insert(0, "tests/support"); import https_server; print(https_server.shipped_probe()[0])')
cat > "$demo/config.json" <<JSON
{
  "distribution_base_url": "$base",
  "probe_url": "$base$probe_path",
  "updater_endpoint": "$base/Quorvel/.updates/latest.json",
  "tls_extra_ca_file": "$demo/server/trusted-cas.pem",
  "installer_publishers": ["Quorvel Demo Publisher"]
}
JSON
echo "demo: ZELBO POS build 5120 is installed, the server offers 5121; ZELBO Office is not installed"
echo "demo: open Apps in the program; downloaded installers land in folders quorvel-download-* under $TMPDIR; only installers signed by \"Quorvel Demo Publisher\" start"
bash scripts/run.sh "$bin" --config "$demo/config.json"
