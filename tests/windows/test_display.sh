#!/usr/bin/env bash
# The window's side and place under Wine, from the primary display's logical size: at 100, 125,
# 150 and 200 % scale on 1920x1080 (the program is per-monitor DPI aware, so Windows does not
# stretch it: its physical side stays 0.15 of the display's height), and at 2560x1440.
WIN_SETUP=${1:?usage: test_display.sh INSTALLER STATE_DIR}
WIN_STATE=${2:?usage: test_display.sh INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS"

# expected W H DPI : "w h x y" in physical pixels, from the logical rule.
expected() {
  python3 - "$@" <<'PY'
import sys
W, H, dpi = (int(v) for v in sys.argv[1:4])
f = dpi / 96
lw, lh = W / f, H / f
s = round(0.15 * lh)
x, y = lw - 100 - s, lh - s - 100
print(round(s * f), round(s * f), round(x * f), round(y * f))
PY
}

# near "a b c d" "e f g h" : each within 2 pixels (a scaled side rounds one way or the other).
near() {
  python3 -c "import sys; a=[int(v) for v in sys.argv[1].split()]; b=[int(v) for v in sys.argv[2].split()]; sys.exit(0 if len(a)==4 and all(abs(p-q)<=2 for p,q in zip(a,b)) else 1)" "$1" "$2"
}

check() { # resolution dpi
  local want geo
  win_set_dpi "$2"
  start_display "$1"
  win_start_app
  geo=$(window_geometry)
  want=$(expected "${1%x*}" "${1#*x}" "$2")
  if [ "$2" = 96 ]; then
    [ "$geo" = "$want" ] || fail "at $1 the window is '$geo' (w h x y), expected '$want'"
  fi
  near "$geo" "$want" || fail "at $1 and $(( $2 * 100 / 96 )) % the window is '$geo' (w h x y), expected about '$want'"
  pass "at $1 and $(( $2 * 100 / 96 )) % the window is $geo (w h x y)"
  wineserver -k; wait "$APP_PID" 2>/dev/null || true
}

check 1920x1080 96
[ "$(expected 1920 1080 96)" = "162 162 1658 818" ] || fail "the rule gives $(expected 1920 1080 96) at 100 %"
check 1920x1080 120
check 1920x1080 144
check 1920x1080 192
check 2560x1440 96
[ "$(expected 2560 1440 96)" = "216 216 2244 1124" ] || fail "the rule gives $(expected 2560 1440 96) at 2560x1440"
