#!/usr/bin/env bash
# The fish can be seen on any wallpaper: on a black and on a white desktop (hsetroot, shown by
# the compositing manager), the black and the white fish each stand out from the desktop by
# their soft edge in the other colour, and the picture itself keeps its colour. With
# E2E_SHOTS=DIR the four windows are kept there, 3x.
ZANBO=${1:?usage: test_wallpapers.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"
command -v hsetroot >/dev/null || fail "hsetroot is not installed"

start_display 1920x1080
for desktop in black white; do
  hsetroot -solid "$([ $desktop = black ] && echo '#000000' || echo '#ffffff')" >/dev/null 2>&1
  for fish in black white; do
    new_profile
    mkdir -p "$(dirname "$SETTINGS")"
    echo "{\"zanbo.isLight\": $([ $fish = black ] && echo true || echo false)}" >"$SETTINGS"
    start_app
    sleep 0.5
    read -r w h x y < <(window_geometry)
    screenshot "$E2E_TMP/shot.png"
    convert "$E2E_TMP/shot.png" -crop "${w}x${h}+$x+$y" +repage "$E2E_TMP/window.png"
    [ -n "${E2E_SHOTS:-}" ] && convert "$E2E_TMP/window.png" -scale 300% "$E2E_SHOTS/fish-$fish-on-$desktop.png"
    # Pixels that stand out from the desktop by at least a quarter of the range.
    standing=$(convert "$E2E_TMP/window.png" -colorspace gray -fx "abs(u - $([ $desktop = black ] && echo 0 || echo 1)) > 0.25" \
      -format "%[fx:round(mean * w * h)]" info:)
    [ "$standing" -ge 300 ] || fail "the $fish fish on the $desktop desktop: only $standing pixels stand out"
    read -r cx cy < <(picture_centre)
    [ "$(pixel "$E2E_TMP/shot.png" "$cx" "$cy")" = "$([ $fish = black ] && echo '#000000' || echo '#ffffff')" ] ||
      fail "the $fish fish is drawn $(pixel "$E2E_TMP/shot.png" "$cx" "$cy") at its centre"
    pass "the $fish fish on the $desktop desktop: $standing pixels stand out"
    kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
  done
done
