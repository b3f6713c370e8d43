#!/usr/bin/env bash
# Everything `make demo` needs before the program starts, without starting anything: the
# distribution server's folder (tools/dist_server.py --prepare-only), ZELBO POS build 5120 in the
# private Wine prefix, a demo release of Quorvel itself one minor version newer than the build
# (a tiny .deb and a signed .exe, signed with a minisign key made here and published with
# tools/publish_release.py into the folder the server serves) and the configuration that points
# the program at all of it. Run again, it keeps the key and the packages and publishes them anew
# for the port. Everything lives in build/demo (or $QUORVEL_DEMO_DIR).
#
#     bash scripts/demo-setup.sh path/to/quorvel [--port 8443]
#
# scripts/demo.sh runs it, then the server and the program; tests/e2e/demo_update.test.mjs runs
# it and its own server.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:?usage: demo-setup.sh path/to/quorvel [--port N]}
shift
port=8443
if [ "${1:-}" = "--port" ]; then port=${2:?}; fi

demo=$(realpath -m "${QUORVEL_DEMO_DIR:-build/demo}")
server=$demo/server
base="https://127.0.0.1:$port"
mkdir -p "$demo/home" "$demo/data" "$demo/config" "$demo/tmp"

# The version the build runs, from the build itself when it is there: the release must be newer,
# or the program does not take it.
running_version() {
  local cache
  cache="$(dirname "$bin")/CMakeCache.txt"
  if [ -f "$cache" ]; then
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache"
  else
    sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
  fi
}

# The server's CAs, the signed sample installer and the routes; the routes are written again
# when the server starts, with the release published below.
python3 tools/dist_server.py "$server" --port "$port" --prepare-only

# The demo's own prefix, never one named in the environment: the demo writes into it.
prefix=$demo/wine
pos="$prefix/drive_c/Program Files/ZELBO POS"
mkdir -p "$pos/META-INF/AIR"
cp "$server/sample-installer.exe" "$pos/ZELBOPOS.exe"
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
rm -rf "$prefix/drive_c/Program Files/ZELBO Office" "$prefix/drive_c/Program Files (x86)/ZELBO Office"

running=$(running_version)
IFS=. read -r major minor _ <<<"$running"
version="$major.$((minor + 1)).0"

# The demo's own signing key, without a password so that nothing asks for one. It signs nothing
# but this demo: the program trusts it only through the demo's configuration.
keys=$demo/release-key
if [ ! -f "$keys/demo.key" ]; then
  mkdir -p "$keys"
  minisign -G -W -p "$keys/demo.pub" -s "$keys/demo.key" >/dev/null
fi

# A package once made is kept: the publishing tool refuses other bytes under a published version,
# as a real host's caches would keep the first ones.
release=$demo/release/$version
deb=$release/quorvel_${version}_amd64.deb
if [ ! -f "$deb" ]; then
  root=$demo/release/package-root
  rm -rf "$root"
  mkdir -p "$root/DEBIAN" "$root/usr/share/doc/quorvel" "$release"
  cat > "$root/DEBIAN/control" <<CONTROL
Package: quorvel
Version: $version
Architecture: amd64
Maintainer: Quorvel demo <demo@localhost>
Section: misc
Priority: optional
Description: Quorvel demo release (a placeholder)
 Made by scripts/demo-setup.sh to show the program's self-update. It holds
 one text file; do not install it where the real Quorvel is installed.
CONTROL
  printf 'Quorvel %s: the demo release of scripts/demo-setup.sh, a placeholder.\n' "$version" \
    > "$root/usr/share/doc/quorvel/DEMO"
  dpkg-deb --root-owner-group --build "$root" "$deb.partial" >/dev/null
  mv "$deb.partial" "$deb"
  rm -rf "$root"
fi
# The Windows installer is the sample one, signed by the demo publisher that the configuration
# names; the publishing tool wants one package per platform.
[ -f "$release/Quorvel-Setup-$version.exe" ] || cp "$server/sample-installer.exe" "$release/Quorvel-Setup-$version.exe"

notes=$demo/release/notes-$version.txt
cat > "$notes" <<NOTES
Quorvel $version, the demo release.
The update notice, the download and the signature check work as with a real release.
The package is a placeholder: do not install it.
NOTES

# Published for this port: the manifest's addresses name it.
python3 tools/publish_release.py "$release" --version "$version" --notes-file "$notes" \
  --secret-key "$keys/demo.key" --public-key "$keys/demo.pub" \
  --base-url "$base/Quorvel" --out "$server/site/Quorvel" >/dev/null

probe_path=$(python3 -c 'import sys; sys.path.insert(0, "tests/support"); import https_server; print(https_server.shipped_probe()[0])')
cat > "$demo/config.json" <<JSON
{
  "distribution_base_url": "$base",
  "probe_url": "$base$probe_path",
  "updater_endpoint": "$base/Quorvel/.updates/latest.json",
  "updater_pubkey": "$(base64 -w0 "$keys/demo.pub")",
  "updater_publishers": ["Quorvel Demo Publisher"],
  "tls_extra_ca_file": "$server/trusted-cas.pem",
  "installer_publishers": ["Quorvel Demo Publisher"]
}
JSON
echo "demo: prepared in $demo; Quorvel $running runs, the server offers Quorvel $version"
