#!/usr/bin/env bash
# The fish is never lost off screen: after a mode change that leaves it outside the display,
# and after the monitor that holds it goes away (xrandr monitors), the whole fish is back at the
# primary display's corner (the window's side stays the start's); a mode change that leaves it
# on screen does not move it; the tray's 显示木鱼 brings back a window moved off every screen.
ZANBO=${1:?usage: test_screens.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"
command -v xrandr >/dev/null || fail "xrandr is not installed (x11-xserver-utils)"
SNI="/usr/bin/python3 $(dirname "$0")/sni.py"

start_display 1920x1080
new_profile
start_session_bus
ITEMS="$E2E_TMP/items"
: >"$ITEMS"
$SNI watcher "$ITEMS" &
E2E_PIDS+=($!)
mkdir -p "$(dirname "$SETTINGS")"
echo '{"zanbo.isHelpme": false}' >"$SETTINGS"
start_app
[ "$(window_geometry)" = "162 162 1658 818" ] || fail "the start is at $(window_geometry)"

# until_at "W H X Y" WHAT : waits for the window there (a few seconds at most) and says how long
# it took.
until_at() {
  local start=$(date +%s%N) i
  for i in $(seq 100); do
    [ "$(window_geometry)" = "$1" ] && { pass "$2: at $1 (w h x y) after $(( ($(date +%s%N) - start) / 1000000 )) ms"; return 0; }
    sleep 0.05
  done
  fail "$2: the window is at $(window_geometry), not $1"
}

# A smaller mode: the corner of 1280x720 with the side of the start (162).
xrandr --newmode small 74.25 1280 1390 1430 1650 720 725 730 750 >/dev/null
xrandr --addmode screen small >/dev/null
xrandr --output screen --mode small --fb 1280x720 >/dev/null
until_at "162 162 1018 458" "after the mode change to 1280x720"
screenshot "$E2E_TMP/small.png"
[ "$(identify -format %wx%h "$E2E_TMP/small.png")" = 1280x720 ] || fail "the screen is $(identify -format %wx%h "$E2E_TMP/small.png")"
read -r cx cy < <(picture_centre)
[ "$(pixel "$E2E_TMP/small.png" "$cx" "$cy")" = "#000000" ] || fail "the fish is not seen on the 1280x720 screen"

# Back to 1920x1080: the fish is wholly on screen where it is, and stays.
xrandr --output screen --mode 1920x1080 --fb 1920x1080 >/dev/null
sleep 1.5
[ "$(window_geometry)" = "162 162 1018 458" ] || fail "a mode change that left it on screen moved it to $(window_geometry)"
pass "back at 1920x1080 it stays where it is"

# Two monitors side by side (the display's output taken by the left one, primary, a second
# one beside it); the fish goes to the right one.
xrandr --setmonitor '*left' 960/254x1080/286+0+0 screen >/dev/null
xrandr --setmonitor right 960/254x1080/286+960+0 none >/dev/null
sleep 1
xdotool windowmove "$(window_id)" 1658 818
sleep 0.5
[ "$(window_geometry)" = "162 162 1658 818" ] || fail "the window did not move to the right monitor: $(window_geometry)"
xrandr --delmonitor right >/dev/null
until_at "162 162 698 818" "after the right-hand monitor went away"
xrandr --delmonitor left >/dev/null
sleep 0.5

# Moved off every screen, hidden and shown from the tray: back at the corner.
for _ in $(seq 50); do [ -s "$ITEMS" ] && break; sleep 0.1; done
item=$(head -n1 "$ITEMS")
[ -n "$item" ] || fail "no tray item"
xdotool windowmove "$(window_id)" -1000 -1000
sleep 0.5
[ "$(window_geometry)" = "162 162 -1000 -1000" ] || fail "the window was not moved off the screen: $(window_geometry)"
$SNI click "$item" "隐藏木鱼" || fail "cannot hide"
sleep 0.5
$SNI click "$item" "显示木鱼" || fail "cannot show"
until_at "162 162 1658 818" "显示木鱼 with the window off every screen"
