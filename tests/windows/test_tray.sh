#!/usr/bin/env bash
# The tray icon under Wine, docked in a real XEMBED tray (trayer): its menu's "开机自启" writes the
# per-user Run value pointing at the installed program, and a second press removes it.
WIN_SETUP=${1:?usage: test_tray.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_tray.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix
command -v trayer >/dev/null || skip "trayer is not installed (scripts/install-deps windows installs it)"

start_display 1920x1080
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --transparent false --SetDockType true >"$E2E_TMP/trayer.log" 2>&1 &
E2E_PIDS+=($!)
sleep 1
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS"
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
wine reg delete "$run" /v Zanbo /f >/dev/null 2>&1 || true
win_start_app

# The icon is the tray's only client; its window is a child of trayer's.
icon_place() {
  local id
  id=$(xwininfo -root -tree | awk '/trayer/ {t=1} t && /[0-9]+x[0-9]+\+/ && $0 !~ /trayer/ && $0 ~ /[0-9]+x[0-9]+\+[0-9]+\+[0-9]+ +\+[0-9]+\+[0-9]+/ {print $1; exit}') || return 1
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print int(x + w / 2), int(y + h / 2)}'
}
for _ in $(seq 100); do place=$(icon_place 2>/dev/null) && [ -n "$place" ] && break; sleep 0.1; done
[ -n "${place:-}" ] || fail "no tray icon in the tray: $(xwininfo -root -tree | grep -A5 trayer)"
read -r ix iy <<<"$place"
pass "tray icon at $ix,$iy"

# press_autostart : right click on the icon, then the menu's second item by keyboard.
press_autostart() {
  click_at "$ix" "$iy" 3
  sleep 1
  xdotool key Down Down Return
  sleep 1.5
}
press_autostart
value=$(win_reg_query "$run" Zanbo)
[ "$value" = "\"$(winepath -w "$WIN_INSTDIR/zanbo.exe")\"" ] || fail "the Run value is '$value' after 开机自启"
pass "开机自启 wrote the Run value $value"

press_autostart
[ -z "$(win_reg_query "$run" Zanbo)" ] || fail "the Run value is still there after the second press"
pass "a second press removed it"
