#!/usr/bin/env bash
# The uninstaller from the system's programs list, silently, with the program closed, with it
# running, and with a copy running that does not close when asked (Wine's ping.exe in its place,
# which has no window to close): the program's folder (every DLL and plugin a running copy holds
# open included), its Start menu entry, its programs-list entry and its start at login are gone,
# no copy is left running; the user's settings stay. Between the cases the installer puts the
# program back.
WIN_SETUP=${1:?usage: test_uninstall.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_uninstall.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix

start_display 1920x1080
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zanbo'
link="$WIN_APPDATA/Microsoft/Windows/Start Menu/Programs/赞波电子木鱼.lnk"

for case in closed running deaf; do
  if [ ! -f "$WIN_INSTDIR/zanbo.exe" ]; then
    status=0
    win_silent_setup || status=$?
    [ $status -eq 0 ] && [ -f "$WIN_INSTDIR/zanbo.exe" ] || fail "$case: the installer did not put the program back ($status)"
  fi
  mkdir -p "$(dirname "$SETTINGS")"
  printf '{"zanbo.tapCount":7,"zanbo.isHelpme":false}' >"$SETTINGS"
  wine reg add "$run" /v Zanbo /d "\"$(winepath -w "$WIN_INSTDIR/zanbo.exe")\"" /f >/dev/null 2>&1
  [ -n "$(win_reg_query "$run" Zanbo)" ] || fail "$case: could not set up the start at login"
  if [ $case = running ]; then
    win_start_app
  elif [ $case = deaf ]; then
    cp "$WINEPREFIX/drive_c/windows/system32/ping.exe" "$WIN_INSTDIR/zanbo.exe"
    wine "$WIN_EXE" -n 3600 127.0.0.1 >/dev/null 2>&1 &
    E2E_PIDS+=($!)
    for _ in $(seq 100); do [ -n "$(win_app_pid)" ] && break; sleep 0.1; done
  fi
  [ $case = closed ] || [ -n "$(win_app_pid)" ] || fail "$case: the program is not running"
  kept=$(cat "$SETTINGS")

  uninstall=$(win_reg_query "$key" QuietUninstallString)
  [ -n "$uninstall" ] || fail "$case: no quiet uninstall command in the programs list"
  exe=$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<<"$uninstall")
  [ -n "$exe" ] || fail "$case: the quiet uninstall command is '$uninstall'"
  status=0
  timeout 300 wine "$exe" /S >"$E2E_TMP/uninstall.log" 2>&1 || status=$?
  # The uninstaller copies itself to the temporary folder and runs from there: wait for the prefix.
  wineserver -w
  [ $status -eq 0 ] || fail "$case: the uninstaller ended with $status"

  [ -z "$(win_app_pid)" ] || fail "$case: the program is still running"
  [ ! -e "$WIN_INSTDIR" ] || fail "$case: left behind ($(find "$WIN_INSTDIR" -type f | wc -l) files): $(find "$WIN_INSTDIR" | head -20)"
  [ ! -e "$link" ] || fail "$case: the Start menu entry is still there"
  [ -z "$(win_reg_query "$key" DisplayName)" ] || fail "$case: still in the programs list"
  [ -z "$(win_reg_query "$run" Zanbo)" ] || fail "$case: still started at login"
  pass "$case: program folder, Start menu entry, programs-list entry and start at login removed, no copy running"

  [ -f "$SETTINGS" ] && [ "$(cat "$SETTINGS")" = "$kept" ] || fail "$case: the settings were not kept"
  pass "$case: the user's settings kept ($SETTINGS)"
done
