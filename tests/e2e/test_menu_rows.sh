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
# Scrolls the menu down from its top until NAME shows wholly inside the window, then clicks it.
open_section() { wheel_menu 4 20; click_in_menu "$1"; }
for section in "文字  +1" "敲击声" "帮我敲"; do open_section "$section"; done
wheel_menu 4 20

for step in $(seq 8); do
  out=$(a11y rows "$x" "$y" "$w" "$h" 2>&1) || { a11y dump >&2; fail "scroll step $step: $out"; }
  wheel_menu 5 1
done
pass "every row's texts lie inside the row and the window, scrolled through"
