#!/usr/bin/env bash
# Runs inside tests/support/with-wine.sh (private prefix, WINEPREFIX set): installs the per-user
# installer silently, looks at what it left, reinstalls and uninstalls with a Quorvel running
# that has started a program of its own, updates to the next version as the program does (/S
# /UPDATE), reinstalls while a file is still held, uninstalls with and without /REMOVEDATA with
# the program's credential or another program's of the same name.
#
#   in_wine.sh QuorvelSetup.exe VERSION UpdateSetup.exe UPDATE_VERSION CREDENTIAL_ACCOUNT
set -uo pipefail
installer=${1:?installer}
version=${2:?version}
update=${3:?update installer}
update_version=${4:?update version}
account=${5:?credential account}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

win() { wine "$@" 2>/dev/null | tr -d '\r'; }
win_local=$(win cmd /c echo %LOCALAPPDATA%)
win_roaming=$(win cmd /c echo %APPDATA%)
local=$(winepath -u "$win_local" 2>/dev/null)
roaming=$(winepath -u "$win_roaming" 2>/dev/null)
[ -d "$local" ] && [ -d "$roaming" ] || { echo "FAIL: no per-user folders in the prefix ($win_local, $win_roaming)"; exit 1; }
win_inst="$win_local\\Programs\\Quorvel"
inst=$local/Programs/Quorvel
shortcut=$roaming/Microsoft/Windows/Start\ Menu/Programs/Quorvel.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'

# The data of one value as `reg query` prints it, or nothing when the value does not exist.
reg_value() { win reg query "$1" /v "$2" | sed -n "s/^ *$2 \{1,\}REG_[A-Z_]\{1,\} \{1,\}//p"; }
# The user's data and a start-with-login entry, as the program would have made them.
make_user_data() {
  mkdir -p "$roaming/com.zelbo-pos.quorvel" "$local/com.zelbo-pos.quorvel/logs"
  echo "1 [INFO] App started, setting it up..." >"$roaming/com.zelbo-pos.quorvel/quorvel.log"
  echo "settings" >"$local/com.zelbo-pos.quorvel/.local.db"
  win reg add "$run_key" /v quorvel /t REG_SZ /d "$1 " /f >/dev/null
  win reg add "$approved_key" /v quorvel /t REG_BINARY /d 020000000000000000000000 /f >/dev/null
}
data_kept() { [ -f "$roaming/com.zelbo-pos.quorvel/quorvel.log" ] && [ -f "$local/com.zelbo-pos.quorvel/.local.db" ]; }
data_gone() { [ ! -e "$roaming/com.zelbo-pos.quorvel" ] && [ ! -e "$local/com.zelbo-pos.quorvel" ]; }
# The uninstaller copies itself to %TEMP%\~nsu*.tmp and runs from there while the started one
# returns at once: wait for that copy of this prefix to end (wineserver -w would also wait for
# Wine's own services, which never end).
nsis_copies() {
  local pid
  for pid in $(pgrep -f '~nsu' || true); do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}
# The Linux processes of the Windows programs of this prefix whose command line holds $1.
running() {
  local pid
  for pid in $(pgrep -f "$1" || true); do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}
# Wine's own output is kept and shown when the program fails, so that a failure says why. An
# installer that waits for an answer nobody can give is stopped after two minutes.
run_and_wait() {
  local out s i
  out=$(mktemp)
  WINEDEBUG=err+all timeout 120 wine "$@" >"$out" 2>&1
  s=$?
  for i in $(seq 600); do
    [ -z "$(nsis_copies)" ] && break
    sleep 0.1
  done
  if [ -n "$(nsis_copies)" ]; then
    echo "FAIL: the uninstaller's copy still runs after 60 s"
    s=1
  fi
  if [ "$s" -ne 0 ]; then
    echo "wine $* exited with $s:"
    sed 's/^/  | /' "$out"
  fi
  rm -f "$out"
  return $s
}

echo "--- silent install"
run_and_wait "$installer" /S || fail "the installer exited with an error"
[ -f "$inst/bin/quorvel.exe" ] && [ -f "$inst/bin/resources/stand-in.txt" ] && ok "files in $win_inst" || fail "files missing in $inst: $(find "$inst" 2>&1)"
[ -f "$inst/Uninstall.exe" ] && ok "uninstaller written" || fail "no Uninstall.exe"
[ -f "$shortcut" ] && ok "Start-menu entry" || fail "no Start-menu entry at $shortcut"
[ "$(reg_value "$uninstall_key" DisplayName)" = Quorvel ] && ok "listed in installed apps" || fail "no DisplayName under $uninstall_key"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "DisplayVersion is not $version"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$win_inst" ] || fail "InstallLocation is not $win_inst"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$win_inst\\Uninstall.exe\"" ] || fail "UninstallString: $(reg_value "$uninstall_key" UninstallString)"

# The stand-in as a running Quorvel (from the installation folder) that has started a ZELBO
# installer (a copy of the stand-in elsewhere, which also reads and writes the credentials),
# both running when this returns.
helper=$local/Temp/zelbo/zelbo-pos-setup.exe
mkdir -p "$(dirname "$helper")"
cp "$inst/bin/quorvel.exe" "$helper"
helper_win=$(winepath -w "$helper" 2>/dev/null)
start_quorvel_with_child() {
  STAND_IN_CHILD=$helper_win wine "$inst/bin/quorvel.exe" --start-child </dev/null >/dev/null 2>&1 &
  local i
  for i in $(seq 300); do
    [ -n "$(running 'quorvel.exe --start-child')" ] && [ -n "$(running 'zelbo-pos-setup.exe.* --wait')" ] && return 0
    sleep 0.1
  done
  fail "the stand-in Quorvel and its child did not start"
  return 1
}
# After $1 ran: this user's Quorvel has ended, the program it started has not.
ended_quorvel_only() {
  local i
  for i in $(seq 100); do
    [ -z "$(running 'quorvel.exe --start-child')" ] && break
    sleep 0.1
  done
  [ -z "$(running 'quorvel.exe --start-child')" ] && ok "$1 ends the running Quorvel" \
    || fail "$1 left the running Quorvel running"
  [ -n "$(running 'zelbo-pos-setup.exe.* --wait')" ] && ok "$1 leaves the installer Quorvel started running" \
    || fail "$1 ended the installer Quorvel had started"
  wine taskkill /F /IM zelbo-pos-setup.exe >/dev/null 2>&1
  wine taskkill /F /IM quorvel.exe >/dev/null 2>&1
  for i in $(seq 100); do
    [ -z "$(running 'zelbo-pos-setup.exe.* --wait')" ] && [ -z "$(running 'quorvel.exe --start-child')" ] \
      && [ -z "$(running "$started_alone")" ] && break
    sleep 0.1
  done
}
credential() { win "$helper_win" --credential "$@"; }
installed_version() { win "$inst/bin/quorvel.exe" --version; }

# A quorvel.exe of this prefix started with no arguments, as the installer starts the new version;
# the stand-in then writes its version to $started_report (STAND_IN_STARTED reaches it through the
# installer's environment).
started_report=$local/Temp/quorvel-started.txt
STAND_IN_STARTED=$(winepath -w "$started_report" 2>/dev/null)
export STAND_IN_STARTED
started_alone='Quorvel.bin.quorvel\.exe"?$'
# After an install that must start the program: a quorvel.exe without arguments runs from the
# installation and says it is version $2.
started_version() {
  local i
  for i in $(seq 100); do
    [ -n "$(running "$started_alone")" ] && [ -s "$started_report" ] && break
    sleep 0.1
  done
  [ -n "$(running "$started_alone")" ] && [ "$(cat "$started_report" 2>/dev/null)" = "$2" ] \
    && ok "$1 starts the installed $2" \
    || fail "$1 did not start the installed $2 (running: '$(running "$started_alone")', it said: '$(cat "$started_report" 2>/dev/null)')"
}
# After an install that must not start the program. The installer has ended by then, and it
# starts the program before it ends (as in started_version), so nothing can still be on its way.
started_nothing() {
  [ -z "$(running "$started_alone")" ] && [ ! -e "$started_report" ] && ok "$1 starts nothing" \
    || fail "$1 started the program (running: '$(running "$started_alone")')"
}
credential_user() { credential show; }

# Another process holds the installed version.txt with no sharing, as a page-engine process or a
# scanner that has not let go yet, until $held is removed (at most $1 seconds); returns once it
# holds it.
held=$local/Temp/held.txt
holder=
hold_installed_program() {
  rm -f "$held"
  wine "$helper" --hold "$win_inst\\bin\\resources\\version.txt" "$1" "$(winepath -w "$held" 2>/dev/null)" </dev/null >/dev/null 2>&1 &
  holder=$!
  local i
  for i in $(seq 300); do
    [ -e "$held" ] && return 0
    sleep 0.1
  done
  fail "the helper did not get hold of the installed version.txt"
}
let_go() {
  rm -f "$held"
  wait "$holder"
}

version_file() { tr -d '\r\n' <"$inst/bin/resources/version.txt"; }

echo "--- a reinstall over a running Quorvel"
rm -f "$started_report"
start_quorvel_with_child && run_and_wait "$installer" /S || fail "the reinstall exited with an error"
started_nothing "a silent install without /UPDATE"
ended_quorvel_only "the reinstall"

echo "--- an update as the program starts it (/S /UPDATE) over a running older Quorvel"
# What the quitting program leaves held is let go only after the installer has ended that
# Quorvel, and 2 s later still: by then an installer that does not wait has already met it.
make_user_data "$win_inst\\bin\\quorvel.exe"
credential own "$account" >/dev/null
rm -f "$started_report"
start_quorvel_with_child && hold_installed_program 300
run_and_wait "$update" /S /UPDATE &
updating=$!
for i in $(seq 600); do
  [ -z "$(running 'quorvel.exe --start-child')" ] && break
  sleep 0.1
done
sleep 2
let_go
wait "$updating" || fail "the update exited with an error"
started_version "the update" "$update_version"
ended_quorvel_only "the update"
[ "$(version_file)" = "$update_version" ] && ok "a file still held when the installer started is replaced once let go" \
  || fail "the held file was not replaced: it says $(version_file), not $update_version"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$update_version" ] && ok "installed apps lists $update_version" \
  || fail "DisplayVersion after the update: $(reg_value "$uninstall_key" DisplayVersion)"
[ "$(installed_version)" = "$update_version" ] && ok "the program's files replaced" \
  || fail "the installed program says it is $(installed_version), not $update_version"
data_kept && ok "the update keeps the user's data" || fail "the update removed the user's data"
[ "$(credential_user)" = "$account" ] && ok "the update keeps the program's credential" \
  || fail "the credential after the update: $(credential_user)"

echo "--- an install with /UPDATE while a file of the installation is held past the installer's wait"
rm -f "$started_report"
hold_installed_program 300
# NSIS's exit code 2: the script aborted the install (a time-out or a crash would say otherwise).
run_and_wait "$installer" /S /UPDATE >/dev/null
status=$?
[ "$status" -eq 2 ] && ok "the install over a file held throughout fails" \
  || fail "the install over a file held throughout ended with $status, not 2"
let_go
[ "$(installed_version)" = "$update_version" ] && [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$update_version" ] \
  && ok "a failed install replaces nothing" \
  || fail "after the failed install: the program says $(installed_version), installed apps $(reg_value "$uninstall_key" DisplayVersion)"
started_version "a failed install with /UPDATE, which replaced nothing," "$update_version"

echo "--- uninstall keeps the user's data"
make_user_data "$win_inst\\bin\\quorvel.exe"
credential own "$account" >/dev/null
start_quorvel_with_child && run_and_wait "$inst/Uninstall.exe" /S || fail "the uninstaller exited with an error"
ended_quorvel_only "the uninstall"
[ "$(credential_user)" = "$account" ] && ok "the program's credential kept" || fail "the credential went without /REMOVEDATA: $(credential_user)"
[ ! -e "$inst" ] && ok "installation folder removed" || fail "left behind: $(find "$inst" 2>&1)"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ -z "$(reg_value "$uninstall_key" DisplayName)" ] || fail "still listed in installed apps"
data_kept && ok "data kept" || fail "the user's data was removed without /REMOVEDATA"
[ -z "$(reg_value "$run_key" quorvel)" ] && [ -z "$(reg_value "$approved_key" quorvel)" ] \
  && ok "start with login of the removed copy removed" || fail "start with login still points at the removed program"

echo "--- uninstall /REMOVEDATA"
run_and_wait "$installer" /S || fail "the second install exited with an error"
# Start with login of another copy of the program is not this installation's to remove.
make_user_data 'C:\Elsewhere\quorvel.exe'
run_and_wait "$inst/Uninstall.exe" /S /REMOVEDATA || fail "the uninstaller exited with an error"
[ ! -e "$inst" ] || fail "installation folder left behind"
data_gone && ok "data removed" || fail "data still there after /REMOVEDATA"
[ "$(reg_value "$run_key" quorvel)" = 'C:\Elsewhere\quorvel.exe ' ] && ok "another copy's start with login kept" \
  || fail "start with login of another copy was changed: '$(reg_value "$run_key" quorvel)'"
[ "$(credential_user)" = none ] && ok "the program's credential removed" || fail "the program's credential stays: $(credential_user)"

echo "--- uninstall /REMOVEDATA with another program's credential of the same name"
run_and_wait "$installer" /S || fail "the third install exited with an error"
credential other >/dev/null
run_and_wait "$inst/Uninstall.exe" /S /REMOVEDATA || fail "the uninstaller exited with an error"
[ "$(credential_user)" = shop-owner@example.com ] && ok "another program's credential named User kept" \
  || fail "another program's credential was deleted: $(credential_user)"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "the installer behaves"
