#!/bin/sh
# Runs a Windows program under Wine in a private prefix with a private HOME, and removes both
# afterwards; the program's exit status is kept. design.md, "Windows pieces under Wine", has
# the why of each step (the wineserver is started first with its streams on /dev/null, or
# Wine's helpers would hold the caller's output pipe open).
#
#   tests/support/with-wine.sh PROGRAM.exe [ARG...]
#   tests/support/with-wine.sh SCRIPT.sh [ARG...]   (bash, with WINEPREFIX and the rest set)
#
# wineboot costs 10 to 15 s, so a check that needs several Windows programs runs one driver that
# starts the others in the same prefix (tests/windows/). When Wine cannot run at all (not
# installed, or no prefix can be made), this says so and exits with 77, which CTest is told to
# count as skipped: the wrapped program must not use that status itself.
set -eu
skip() {
    echo "with-wine: SKIPPED, $*"
    exit 77
}
if [ "$#" -eq 0 ]; then
    echo "usage: $0 PROGRAM.exe [ARG...]" >&2
    exit 2
fi
command -v wine >/dev/null || skip "wine is missing (scripts/install-deps.sh installs it)"
command -v wineserver >/dev/null || skip "wineserver is missing (scripts/install-deps.sh installs it)"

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

wineserver -p </dev/null >/dev/null 2>&1 || skip "the wineserver does not start"
wineboot -i </dev/null >/dev/null 2>&1 || skip "wineboot cannot make a prefix"

status=0
case "$1" in
    *.sh) bash "$@" </dev/null || status=$? ;;
    *) wine "$@" </dev/null || status=$? ;;
esac
exit "$status"
