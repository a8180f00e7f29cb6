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

start_display 1920x1080
mkdir -p "$(dirname "$SETTINGS")"
rm -f "$SETTINGS"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS" # one strike per click

# The xev window first: without a window manager the window mapped last is on top, and the
# fish's window is to lie above it.
xev -geometry 400x400+1558+718 -event button >"$E2E_TMP/xev.log" 2>&1 &
E2E_PIDS+=($!)
sleep 1
win_start_app
sleep 1
read -r w h x y < <(window_geometry)
[ "$w $h $x $y" = "162 162 1658 818" ] || fail "the window is at $w $h $x $y"
presses() { grep -c ButtonPress "$E2E_TMP/xev.log" || true; }
count() { settings_value tapCount; }

n=0
for corner in "$((x + 3)) $((y + 3))" "$((x + w - 4)) $((y + 3))" "$((x + 3)) $((y + h - 4))" "$((x + w - 4)) $((y + h - 4))"; do
  read -r px py <<<"$corner"
  click_at "$px" "$py"
  n=$((n + 1))
  for _ in $(seq 20); do [ "$(presses)" = $n ] && break; sleep 0.1; done
  [ "$(presses)" = $n ] || fail "the click at $px,$py did not reach the window beneath ($(presses) of $n)"
done
[ -z "$(count)" ] || [ "$(count)" = 0 ] || fail "a corner click struck ($(count))"
pass "clicks 3 px inside each corner reach the window beneath"

# The body, the mouth slit (the band across the body), its end holes, a cut of the scales: the
# same window pixels as the Linux check, where the black fish is not drawn.
screenshot "$E2E_TMP/fish.png"
struck=0
for p in "81 96" "74 110" "52 110" "93 110" "74 82" "88 81"; do
  read -r dx dy <<<"$p"
  if [ "$p" != "81 96" ]; then
    [ "$(pixel "$E2E_TMP/fish.png" $((x + dx)) $((y + dy)))" != "#000000" ] || fail "$p is not a hole of the picture"
  fi
  sleep 0.6
  click_at $((x + dx)) $((y + dy))
  struck=$((struck + 1))
  for _ in $(seq 30); do [ "$(count)" = "$struck" ] && break; sleep 0.1; done
  [ "$(count)" = "$struck" ] || fail "the click at $p (window) did not strike (count $(count), wanted $struck)"
done
[ "$(presses)" = 4 ] || fail "a click inside the outline reached the window beneath"
pass "clicks inside the outline strike, the body's holes and the mouth slit included ($struck strikes)"

# The menu: its page covers the window; the corner is its back row, which goes back to the fish.
sleep 1.2
click_at $((x + 81)) $((y + 96)) 3
sleep 2
screenshot "$E2E_TMP/menu.png"
[ "$(pixel "$E2E_TMP/menu.png" $((x + 81)) $((y + 96)))" != "#000000" ] || fail "the menu did not open"
click_at $((x + 3)) $((y + 3))
sleep 1.5
[ "$(presses)" = 4 ] || fail "with the menu shown, the corner click went to the window beneath"
screenshot "$E2E_TMP/back.png"
[ "$(pixel "$E2E_TMP/back.png" $((x + 81)) $((y + 96)))" = "#000000" ] || fail "the corner click did not reach the menu's back row"
pass "with the menu shown the corner click is the program's (it went back to the fish)"
