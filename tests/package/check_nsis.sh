#!/usr/bin/env bash
# The Windows installer recipe (cmake/windows/), built with Debian's makensis around a stand-in
# program and run under Wine: silent install, uninstall keeping the user's data, /REMOVEDATA, and
# what the installer ends and deletes. The stand-in (nsis/stand_in.cpp) is a real Windows program,
# cross-compiled here, that the test runs as a Quorvel with a child and uses to write credentials.
# The real installer is built on Windows (docs/windows.md); this checks the script, not windeployqt.
#
#   tests/package/check_nsis.sh VERSION
set -euo pipefail
version=${1:?usage: check_nsis.sh VERSION}
here=$(dirname "$(realpath "$0")")
mingw=x86_64-w64-mingw32-g++-posix
for tool in cmake cpack makensis wine wineserver winepath $mingw; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-nsis-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$mingw" -std=c++23 -O1 -municode -Wall -Wextra "$here/nsis/stand_in.cpp" -static -ladvapi32 -o "$work/quorvel.exe" \
  || { echo "FAIL: the stand-in program does not build"; exit 1; }
# The account the program writes its vault key's credential with.
account=$(sed -n 's/.*credential_account = "\([^"]*\)".*/\1/p' "$here/../../src/db/key_vault.h")
[ -n "$account" ] || { echo "FAIL: no credential_account in src/db/key_vault.h"; exit 1; }
cmake -S "$here/nsis" -B "$work/build" -DQUORVEL_VERSION="$version" -DSTAND_IN="$work/quorvel.exe" >"$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log"; exit 1; }
(cd "$work/build" && cpack -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
installer=$work/out/QuorvelSetup-$version.exe
[ -f "$installer" ] || { cat "$work/cpack.log"; echo "FAIL: no $installer"; exit 1; }
# A per-user installer must not ask for elevation: its manifest says asInvoker.
grep -aq 'level="asInvoker"' "$installer" || { echo "FAIL: the installer's manifest does not say asInvoker"; exit 1; }
exec "$here/../support/with-wine.sh" "$here/nsis/in_wine.sh" "$installer" "$version" "$account"
