#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, then the UI's npm
# packages. Safe to run again: apt is asked only for what is missing, and `apt-get update` runs
# at most once.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # core libraries
  nlohmann-json3-dev libasio-dev libssl-dev libcurl4-openssl-dev libexpat1-dev liblz4-dev
  libsqlcipher-dev libsecret-1-dev libxss-dev libx11-dev
  # the XSync extension's idle-time counter, whose alarms tell the idle monitor when to wake
  libxext-dev
  # the Qt webview shell
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6webenginecore6-bin libqt6svg6 qt6-qpa-plugins libgl1-mesa-dri fonts-dejavu-core
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils x11-apps xdotool xauth netpbm trayer
  # the end-to-end tests run the program as an ordinary user, who may need to pass a folder (acl)
  acl
  # a window manager for the tests that minimise the window (Xvfb alone has none)
  openbox
  # a desktop notification service for the notification tests (on their private session bus)
  dunst
  # the sources from which the tests make a decimal-comma locale with localedef
  locales
  # browser tests of the UI; the HTTPS test server and its test CA
  chromium
  python3 openssl
  # the Windows workflow, read by its check (tests/scripts/check_workflow.py)
  python3-yaml
  # storage tests: a private Secret Service, the reference age tool, a plain SQLite reader
  dbus-daemon dbus-bin gnome-keyring age sqlite3 libsqlite3-dev
  # the NetworkManager stand-in on a private system bus that tells the program of a network change
  python3-dbus python3-gi
  # the Windows platform layer, cross-compiled and run under Wine
  g++-mingw-w64-x86-64-posix wine wine64
  # the program icon, rendered from its SVG (res/windows/make_icon.py, the Linux icon theme sizes)
  librsvg2-bin
  # apps: installers are signed for tests with osslsigncode (and started through Wine, above)
  osslsigncode
  # the program's own update packages are signed with minisign (tools/publish_release.py), and
  # the tests check our verifier against the tool's signatures
  minisign
  # fuzzing: clang with libFuzzer and the sanitizers (16: clang 14 cannot compile libstdc++ 12's
  # std::expected); the soak's plot
  clang-16 libclang-rt-16-dev gnuplot-nox
  # `make format` (.clang-format)
  clang-format-14
  # the log button's glyph on Linux desktops
  fonts-noto-color-emoji
  # packaging: the .deb's checks (lintian, desktop-file-validate) and the Windows installer's
  # script, built with makensis and tried under Wine
  lintian desktop-file-utils nsis
)
# Node.js for the UI build: Debian's, unless a newer one with its own npm is already there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The UI's packages, exactly as the lock file lists them; skipped when already in place.
stamp=ui/node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ ui/package-lock.json -nt "$stamp" ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
echo "install-deps: done"
