#!/usr/bin/env bash
# The .deb as a user gets it: made by CPack from a build folder, checked by lintian, unpacked
# with dpkg-deb, its files looked at, and the unpacked program started under Xvfb
# (installed.test.mjs). Exit 77 (skipped) names what is missing; never a silent pass.
#
#   tests/package/check_deb.sh BUILD_DIR
# QUORVEL_PACKAGE_KEEP=1 keeps the work folder (the .deb, lintian's report) and says where.
set -euo pipefail
build=$(realpath "${1:?usage: check_deb.sh BUILD_DIR}")
here=$(dirname "$(realpath "$0")")

for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate readelf node Xvfb; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"; exit 77; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "FAIL: no CPackConfig.cmake in $build"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-deb-XXXXXX")
if [ -n "${QUORVEL_PACKAGE_KEEP:-}" ]; then
  trap 'echo "kept $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "--- cpack"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack could not make the package"
  exit 1
fi
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log"; fail "cpack made no .deb"; exit 1; }
deb=${debs[0]}
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "--- lintian"
# Errors fail the test; warnings are listed (README.md, "Installing", says which remain and why).
lintian --tag-display-limit 0 --info "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

echo "--- files"
root=$work/root
dpkg-deb -x "$deb" "$root"
expect_file() { [ -f "$root/$1" ] || fail "missing /$1"; }
expect_file usr/bin/quorvel
[ -x "$root/usr/bin/quorvel" ] || fail "/usr/bin/quorvel is not executable"
expect_file usr/share/applications/quorvel.desktop
expect_file usr/share/icons/hicolor/scalable/apps/quorvel.svg
expect_file usr/share/man/man1/quorvel.1.gz
for doc in README.md copyright changelog.Debian.gz; do expect_file "usr/share/doc/quorvel/$doc"; done
desktop=$root/usr/share/applications/quorvel.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
  # What the entry starts and shows must be in the package.
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not in /usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no scalable icon"
fi
# Each PNG icon is as large as the folder it sits in says.
pngs=0
for png in "$root"/usr/share/icons/hicolor/*x*/apps/*.png; do
  [ -f "$png" ] || continue
  pngs=$((pngs + 1))
  want=$(basename "$(dirname "$(dirname "$png")")")
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$want" = "$got" ] || fail "$png is $got"
done
[ "$pngs" -ge 6 ] || fail "only $pngs PNG icons in hicolor"

echo "--- dependencies"
# Every library the executable links must come from a package named in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
in_depends() { grep -qxF "$1" <<<"$depends_names"; }
for lib in $(readelf -d "$root/usr/bin/quorvel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !found { print $NF; found = 1 }')
  [ -n "$path" ] || { fail "$lib is not installed here"; continue; }
  owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  in_depends "$owner" || fail "$lib ($owner) is not in Depends"
done
# Loaded at run time, not linked: the page engine's helper process, the SVG icon plug-ins.
for package in libqt6webenginecore6-bin libqt6svg6; do in_depends "$package" || fail "$package is not in Depends"; done

echo "--- the unpacked program"
switches=$(sed -n 's/^QUORVEL_TEST_SWITCHES:BOOL=//p' "$build/CMakeCache.txt")
echo "test switches in this build: ${switches:-?}"
QUORVEL_PACKAGE_TEST_SWITCHES=$switches QUORVEL_BIN="$root/usr/bin/quorvel" node --test --test-concurrency=1 "$here/installed.test.mjs" || fail "the unpacked program did not come up as it should"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package is fine"
