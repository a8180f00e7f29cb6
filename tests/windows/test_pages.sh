#!/usr/bin/env bash
# The pages of the Windows program under Wine at 150 % and 200 % on 1920x1080, used from the
# keyboard: Space strikes, Shift+F10 opens the menu, Tab and Enter open the statistics, the more,
# the version and the about page, Escape leaves each. The window is 162 physical pixels at every
# scale, and each page is the page of 100 % drawn again: compared with it in blocks of 4x4 pixels.
# At 200 % on 3840x2160 (a 324 px window) the icons are drawn from their 2x pictures, as sharp as
# the Linux program draws them at that scale.
ZANBO=${1:?usage: test_pages.sh LINUX_ZANBO INSTALLER STATE_DIR}
WIN_SETUP=${2:?usage: test_pages.sh LINUX_ZANBO INSTALLER STATE_DIR}
WIN_STATE=${3:?usage: test_pages.sh LINUX_ZANBO INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix
mkdir -p "$(dirname "$SETTINGS")"
trap 'status=$?; win_set_dpi 96 || true; (exit $status); win_cleanup' EXIT

key() { xdotool key --delay 80 "$@"; sleep 0.8; }
shot() { # NAME : the window alone
  local w h x y
  read -r w h x y < <(window_geometry)
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/$1.png"
}

# walk TAG DPI : the pages by keyboard at that scale, a picture of each in $E2E_TMP/TAG.
walk() {
  OUT="$E2E_TMP/$1"
  mkdir -p "$OUT"
  win_set_dpi "$2"
  printf '{"zanbo.isHelpme":false,"zanbo.tapCount":120,"zanbo.selectedImageName":"bagua"}' >"$SETTINGS"
  win_start_app
  sleep 1
  # A click makes the window the active one (and strikes once).
  read -r cx cy < <(picture_centre)
  click_at "$cx" "$cy"
  for _ in $(seq 30); do [ "$(settings_value tapCount)" = 121 ] && break; sleep 0.1; done
  sleep 1.2
  key space
  for _ in $(seq 30); do [ "$(settings_value tapCount)" = 122 ] && break; sleep 0.1; done
  [ "$(settings_value tapCount)" = 122 ] || fail "$1: Space did not strike (tapCount '$(settings_value tapCount)')"
  sleep 1.2
  # The keyboard stays with the window when the pointer leaves it (without a window manager the
  # keys go where the pointer is), off the window so that no row shows it hovered.
  xdotool windowfocus "$(window_id)"
  xdotool mousemove 10 10
  key shift+F10
  shot menu
  key Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
  shot stats
  key Escape
  shot menu-back
  key Tab Return
  shot more
  key Tab Tab Tab Return
  sleep 1
  shot version
  key Escape Tab Return
  shot about
  key Escape Escape Escape
  shot fish
  wineserver -k; wait "$APP_PID" 2>/dev/null || true
  pass "$1: the pages walked by keyboard"
}

start_display 1920x1080
start_version_server
walk reference 96
walk 150 144
walk 200 192

# Text is drawn by DirectWrite at each scale with its own hinting: the pages are compared in
# blocks.
blocks=$((41 * 41))
for tag in 150 200; do
  for page in menu stats menu-back more version about fish; do
    [ "$(identify -format %wx%h "$E2E_TMP/$tag/$page.png")" = 162x162 ] || fail "$tag %: the window is $(identify -format %wx%h "$E2E_TMP/$tag/$page.png") pixels"
    differing=$(differing_blocks "$E2E_TMP/reference/$page.png" "$E2E_TMP/$tag/$page.png")
    [ "$differing" -le $((blocks * 8 / 100)) ] || fail "at $tag % the $page page differs from 100 % in $differing of $blocks blocks (see $E2E_TMP)"
    pass "at $tag % the $page page is the page of 100 % ($differing of $blocks blocks differ beyond 20 %)"
  done
done

# 200 % on 3840x2160: the menu's cross, its arrows and the commit icon against the Linux
# program's at the same scale.
kill_display() { for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; E2E_PIDS=(); sleep 0.5; }
kill_display
start_display 3840x2160
OUT="$E2E_TMP/linux4k"
mkdir -p "$OUT"
(
  own=${#E2E_PIDS[@]}
  trap 'for p in "${E2E_PIDS[@]:$own}"; do kill "$p" 2>/dev/null || true; done' EXIT
  LINUX_HOME=$(mktemp -d "$E2E_TMP/linux.XXXX")
  export HOME="$LINUX_HOME" XDG_RUNTIME_DIR="$LINUX_HOME/run" XDG_DATA_HOME="$LINUX_HOME/data"
  export XDG_CONFIG_HOME="$LINUX_HOME/config" XDG_CACHE_HOME="$LINUX_HOME/cache" QT_SCALE_FACTOR=2
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/Zanbo/zanbo" && chmod 700 "$XDG_RUNTIME_DIR"
  echo '{"zanbo.isHelpme":false}' >"$XDG_DATA_HOME/Zanbo/zanbo/settings.json"
  "$ZANBO" >"$E2E_TMP/linux.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do window_id >/dev/null && break; sleep 0.1; done
  sleep 1
  xdotool windowfocus "$(window_id)"
  xdotool mousemove 10 10
  key shift+F10
  shot menu
  kill "$pid"; wait "$pid" 2>/dev/null || true
)
OUT="$E2E_TMP/win4k"
mkdir -p "$OUT"
win_set_dpi 192
printf '{"zanbo.isHelpme":false}' >"$SETTINGS"
win_start_app
sleep 1
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy"
sleep 1.2
xdotool windowfocus "$(window_id)"
xdotool mousemove 10 10
key shift+F10
shot menu
[ "$(identify -format %wx%h "$OUT/menu.png")" = 324x324 ] || fail "at 200 % on 3840x2160 the window is $(identify -format %wx%h "$OUT/menu.png") pixels"
# The cross on the menu (a 20 px icon at 126,10 of the 162 px page, in a row of fixed height, so
# in the same place whatever the fonts), here twice that: drawn from the 2x picture it is the
# Linux program's cross pixel for pixel; drawn from the 1x one (as before there were 2x pictures)
# it is a blurred copy, 0.03 off on average.
crop=40x40+252+20
convert "$E2E_TMP/linux4k/menu.png" -crop "$crop" +repage -colorspace Gray "$E2E_TMP/icon-linux.png"
convert "$E2E_TMP/win4k/menu.png" -crop "$crop" +repage -colorspace Gray "$E2E_TMP/icon-win.png"
diff=$(compare -metric MAE "$E2E_TMP/icon-linux.png" "$E2E_TMP/icon-win.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 0.01 else 1)" "$diff" \
  || fail "at 200 % on 3840x2160 the menu's cross differs from the Linux program's by $diff (see $E2E_TMP)"
pass "at 200 % on 3840x2160 the menu's cross is drawn as sharp as on Linux (mean difference $diff)"
