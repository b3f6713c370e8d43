#!/bin/sh
# Runs a Windows program under Wine in a private prefix with a private HOME, and removes both
# afterwards; the program's exit status is kept. design.md, "Windows pieces under Wine", has the
# why of each step (the wineserver is started first with its streams on /dev/null, or Wine's
# helpers would hold the caller's output pipe open).
#
#   tests/support/with-wine.sh PROGRAM.exe [ARG...]
set -eu
if [ "$#" -eq 0 ]; then
    echo "usage: $0 PROGRAM.exe [ARG...]" >&2
    exit 2
fi
command -v wine >/dev/null || { echo "with-wine: wine is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX")
export WINEPREFIX="$root/prefix" WINEARCH=win64 WINEDEBUG=-all HOME="$root/home"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
status=0
wine "$@" </dev/null || status=$?
exit "$status"
