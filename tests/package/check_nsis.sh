#!/usr/bin/env bash
# The Windows installer recipe (cmake/windows/), built with Debian's makensis around a stand-in
# program and run under Wine: silent install, an update as the program starts it (/S /UPDATE)
# over a running older version, uninstall keeping the user's data, /REMOVEDATA, and what the
# installer ends and deletes. The stand-in (nsis/stand_in.cpp) is a real Windows program,
# cross-compiled here once per version, that the test runs as a Quorvel with a child and uses to
# write credentials. The real installer is built on Windows (docs/windows.md); this checks the
# script, not windeployqt.
#
#   tests/package/check_nsis.sh VERSION     (the update goes from VERSION to the next minor)
set -euo pipefail
version=${1:?usage: check_nsis.sh VERSION}
here=$(dirname "$(realpath "$0")")
mingw=x86_64-w64-mingw32-g++-posix
for tool in cmake cpack makensis wine wineserver winepath $mingw; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"; exit 77; }
done

IFS=. read -r major minor _ <<<"$version"
update_version=$major.$((minor + 1)).0

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-nsis-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The account the program writes its vault key's credential with.
account=$(sed -n 's/.*credential_account = "\([^"]*\)".*/\1/p' "$here/../../src/db/key_vault.h")
[ -n "$account" ] || { echo "FAIL: no credential_account in src/db/key_vault.h"; exit 1; }

# Builds the installer of version $1 around a stand-in that says it is that version; prints its path.
build_installer() {
  local v=$1 dir=$work/$1
  mkdir -p "$dir"
  "$mingw" -std=c++23 -O1 -municode -Wall -Wextra -DSTAND_IN_VERSION="\"$v\"" "$here/nsis/stand_in.cpp" \
    -static -ladvapi32 -o "$dir/quorvel.exe" >&2 || { echo "FAIL: the stand-in program does not build" >&2; return 1; }
  cmake -S "$here/nsis" -B "$dir/build" -DQUORVEL_VERSION="$v" -DSTAND_IN="$dir/quorvel.exe" >"$dir/cmake.log" 2>&1 \
    || { cat "$dir/cmake.log" >&2; return 1; }
  (cd "$dir/build" && cpack -B "$dir/out") >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log" >&2; return 1; }
  local installer=$dir/out/QuorvelSetup-$v.exe
  [ -f "$installer" ] || { cat "$dir/cpack.log" >&2; echo "FAIL: no $installer" >&2; return 1; }
  # A per-user installer must not ask for elevation: its manifest says asInvoker.
  grep -aq 'level="asInvoker"' "$installer" || { echo "FAIL: the installer's manifest does not say asInvoker" >&2; return 1; }
  echo "$installer"
}
# Both at once: the test has a time limit, and each build mostly waits on one compiler or makensis.
build_installer "$version" >"$work/installer" &
first=$!
build_installer "$update_version" >"$work/update" || exit 1
wait "$first" || exit 1
installer=$(cat "$work/installer")
update=$(cat "$work/update")
exec "$here/../support/with-wine.sh" "$here/nsis/in_wine.sh" "$installer" "$version" "$update" "$update_version" "$account"
