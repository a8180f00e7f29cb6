#!/usr/bin/env bash
# A Wayland session: weston (headless, pixman renderer, Xwayland) with Qt's Wayland plugin
# installed and no platform chosen. The program goes to XWayland, its window sits at the computed
# place (1658,818 on 1920x1080) and stays above a window opened after it, on weston's own
# screenshot.
ZANBO=${1:?usage: test_wayland.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"
command -v weston >/dev/null || fail "weston is not installed"
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
  ls /usr/lib/*/qt6/plugins/platforms/libqwayland-*.so >/dev/null 2>&1 || fail "qt6-wayland is not installed"

new_profile
socket="zanbo-e2e-$$"
weston --backend=headless-backend.so --use-pixman --width=1920 --height=1080 --xwayland \
  --socket="$socket" --idle-time=0 --debug --log="$E2E_TMP/weston.log" >/dev/null 2>&1 &
E2E_PIDS+=($!)
# Xwayland takes the first free X display; weston names it in its log.
for _ in $(seq 100); do grep -q "xserver listening on display" "$E2E_TMP/weston.log" 2>/dev/null && break; sleep 0.1; done
display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$E2E_TMP/weston.log" | head -n1)
[ -n "$display" ] || { cat "$E2E_TMP/weston.log" >&2; fail "weston did not start Xwayland"; }
export WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland
unset QT_QPA_PLATFORM DISPLAY
# weston starts Xwayland at the first X client; a window mapped before its window manager is
# up is framed and left blank (a weston quirk), so bring both up first, as a session has them.
DISPLAY=$display xdpyinfo >/dev/null 2>&1 || true
for _ in $(seq 100); do grep -q "created wm" "$E2E_TMP/weston.log" && break; sleep 0.1; done
grep -q "created wm" "$E2E_TMP/weston.log" || fail "no Xwayland window manager"

shot() { # FILE : weston's own picture of its output
  (cd "$E2E_TMP" && rm -f wayland-screenshot-*.png && timeout 20 weston-screenshooter >/dev/null 2>&1) || fail "no screenshot"
  mv "$E2E_TMP"/wayland-screenshot-*.png "$1"
}
# white_box FILE : bounding box "W H X Y" of the near-white pixels in the bottom-right corner,
# where only the fish is white (the desktop is grey, the windows opened later are black).
white_box() {
  convert "$1" -crop 400x330+1500+700 +repage -colorspace gray -threshold 90% \
    -format "%@" info: | sed 's/[x+]/ /g' | awk '{print $1, $2, $3 + 1500, $4 + 700}'
}
mkdir -p "$(dirname "$SETTINGS")"
echo '{"zanbo.isLight": false}' >"$SETTINGS"   # the white fish

# Without XWayland (no DISPLAY) it runs natively and says that the compositor places it. Qt
# 6.4's Wayland input context needs a seat, which headless weston does not have.
QT_IM_MODULE=none "$ZANBO" >"$E2E_TMP/native.log" 2>&1 &
native=$!
E2E_PIDS+=($native)
for _ in $(seq 100); do grep -q "compositor decides" "$E2E_TMP/native.log" 2>/dev/null && break; sleep 0.1; done
sleep 2
kill -0 $native 2>/dev/null || { cat "$E2E_TMP/native.log" >&2; fail "the native Wayland run ended"; }
[ "$(grep -c "compositor decides" "$E2E_TMP/native.log")" = 1 ] || fail "no console line about placement: $(cat "$E2E_TMP/native.log")"
kill $native; wait $native 2>/dev/null || true
pass "without XWayland it runs natively and writes one line about placement"

export DISPLAY="$display"
start_app
grep -q "compositor decides" "$E2E_TMP/app.log" && fail "the program ran natively"
id=$(window_id)
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
grep -q "user specified location: 1658, 818" <<<"$hints" || fail "the window asks for another place: $hints"
grep -q "window gravity: Static" <<<"$hints" || fail "no static gravity: $hints"
pass "on XWayland the window asks for 1658,818 with static gravity"
# weston 10 ignores the gravity: it puts the frame it wraps round the window at that place, and
# that frame has an invisible shadow margin even round an undecorated window (KWin and Mutter
# put the window itself there). The margin is the frame's size less the window's, halved.
parent=$(xwininfo -children -id "$id" | awk '/Parent window id:/ {print $4}')
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
margin=0
if [ "$parent" != "$root" ]; then
  frame=$(xwininfo -id "$parent" | awk '/Width:/ {print $NF}')
  margin=$(( (frame - 162) / 2 ))
fi
echo "weston's frame margin: $margin"

# Windows opened after the fish, covering the screen: an X11 one and a Wayland one.
xmessage -geometry 1920x1040+0+0 -bg black -fg black "over the fish?" >/dev/null 2>&1 &
E2E_PIDS+=($!)
weston-terminal --maximized >/dev/null 2>&1 &
E2E_PIDS+=($!)
left=$((1658 + margin)) top=$((818 + margin))
for _ in $(seq 40); do
  sleep 0.5
  shot "$E2E_TMP/wayland.png"
  read -r w h x y < <(white_box "$E2E_TMP/wayland.png")
  # both are up (the terminal's black reaches the left edge, which the X11 one leaves free),
  # and the fish is drawn
  [ "$(pixel "$E2E_TMP/wayland.png" 20 600)" = "#000000" ] && [ "$w" -ge 60 ] && break
done
echo "fish drawn at ${w}x${h}+${x}+${y}"
[ -n "${WAYLAND_SHOT:-}" ] && cp "$E2E_TMP/wayland.png" "$WAYLAND_SHOT"
[ "$(pixel "$E2E_TMP/wayland.png" 20 600)" = "#000000" ] || fail "the later windows did not cover the screen"
[ "$x" -ge $left ] && [ "$y" -ge $top ] && [ $((x + w)) -le $((left + 162)) ] && [ $((y + h)) -le $((top + 162)) ] && [ "$w" -ge 60 ] ||
  { cp "$E2E_TMP/wayland.png" /tmp/zanbo-wayland-failure.png; fail "the fish is not drawn inside 162x162+$left+$top above the later windows (see /tmp/zanbo-wayland-failure.png)"; }
pass "under weston with Xwayland the fish is drawn at its place and above windows opened after it"
