#!/usr/bin/env bash
# The Windows installer under Wine, silently, into a fresh prefix that the other Windows checks
# of this run then use: the program's folder under the user's own programs folder, the Start
# menu entry, the entry in the system's programs list.
WIN_SETUP=${1:?usage: test_install.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_install.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"

start_display 1920x1080
win_new_prefix
pass "fresh Wine prefix"

status=0
win_silent_setup || status=$?
[ $status -eq 0 ] || fail "the installer ended with $status"
[ -f "$WIN_INSTDIR/zanbo.exe" ] || fail "no zanbo.exe in $WIN_INSTDIR"
[ -f "$WIN_INSTDIR/uninstall.exe" ] || fail "no uninstaller in $WIN_INSTDIR"
[ -f "$WIN_INSTDIR/qt.conf" ] || fail "no qt.conf beside the program"
pass "installed for this user into %LOCALAPPDATA%\\Programs\\Zanbo ($(du -sm "$WIN_INSTDIR" | cut -f1) MB)"

link="$WIN_APPDATA/Microsoft/Windows/Start Menu/Programs/赞波电子木鱼.lnk"
[ -f "$link" ] || fail "no Start menu entry '赞波电子木鱼' (the Start menu holds: $(ls "$WIN_APPDATA/Microsoft/Windows/Start Menu/Programs" 2>&1))"
pass "Start menu entry 赞波电子木鱼"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zanbo'
[ "$(win_reg_query "$key" DisplayName)" = "赞波电子木鱼" ] || fail "the programs list has no entry named 赞波电子木鱼"
uninstall=$(win_reg_query "$key" UninstallString)
case "$uninstall" in *'\Zanbo\uninstall.exe"') ;; *) fail "the programs list's uninstaller is '$uninstall'" ;; esac
pass "listed in the programs list with its uninstaller"

# Nothing went where only an administrator may write.
[ ! -e "$WINEPREFIX/drive_c/Program Files/Zanbo" ] || fail "files under Program Files"
pass "nothing under Program Files"
