#!/usr/bin/env bash
# The real program under Xvfb: window size and place, transparency, single instance, long press,
# drag, click, and the settings file surviving kill -9.
ZANBO=${1:?usage: test_window.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

check_geometry() { # resolution expected
  start_display "$1"
  new_profile
  start_app
  local geo; geo=$(window_geometry)
  [ "$geo" = "$2" ] || fail "at $1 the window is '$geo', expected '$2'"
  pass "window at $1 is $geo (w h x y)"
}

check_geometry 2560x1440 "216 216 2244 1124"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true

check_geometry 1920x1080 "162 162 1658 818"
read -r cx cy < <(picture_centre)

# Transparent: outside the picture the desktop shows through; the picture itself is black.
screenshot "$E2E_TMP/start.png"
desktop=$(pixel "$E2E_TMP/start.png" 10 10)
[ "$(pixel "$E2E_TMP/start.png" 1660 820)" = "$desktop" ] || fail "window corner is $(pixel "$E2E_TMP/start.png" 1660 820), not the desktop"
[ "$(pixel "$E2E_TMP/start.png" "$cx" "$cy")" = "#000000" ] || fail "picture centre is not black"
pass "transparent background, black picture"

# No decorations: no window manager frame around it (the window is its own top-level).
# Motif hints: flags, functions, decorations... -> decorations must be 0.
[ "$(xprop -id "$(window_id)" _MOTIF_WM_HINTS | awk -F', ' '{print $3}')" = "0x0" ] || fail "decorations not switched off"
xprop -id "$(window_id)" _NET_WM_WINDOW_TYPE | grep -q "_NET_WM_WINDOW_TYPE_UTILITY" || fail "not a tool window (taskbar button)"
xprop -id "$(window_id)" _NET_WM_STATE | grep -q "_NET_WM_STATE_ABOVE" || fail "not always on top"
pass "frameless, no taskbar button, always on top"

# Docks and task switchers find the window's launcher entry (its class is the entry's
# StartupWMClass) and its icon, at the sizes they draw.
entry="$(dirname "$0")/../../assets/desktop/io.github.zanbo.Zanbo.desktop"
wmclass=$(xprop -id "$(window_id)" WM_CLASS | sed -n 's/.*= "\(.*\)", "\(.*\)"$/\2/p')
[ -n "$wmclass" ] && grep -qx "StartupWMClass=$wmclass" "$entry" ||
  fail "WM_CLASS $(xprop -id "$(window_id)" WM_CLASS) does not match the entry's $(grep StartupWMClass "$entry" || echo 'missing StartupWMClass')"
icons=$(xprop -id "$(window_id)" -notype _NET_WM_ICON | grep -o "Icon ([0-9]* x [0-9]*)" | tr '\n' ' ')
for size in 16 32 48; do
  grep -q "Icon ($size x $size)" <<<"$icons" || fail "the window's icon has no ${size}x${size} picture: '$icons'"
done
pass "WM_CLASS $wmclass as the entry's StartupWMClass; window icon $icons"

# A second start exits 0 within 2 s and the first keeps its one window.
start=$(date +%s%N)
timeout 5 "$ZANBO" --second >"$E2E_TMP/second.log" 2>&1; status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ $status -eq 0 ] || fail "second instance exited with $status"
[ $elapsed -lt 2000 ] || fail "second instance took $elapsed ms"
kill -0 "$APP_PID" || fail "first instance died"
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows"
pass "second instance exited 0 after $elapsed ms; one window"

# Long press: stored and recoloured.
long_press_at "$cx" "$cy"
sleep 0.3
[ "$(settings_value isLight)" = "false" ] || fail "isLight is '$(settings_value isLight)' after a long press"
screenshot "$E2E_TMP/white.png"
[ "$(pixel "$E2E_TMP/white.png" "$cx" "$cy")" = "#ffffff" ] || fail "picture did not turn white"
pass "long press stored isLight=false and turned the picture white"

# A click strikes and does not move the window.
before=$(window_geometry)
xdotool key --clearmodifiers Escape >/dev/null 2>&1 || true
click_at "$cx" "$cy"
sleep 0.3
[ "$(window_geometry)" = "$before" ] || fail "a click moved the window"
[ "$(settings_value tapCount)" -ge 1 ] || fail "the click did not count"
pass "click counted ($(settings_value tapCount)) without moving the window"

# A drag moves the window by the drag distance.
read -r w h x y < <(window_geometry)
drag_from "$cx" "$cy" -300 -200
read -r w2 h2 x2 y2 < <(window_geometry)
[ $((x - x2)) -eq 300 ] && [ $((y - y2)) -eq 200 ] || fail "drag moved the window from $x,$y to $x2,$y2"
pass "drag moved the window by -300,-200"

# kill -9 while the automatic strike writes: the file is still valid JSON, and a corrupt
# file is kept aside at the next start.
sleep 1.5
kill -9 "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
python3 -c "import json,sys; json.load(open(sys.argv[1]))" "$SETTINGS" || fail "settings file is not valid JSON after kill -9"
pass "settings valid after kill -9 (tapCount $(settings_value tapCount))"

printf '{"zanbo.tapCount": 12,' >"$SETTINGS"
start_app
ls "$SETTINGS".corrupt-* >/dev/null 2>&1 || fail "corrupt file not kept aside"
pass "after kill -9 the program starts again (stale lock and socket recovered); corrupt settings kept aside"
