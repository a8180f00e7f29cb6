#!/usr/bin/env bash
# The real program under Xvfb, as a new user meets the automatic strike and the fish's colour.
# With "帮我敲" on, a click starts the automatic strike; "帮我敲" switched off on the menu and the
# speed page saved show a new wooden fish view over the striking one; a click on that view
# strikes once, and then the count stays still. On a new profile, "帮我敲" switched off and the
# cross leave the fish black at the next start.
ZANBO=$(realpath "${1:?usage: test_auto_strike.sh path/to/zanbo}")
source "$(dirname "$0")/lib.sh"

start_display 1920x1080
new_profile
start_a11y
export QT_LOGGING_RULES="zanbo.debug=true"
start_app
read -r cx cy < <(picture_centre)
strikes() { grep -c 'demusic$' "$E2E_TMP/app.log" || true; }

click_at "$cx" "$cy" # "帮我敲" is on while nothing is stored
sleep 2.3
[ "$(strikes)" -ge 3 ] || fail "the automatic strike did not start: $(strikes) strikes"
click_at "$cx" "$cy" 3
sleep 1
a11y find "< 返回" >/dev/null || fail "the menu did not open"
click_in_menu "帮我敲"
click_in_menu "帮我敲" "check box"
[ "$(settings_value isHelpme)" = "false" ] || fail "isHelpme is '$(settings_value isHelpme)' after the switch"
click_in_menu "敲击声"
click_in_menu "播放速度"
click_name "保存"
sleep 1
a11y find "木鱼" >/dev/null || fail "the save showed no wooden fish view"
click_at "$cx" "$cy"
sleep 1
before=$(strikes)
sleep 5
[ "$(strikes)" = "$before" ] || fail "the count went on after the click with 帮我敲 off: $before, then $(strikes) strikes"
pass "a click with 帮我敲 off stops the automatic strike; the count stays at $before for 5 s"
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null || true

new_profile
start_a11y
start_app
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy" 3
sleep 1
click_in_menu "帮我敲"
click_in_menu "帮我敲" "check box"
sleep 0.5
wheel_menu 4 20 # back to the top, where the cross is
click_name "退出"
for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP_PID" 2>/dev/null && fail "still running after the cross"
start_app
sleep 0.5
screenshot "$E2E_TMP/again.png"
[ "$(pixel "$E2E_TMP/again.png" "$cx" "$cy")" = "#000000" ] ||
  fail "the fish is $(pixel "$E2E_TMP/again.png" "$cx" "$cy") after saving other settings on a new profile, not black"
pass "saving other settings on a new profile leaves the fish black (isLight $(settings_value isLight))"
