#!/usr/bin/env bash
# The uninstaller from the system's programs list, silently: the program's folder, its Start menu
# entry, its programs-list entry and its start at login are gone; the user's settings stay.
WIN_SETUP=${1:?usage: test_uninstall.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_uninstall.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix

start_display 1920x1080
mkdir -p "$(dirname "$SETTINGS")"
[ -f "$SETTINGS" ] || printf '{"zanbo.tapCount":7}' >"$SETTINGS"
kept=$(cat "$SETTINGS")
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
wine reg add "$run" /v Zanbo /d "\"$(winepath -w "$WIN_INSTDIR/zanbo.exe")\"" /f >/dev/null 2>&1
[ -n "$(win_reg_query "$run" Zanbo)" ] || fail "could not set up the start at login"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zanbo'
uninstall=$(win_reg_query "$key" QuietUninstallString)
[ -n "$uninstall" ] || fail "no quiet uninstall command in the programs list"
status=0
# The uninstaller copies itself to the temporary folder and runs from there: wait for the prefix.
exe=$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<<"$uninstall")
[ -n "$exe" ] || fail "the quiet uninstall command is '$uninstall'"
timeout 300 wine "$exe" /S >"$E2E_TMP/uninstall.log" 2>&1 || status=$?
wineserver -w
[ $status -eq 0 ] || fail "the uninstaller ended with $status"

[ ! -e "$WIN_INSTDIR" ] || fail "left behind: $(find "$WIN_INSTDIR" | head -20)"
[ ! -e "$WIN_APPDATA/Microsoft/Windows/Start Menu/Programs/赞波电子木鱼.lnk" ] || fail "the Start menu entry is still there"
[ -z "$(win_reg_query "$key" DisplayName)" ] || fail "still in the programs list"
[ -z "$(win_reg_query "$run" Zanbo)" ] || fail "still started at login"
pass "program folder, Start menu entry, programs-list entry and start at login removed"

[ -f "$SETTINGS" ] && [ "$(cat "$SETTINGS")" = "$kept" ] || fail "the settings were not kept"
pass "the user's settings kept ($SETTINGS)"
