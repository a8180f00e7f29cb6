#!/usr/bin/env bash
# The program on a desktop as a user has it (Xvfb with openbox and xfce4-panel on a private
# session bus): no task list button, before and after the tray hides and shows it; clicks on the
# transparent corners reach the window beneath (an xev window), clicks anywhere inside the
# fish's outline, its holes included, strike; while the menu is shown the whole window is the
# program's; the tray's 记住位置 keeps the place of a drag across a quit with the menu's cross.
ZANBO=${1:?usage: test_desktop.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"
command -v openbox >/dev/null || fail "openbox is not installed"
command -v xfce4-panel >/dev/null || fail "xfce4-panel is not installed"
SNI="/usr/bin/python3 $(dirname "$0")/sni.py"

start_display 1920x1080
new_profile
start_a11y # the session bus, shared by the panel and the screen reader
openbox >"$E2E_TMP/openbox.log" 2>&1 &
E2E_PIDS+=($!)

# A panel along the top: its task list, then its tray.
panel_conf="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$panel_conf"
cat >"$panel_conf/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="27"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
EOF
xfce4-panel >"$E2E_TMP/panel.log" 2>&1 &
PANEL_PID=$!
# The panel stays on a plain SIGTERM: it is told to quit, and ended for good if it does not.
end_panel() {
  local status=$?
  set +e # (a failing step here would end the trap under set -e, leaving the display running)
  xfce4-panel --quit >/dev/null 2>&1 || true
  sleep 0.5
  kill -9 "$PANEL_PID" 2>/dev/null || true
  wait "$PANEL_PID" 2>/dev/null || true
  (exit $status)
  e2e_cleanup
}
trap end_panel EXIT
# A window with a task list button, for reference.
xmessage -geometry 300x100+200+300 "reference" >/dev/null 2>&1 &
E2E_PIDS+=($!)
sleep 3

# The panel's strip: the reference's button, then (once the program runs) its tray icon, then
# nothing. A button of the program's would stand between the two.
panel_strip() { screenshot "$E2E_TMP/panel.png"; convert "$E2E_TMP/panel.png" -crop 1920x27+0+0 +repage "$1"; }
# colours FILE X W : how many colours the strip has between X and X+W
colours() { convert "$1" -crop "$3x21+$2+3" +repage -format "%k" info:; }
panel_strip "$E2E_TMP/before.png"
[ "$(colours "$E2E_TMP/before.png" 20 150)" -gt 10 ] || fail "the panel shows no button for the reference window"

mkdir -p "$(dirname "$SETTINGS")"
echo '{"zanbo.isHelpme": false}' >"$SETTINGS" # one strike per click
start_app
sleep 2
states() { xprop -id "$(window_id)" _NET_WM_STATE; }
for state in _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_ABOVE; do
  states | grep -q "$state" || fail "no $state: $(states)"
done
panel_strip "$E2E_TMP/after.png"
[ "$(colours "$E2E_TMP/after.png" 260 1400)" -le 2 ] || fail "the task list shows more than the reference (see $E2E_TMP/after.png)"
[ "$(colours "$E2E_TMP/after.png" 205 40)" -gt 10 ] || fail "no tray icon beside the task list"
pass "skip taskbar, skip pager, above; the task list shows only the reference window, the tray the icon"

# The tray icon as the panel draws it (27-pixel panel), beside the program's 48-pixel icon.
if [ -n "${E2E_SHOTS:-}" ]; then
  convert "$E2E_TMP/after.png" -crop 40x27+200+0 +repage -background '#f6f5f4' -gravity center -extent 60x60 \
    "$(dirname "$0")/../../assets/desktop/icons/hicolor/48x48/apps/io.github.zanbo.Zanbo.png" -gravity center -extent 60x60 \
    +append -scale 300% "$E2E_SHOTS/tray-icon-beside-48.png"
fi

# The tray hides and shows the fish: the states are there again.
# panel_item : the program's tray item as the panel has it registered.
panel_item() {
  item=""
  for _ in $(seq 50); do
    item=$(gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
      -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
      grep -o "':[0-9.]*/StatusNotifierItem'" | tr -d "'" | head -n1) && [ -n "$item" ] && return 0
    sleep 0.1
  done
  fail "no tray item registered with the panel"
}
panel_item
click_item() { $SNI click "$item" "$1" || fail "cannot click '$1'"; sleep 0.6; }
click_item "隐藏木鱼"
click_item "显示木鱼"
for state in _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_ABOVE; do
  states | grep -q "$state" || fail "no $state after hide and show: $(states)"
done
panel_strip "$E2E_TMP/again.png"
[ "$(colours "$E2E_TMP/again.png" 260 1400)" -le 2 ] || fail "the task list shows the program after hide and show"
pass "after the tray hid and showed it: the same states, no task list button"

# An xev window beneath the fish's window.
read -r w h x y < <(window_geometry)
XEV_LOG="$E2E_TMP/xev.log"
xev -geometry 400x400+$((x - 100))+$((y - 100)) -event button >"$XEV_LOG" 2>&1 &
E2E_PIDS+=($!)
sleep 1.5
[ "$(xev_presses)" = 0 ] || fail "xev saw presses before any click"
clicks_pass_by_the_fish "$w" "$h" "$x" "$y"

# The menu: the whole window is the program's. The corner is its back row: the click closes it.
sleep 1.2
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy" 3
sleep 1.2
a11y find "< 返回" >/dev/null || fail "the menu did not open"
click_at $((x + 3)) $((y + 3))
sleep 1
[ "$(xev_presses)" = 4 ] || fail "with the menu shown, the corner click went to the window beneath"
a11y find "< 返回" >/dev/null && fail "the corner click did not reach the menu (its back row)"
pass "with the menu shown the corner click is the program's (it went back to the fish)"


# 记住位置: off by default; on, a drag's place survives a quit with the menu's cross.
quit_with_cross() {
  read -r cx cy < <(picture_centre)
  click_at "$cx" "$cy" 3
  sleep 1.2
  click_name "退出"
  for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$APP_PID" 2>/dev/null && fail "still running after the cross"
  wait "$APP_PID" 2>/dev/null || true
}
restart() {
  start_app
  sleep 1
  panel_item
}
$SNI menu "$item" | grep -qxF $'记住位置\toff' || fail "记住位置 is not an unchecked item: $($SNI menu "$item")"
# drag_away : drags the fish up and left (the window manager moves it: by about the distance).
drag_away() {
  read -r cx cy < <(picture_centre)
  drag_from "$cx" "$cy" -400 -300
  placed=$(window_geometry)
  [ "$placed" != "162 162 1658 818" ] || fail "the drag did not move the window"
}
drag_away
quit_with_cross
restart
[ "$(window_geometry)" = "162 162 1658 818" ] || fail "with 记住位置 off the start put it at $(window_geometry)"
pass "记住位置 off: a start after a drag is at the corner"

click_item "记住位置"
$SNI menu "$item" | grep -qxF $'记住位置\ton' || fail "no check mark: $($SNI menu "$item")"
drag_away
quit_with_cross
read -r _ _ px py <<<"$placed"
[ "$(settings_value windowPlace)" = "\"$px,$py\"" ] || fail "the place kept is $(settings_value windowPlace), the drag left it at $px,$py"
restart
[ "$(window_geometry)" = "$placed" ] || fail "with 记住位置 on the start put it at $(window_geometry), not at $placed"
$SNI menu "$item" | grep -qxF $'记住位置\ton' || fail "the check mark is gone after a start"
pass "记住位置 on: a drag, the cross, a start: the fish where it was left"

# A kept place no screen shows any more (the display got smaller): the corner.
quit_with_cross
python3 - "$SETTINGS" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["zanbo.windowPlace"] = "1850,518"
json.dump(d, open(sys.argv[1], "w"))
PY
restart
[ "$(window_geometry)" = "162 162 1658 818" ] || fail "a kept place off the screen started at $(window_geometry)"
click_item "记住位置"
quit_with_cross
restart
[ "$(window_geometry)" = "162 162 1658 818" ] || fail "switched off again, the start is at $(window_geometry)"
pass "a kept place partly off the screen, or 记住位置 off again: the corner"
