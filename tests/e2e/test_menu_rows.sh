#!/usr/bin/env bash
# The real program under Xvfb, read as a screen reader reads it: the menu with every section
# open, scrolled from top to bottom with the mouse wheel. Every row's title and subtitle lie
# inside the row and inside the window.
ZANBO=${1:?usage: test_menu_rows.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

start_display 1920x1080
new_profile
# Long texts and a huge count, as a user may have them.
mkdir -p "$(dirname "$SETTINGS")"
cat >"$SETTINGS" <<'JSON'
{"zanbo.autoText": "一二三四五六七八九十一二三四五六七八九十", "zanbo.tapCount": 98765432101234,
 "zanbo.selectedImageName": "xiaochou", "zanbo.isHelpme": false}
JSON
start_a11y
start_app
read -r cx cy < <(picture_centre)
read -r w h x y < <(window_geometry)

click_at "$cx" "$cy" 3
sleep 1
a11y find "< 返回" >/dev/null || fail "the menu did not open"
wheel() { xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat "$2" --delay 50 "$1"; sleep 0.4; }
# Scrolls the menu down from its top until NAME shows wholly inside the window, then clicks it.
open_section() {
  wheel 4 20
  local i b bx by bw bh
  for i in $(seq 12); do
    # Rows scrolled out of the list are not showing to a screen reader.
    if b=$(a11y find "$1"); then read -r bx by bw bh <<<"$b"; else by=-1; bh=0; fi
    if [ "$by" -ge "$y" ] && [ $((by + bh)) -le $((y + h)) ]; then
      click_at $((bx + bw / 2)) $((by + bh / 2)); sleep 0.3; return 0
    fi
    wheel 5 1
  done
  a11y dump >&2
  fail "'$1' never scrolled into the window"
}
for section in "文字  +1" "敲击声" "帮我敲"; do open_section "$section"; done
wheel 4 20

for step in $(seq 8); do
  out=$(a11y rows "$x" "$y" "$w" "$h" 2>&1) || { a11y dump >&2; fail "scroll step $step: $out"; }
  wheel 5 1
done
pass "every row's texts lie inside the row and the window, scrolled through"
