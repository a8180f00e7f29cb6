#!/usr/bin/env bash
# The real program under Xvfb: strike the wooden fish, open the menu, press its cross (found by
# its accessible name). The program ends with exit code 0, and every strike made before the
# cross is in the settings file: the automatic strike writes one a second, so the last one
# lands just before the cross.
ZANBO=${1:?usage: test_menu_cross.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

start_display 1920x1080
new_profile
start_a11y
export QT_LOGGING_RULES="zanbo.debug=true"
start_app
read -r cx cy < <(picture_centre)

click_at "$cx" "$cy"
sleep 1.2
click_at "$cx" "$cy" 3
sleep 1
a11y find "< 返回" >/dev/null || fail "the menu did not open"
click_name "退出"

for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP_PID" 2>/dev/null && fail "still running after the cross"
status=0
wait "$APP_PID" || status=$?
[ $status -eq 0 ] || fail "the cross ended the program with $status"
pass "the cross ended the program with 0"

strikes=$(grep -c 'demusic$' "$E2E_TMP/app.log" || true)
[ "$strikes" -ge 2 ] || fail "only $strikes strikes"
[ "$(settings_value tapCount)" = "$strikes" ] || fail "tapCount on disk is '$(settings_value tapCount)' after $strikes strikes"
pass "all $strikes strikes are in the settings file"
