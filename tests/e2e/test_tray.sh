#!/usr/bin/env bash
# The tray icon under Xvfb on a private session bus with a test StatusNotifier host (sni.py):
# the program registers its item when the host comes up after it (as a panel may at login) and
# when it is there first; the tooltip follows the count; the menu hides and shows the fish,
# writes and removes the autostart entry, and quits with 0 with every strike on disk.
ZANBO=${1:?usage: test_tray.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"
SNI="/usr/bin/python3 $(dirname "$0")/sni.py"

start_display 1920x1080
new_profile

# A session bus of our own, and a tray host on it that logs what registers.
start_session_bus
ITEMS="$E2E_TMP/items"
start_host() {
  : >"$ITEMS"
  : >"$ITEMS.ids"
  : >"$ITEMS.notes"
  $SNI watcher "$ITEMS" &
  HOST_PID=$!
  E2E_PIDS+=($HOST_PID)
  for _ in $(seq 50); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  fail "the test tray host did not start"
}
wait_item() {
  for _ in $(seq 100); do [ -s "$ITEMS" ] && { ITEM=$(head -n1 "$ITEMS"); return 0; }; sleep 0.05; done
  cat "$E2E_TMP/app.log" >&2
  fail "no tray item registered"
}
menu() { $SNI menu "$ITEM"; }
click_item() { $SNI click "$ITEM" "$1" || fail "cannot click '$1'"; sleep 0.4; }
# menu_has LINE : the menu shows that line, allowing the item a moment to send its new layout.
# (The menu is read whole first: grep -q leaving a pipe early fails the pipe under pipefail.)
menu_has() {
  local m
  for _ in $(seq 20); do m=$(menu 2>/dev/null) && grep -qxF "$1" <<<"$m" && return 0; sleep 0.2; done
  return 1
}
map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }

# One strike per click: the automatic strike stays off.
mkdir -p "$(dirname "$SETTINGS")"
echo '{"zanbo.isHelpme": false}' >"$SETTINGS"

# 1. The host appears after the program.
start_app
win=$(window_id)
start_host
wait_item
pass "the item registered when the host came up after the program"

# The item goes by the program's name in a tray's lists, and still shows its picture.
names=$($SNI names "$ITEM")
[ "$(sed -n 1p <<<"$names")" = "赞波电子木鱼" ] || fail "the item's Id is '$(sed -n 1p <<<"$names")'"
[ "$(sed -n 2p <<<"$names")" = "赞波电子木鱼" ] || fail "the item's Title is '$(sed -n 2p <<<"$names")'"
[ -n "$(sed -n 3p <<<"$names")" ] || fail "the item sends no picture"
pass "the item's Id and Title are 赞波电子木鱼, its pictures $(sed -n 3p <<<"$names")"

tip=$($SNI tooltip "$ITEM")
[ "$tip" = "赞波电子木鱼 · 已敲 0 次" ] || fail "tooltip '$tip'"
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy"
for _ in $(seq 30); do tip=$($SNI tooltip "$ITEM"); [ "$tip" = "赞波电子木鱼 · 已敲 1 次" ] && break; sleep 0.1; done
[ "$tip" = "赞波电子木鱼 · 已敲 1 次" ] || fail "tooltip after a strike '$tip'"
pass "the tooltip shows the count"

want_menu=$'隐藏木鱼\n开机自启\toff\n记住位置\toff\n退出'
[ "$(menu)" = "$want_menu" ] || fail "menu: $(menu)"
click_item "隐藏木鱼"
[ "$(map_state "$win")" = IsUnMapped ] || fail "the fish is still shown"
menu_has "显示木鱼" || fail "menu after hiding: $(menu)"
click_item "显示木鱼"
[ "$(map_state "$win")" = IsViewable ] || fail "the fish did not come back"
[ "$(window_geometry)" = "162 162 1658 818" ] || fail "the fish came back at $(window_geometry)"
pass "hide and show"

entry="$XDG_CONFIG_HOME/autostart/io.github.zanbo.Zanbo.desktop"
click_item "开机自启"
[ -f "$entry" ] || fail "no autostart entry"
menu_has $'开机自启\ton' || fail "no check mark: $(menu)"
desktop-file-validate "$entry" || fail "the autostart entry is not valid"
grep -qx "Exec=$(readlink -f "$ZANBO")" "$entry" || grep -qx "Exec=$ZANBO" "$entry" || fail "Exec: $(grep ^Exec "$entry")"
click_item "开机自启"
[ -e "$entry" ] && fail "the autostart entry is still there"
menu_has $'开机自启\toff' || fail "check mark left: $(menu)"
pass "start at login writes and removes $entry"

# An entry that cannot be written (a file where the autostart folder should be): the check mark
# stays off and the program says so, at the bottom of the fish, or as a desktop notice while the
# fish is hidden.
: >"$ITEMS.notes"
mv "$XDG_CONFIG_HOME/autostart" "$E2E_TMP/autostart-aside" 2>/dev/null || rmdir "$XDG_CONFIG_HOME/autostart" 2>/dev/null || true
: >"$XDG_CONFIG_HOME/autostart"
click_item "开机自启"
screenshot "$E2E_TMP/notice.png"
menu_has $'开机自启\toff' || fail "the check mark is on though nothing was written: $(menu)"
read -r w h x y < <(window_geometry)
[ "$(pixel "$E2E_TMP/notice.png" $((x + 4)) $((y + h - 4)))" = "#323232" ] || fail "no notice at the bottom of the fish"
[ -n "${E2E_SHOTS:-}" ] && convert "$E2E_TMP/notice.png" -crop "${w}x${h}+$x+$y" +repage -scale 300% "$E2E_SHOTS/autostart-notice.png"
click_item "隐藏木鱼"
click_item "开机自启"
menu_has $'开机自启\toff' || fail "the check mark is on though nothing was written: $(menu)"
for _ in $(seq 20); do [ -s "$ITEMS.notes" ] && break; sleep 0.1; done
[ "$(head -n1 "$ITEMS.notes")" = $'赞波电子木鱼\t无法设置开机自启' ] || fail "desktop notice: '$(cat "$ITEMS.notes")'"
click_item "显示木鱼"
rm -f "$XDG_CONFIG_HOME/autostart"
pass "a failed write leaves the check mark off and says 无法设置开机自启 (in the fish, or as a notice while hidden)"

click_at "$cx" "$cy"
click_at "$cx" "$cy"
click_item "退出"
for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP_PID" 2>/dev/null && fail "still running after quit"
status=0
wait "$APP_PID" || status=$?
[ $status -eq 0 ] || fail "quit ended the program with $status"
[ "$(settings_value tapCount)" = 3 ] || fail "tapCount on disk is '$(settings_value tapCount)' after 3 strikes"
pass "quit ends with 0 and the count on disk"

# 2. The host is there first.
kill "$HOST_PID"; wait "$HOST_PID" 2>/dev/null || true
start_host
start_app
wait_item
[ "$($SNI tooltip "$ITEM")" = "赞波电子木鱼 · 已敲 3 次" ] || fail "tooltip at start '$($SNI tooltip "$ITEM")'"
[ "$($SNI names "$ITEM" | head -2)" = $'赞波电子木鱼\n赞波电子木鱼' ] || fail "names at start: $($SNI names "$ITEM")"
# Asked at once, while it registers, the item already gives the program's name.
[ "$(head -n1 "$ITEMS.ids")" = "赞波电子木鱼" ] || fail "the item's Id while registering: '$(head -n1 "$ITEMS.ids")'"
click_item "退出"
status=0
for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
wait "$APP_PID" || status=$?
[ $status -eq 0 ] || fail "quit ended the program with $status"
pass "the item registered with the host there first"
