#!/usr/bin/env bash
# The installer run again, silently, over a running copy of the program: it closes that copy and
# replaces every file the copy held open; the program then starts from the new files, with the
# user's settings as they were.
WIN_SETUP=${1:?usage: test_reinstall.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_reinstall.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix

start_display 1920x1080
start_recorder
# What the installer puts there, file by file.
sums() { (cd "$WIN_INSTDIR" && find . -type f ! -name uninstall.exe -print0 | sort -z | xargs -0 sha256sum); }
sums >"$E2E_TMP/installed.sums"
# The copy that runs is an older one: every executable and DLL carries a few more bytes at its
# end (Windows' loader ignores data after the last section), so a file left unreplaced shows.
find "$WIN_INSTDIR" -type f \( -name '*.dll' -o -name '*.exe' \) ! -name uninstall.exe \
  -exec sh -c 'for f; do printf "older copy" >>"$f"; done' sh {} +
! sums | cmp -s - "$E2E_TMP/installed.sums" || fail "the older copy looks like the new one"

mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.tapCount":11,"zanbo.isHelpme":false}' >"$SETTINGS"
win_start_app
[ -n "$(win_app_pid)" ] || fail "the older copy is not running"
pass "an older copy runs from $WIN_INSTDIR"

status=0
win_silent_setup || status=$?
[ $status -eq 0 ] || fail "the installer ended with $status"
[ -z "$(win_app_pid)" ] || fail "the older copy is still running"
if ! sums | cmp -s - "$E2E_TMP/installed.sums"; then
  sums | diff "$E2E_TMP/installed.sums" - | grep '^>' | head -20 >&2
  fail "files not replaced (above: what is there now)"
fi
pass "the installer closed the running copy and replaced every file"

win_start_app
[ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["zanbo.tapCount"])' "$SETTINGS")" = 11 ] \
  || fail "the settings changed: $(cat "$SETTINGS")"
pass "the new copy starts, with the settings as they were"
