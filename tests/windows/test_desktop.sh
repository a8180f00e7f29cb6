#!/usr/bin/env bash
# The installed Windows program under Wine on the desktop: clicks 3 px inside the window's
# corners reach an xev window beneath (a layered window's transparent pixels let them through);
# clicks inside the fish's outline strike, its holes and the band of its mouth included (the
# picture's all but invisible fill over its outline); with the menu shown the corner is the
# program's.
WIN_SETUP=${1:?usage: test_desktop.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_desktop.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix
# One strike per click, from no count.
rm -f "$SETTINGS"
mkdir -p "$(dirname "$SETTINGS")" && printf '{"zanbo.isHelpme":false}' >"$SETTINGS"
start_display 1920x1080

# The xev window first: without a window manager the window mapped last is on top, and the
# fish's window is to lie above it.
XEV_LOG="$E2E_TMP/xev.log"
xev -geometry 400x400+1558+718 -event button >"$XEV_LOG" 2>&1 &
E2E_PIDS+=($!)
sleep 1
win_start_app
sleep 1
read -r w h x y < <(window_geometry)
[ "$w $h $x $y" = "162 162 1658 818" ] || fail "the window is at $w $h $x $y"
# The same clicks as the Linux check's, at the same window pixels.
clicks_pass_by_the_fish "$w" "$h" "$x" "$y"

# The menu: its page covers the window; the corner is its back row, which goes back to the fish.
sleep 1.2
click_at $((x + 81)) $((y + 96)) 3
sleep 2
screenshot "$E2E_TMP/menu.png"
[ "$(pixel "$E2E_TMP/menu.png" $((x + 81)) $((y + 96)))" != "#000000" ] || fail "the menu did not open"
click_at $((x + 3)) $((y + 3))
sleep 1.5
[ "$(xev_presses)" = 4 ] || fail "with the menu shown, the corner click went to the window beneath"
screenshot "$E2E_TMP/back.png"
[ "$(pixel "$E2E_TMP/back.png" $((x + 81)) $((y + 96)))" = "#000000" ] || fail "the corner click did not reach the menu's back row"
pass "with the menu shown the corner click is the program's (it went back to the fish)"
