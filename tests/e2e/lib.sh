# Helpers for end-to-end checks of the built program under Xvfb: a private X display with a
# compositing manager (so transparency is real), a private user profile, the program, and
# xdotool for the pointer. Source it; set ZANBO to the binary first.
set -euo pipefail

# Window titles, file names and the program's texts are Chinese: read and write them as UTF-8
# whatever the caller's locale (a new machine or CI may have none set, which is ASCII). C.UTF-8
# is in every Debian.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; unset LANGUAGE; fi

E2E_TMP=$(mktemp -d /tmp/zanbo-e2e.XXXXXX)
E2E_PIDS=()

e2e_cleanup() {
  local status=$?
  for pid in "${E2E_PIDS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # E2E_KEEP=1 keeps a failed check's folder, E2E_KEEP=always every check's (to look at its pictures).
  if { [ $status -ne 0 ] && [ -n "${E2E_KEEP:-}" ]; } || [ "${E2E_KEEP:-}" = always ]; then
    echo "kept $E2E_TMP"
  else
    rm -rf "$E2E_TMP"
  fi
  return $status
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; [ -n "${DISPLAY:-}" ] && screenshot "$E2E_TMP/failure.png" && echo "screenshot: $E2E_TMP/failure.png" >&2; exit 1; }
pass() { echo "ok: $*"; }

# start_display 1920x1080 : a fresh X server on a free display number, from 90 to 140 or within
# ZANBO_TEST_DISPLAYS ("80-89", on a machine shared with other sessions).
if [ -n "${ZANBO_TEST_DISPLAYS:-}" ]; then
  E2E_DISPLAY_FIRST=${ZANBO_TEST_DISPLAYS%-*} E2E_DISPLAY_LAST=${ZANBO_TEST_DISPLAYS#*-}
else
  E2E_DISPLAY_FIRST=${E2E_DISPLAY_FIRST:-90} E2E_DISPLAY_LAST=${E2E_DISPLAY_LAST:-140}
fi
start_display() {
  local size=$1 n
  for n in $(seq "$E2E_DISPLAY_FIRST" "$E2E_DISPLAY_LAST"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >"$E2E_TMP/xvfb-$n.log" 2>&1 &
    local xvfb=$!
    E2E_PIDS+=($xvfb)
    export DISPLAY=":$n"
    # The program goes to this display whatever platform the caller's environment names
    # (the unit tests run with QT_QPA_PLATFORM=offscreen).
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # A number whose socket another X server holds (one in another root or container shares the
    # abstract socket names) ends ours at once, while xdpyinfo reaches the other: the next number.
    sleep 0.2
    kill -0 "$xvfb" 2>/dev/null && xdpyinfo >/dev/null 2>&1 || continue
    xcompmgr >/dev/null 2>&1 &
    E2E_PIDS+=($!)
    sleep 0.3
    return 0
  done
  fail "no free X display"
}

# new_profile : HOME and the XDG folders in a fresh temporary folder.
new_profile() {
  local p="$E2E_TMP/profile-$RANDOM"
  mkdir -p "$p/home" "$p/run" "$p/cache" "$p/config" "$p/data"
  chmod 700 "$p/run"
  export HOME="$p/home" XDG_RUNTIME_DIR="$p/run" XDG_CACHE_HOME="$p/cache" XDG_CONFIG_HOME="$p/config" XDG_DATA_HOME="$p/data"
  # Nothing leaves the machine: every server points at a closed loopback port.
  export ZANBO_STATS_URL=http://127.0.0.1:9 ZANBO_REPORT_URL=http://127.0.0.1:9 ZANBO_BETA_URL=http://127.0.0.1:9
  SETTINGS="$XDG_DATA_HOME/Zanbo/zanbo/settings.json"
}

# start_app : starts the program in the background and waits for its window.
start_app() {
  "$ZANBO" "$@" >"$E2E_TMP/app.log" 2>&1 &
  APP_PID=$!
  E2E_PIDS+=($APP_PID)
  for _ in $(seq 100); do window_id >/dev/null && { sleep 0.3; return 0; }; sleep 0.05; done
  cat "$E2E_TMP/app.log" >&2
  fail "the window did not appear"
}

# The program's main window (xdotool's name search would find Qt's 1x1 helper window first).
# (The tree is read whole first: awk leaving early would end xwininfo with SIGPIPE on a desktop
# with many windows, which fails the pipe under pipefail.)
window_id() {
  local tree; tree=$(xwininfo -root -tree)
  awk '/"Zanbo widgets for Windows"/ && / [0-9]+x[0-9]+\+/ {print $1; found=1; exit} END {exit !found}' <<<"$tree"
}
window_count() {
  xwininfo -root -tree | grep -c '"Zanbo widgets for Windows"' || true
}

# window_geometry : prints "W H X Y" of the main window.
window_geometry() {
  local id; id=$(window_id) || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w, h, x, y}'
}

# Centre of the picture: the box is 0.6 of the side, centred, three quarters of the free height above.
picture_centre() {
  read -r w h x y < <(window_geometry)
  echo "$((x + w / 2)) $(python3 -c "print(int($y + ($h - 0.6*$h)*0.75 + 0.3*$h))")"
}

screenshot() { import -window root "$1" 2>/dev/null; }
# pixel FILE X Y : "#rrggbb"
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | tr 'A-F' 'a-f' | sed 's/^/#/' | cut -c1-7; }

click_at() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep 0.2; }
long_press_at() { xdotool mousemove "$1" "$2" mousedown 1; sleep 0.9; xdotool mouseup 1; sleep 0.3; }
drag_from() { # x y dx dy
  xdotool mousemove "$1" "$2" mousedown 1
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove "$(( $1 + $3 * i / 10 ))" "$(( $2 + $4 * i / 10 ))"; sleep 0.03
  done
  xdotool mouseup 1; sleep 0.3
}

# listen_start : records the silent output's monitor (tests/support/null-audio, PULSE_SERVER
# set) until listen_peak; does nothing without it.
listen_start() {
  E2E_MONITOR=
  [ -n "${PULSE_SERVER:-}" ] || return 0
  E2E_MONITOR="$E2E_TMP/monitor-$RANDOM.raw"
  parec --device=nullmon --format=s16le --rate=44100 --channels=1 --raw >"$E2E_MONITOR" 2>/dev/null &
  E2E_MONITOR_PID=$!
  E2E_PIDS+=($E2E_MONITOR_PID)
  sleep 0.5
}
# listen_peak : ends the recording and prints its loudest sample; prints nothing when there was
# no recording.
listen_peak() {
  [ -n "${E2E_MONITOR:-}" ] || return 0
  kill "$E2E_MONITOR_PID"; wait "$E2E_MONITOR_PID" 2>/dev/null || true
  python3 -c "import array,sys; a=array.array('h', open(sys.argv[1],'rb').read()); print(max((abs(v) for v in a), default=0))" "$E2E_MONITOR"
}

settings_value() { # key -> JSON value or empty
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); v=d.get('zanbo.'+sys.argv[2]); print('' if v is None else json.dumps(v))" "$SETTINGS" "$1" 2>/dev/null || true
}

# A session bus of the check's own, ended with it.
start_session_bus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  E2E_PIDS+=("$(sed -n 2p <<<"$out")")
}

# Screen-reader bus: start_a11y before start_app, then `a11y find NAME [ROLE]` prints "x y w h".
start_a11y() {
  start_session_bus
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  sleep 0.5
}
a11y() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/a11y.py" "$@"; }
# click_name NAME [ROLE] : clicks the centre of a showing accessible found by name.
click_name() {
  local b; b=$(a11y find "$@") || fail "nothing named '$1' is showing"
  read -r x y w h <<<"$b"
  click_at $((x + w / 2)) $((y + h / 2))
}

# Turns the mouse wheel over the fish window: wheel_menu BUTTON COUNT (4 up, 5 down).
wheel_menu() {
  local w h x y; read -r w h x y < <(window_geometry)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat "$2" --delay 50 "$1"; sleep 0.4
}
# Scrolls the open menu down until NAME [ROLE] shows wholly inside the fish window, then clicks it.
# Rows scrolled out of the list are not showing to a screen reader.
click_in_menu() {
  local i b bx by bw bh w h x y; read -r w h x y < <(window_geometry)
  for i in $(seq 12); do
    if b=$(a11y find "$@"); then read -r bx by bw bh <<<"$b"; else by=-1; bh=0; fi
    if [ "$by" -ge "$y" ] && [ $((by + bh)) -le $((y + h)) ]; then
      click_at $((bx + bw / 2)) $((by + bh / 2)); sleep 0.5; return 0
    fi
    wheel_menu 5 1
  done
  a11y dump >&2
  fail "'$1' never scrolled into the window"
}

# Clicks that pass the window by. With an xev window beneath the fish's window logging to
# XEV_LOG, clicks_pass_corners W H X Y clicks 3 px inside each of the window's corners and checks
# that each reaches the window beneath and that none strikes.
xev_presses() { grep -c ButtonPress "$XEV_LOG" || true; }
clicks_pass_corners() {
  local w=$1 h=$2 x=$3 y=$4 n=0 corner px py
  for corner in "$((x + 3)) $((y + 3))" "$((x + w - 4)) $((y + 3))" "$((x + 3)) $((y + h - 4))" "$((x + w - 4)) $((y + h - 4))"; do
    read -r px py <<<"$corner"
    click_at "$px" "$py"
    n=$((n + 1))
    for _ in $(seq 30); do [ "$(xev_presses)" = $n ] && break; sleep 0.1; done
    [ "$(xev_presses)" = $n ] || fail "the click at $px,$py did not reach the window beneath ($(xev_presses) of $n)"
  done
  [ -z "$(settings_value tapCount)" ] || [ "$(settings_value tapCount)" = 0 ] || fail "a corner click struck ($(settings_value tapCount))"
}
# clicks_strike_outline X Y : on the 162-pixel window at X Y with the black fish and one strike
# per click, clicks the body, the mouth slit (the band across the body), its end holes and cuts
# of the scales (window pixels where the 97-pixel picture is clear: checked on the screen, the
# fish is not drawn there) and checks that each strikes.
clicks_strike_outline() {
  local x=$1 y=$2 struck=0 p dx dy
  screenshot "$E2E_TMP/outline.png"
  for p in "81 96" "74 110" "52 110" "93 110" "74 82" "88 81"; do
    read -r dx dy <<<"$p"
    if [ "$p" != "81 96" ]; then
      [ "$(pixel "$E2E_TMP/outline.png" $((x + dx)) $((y + dy)))" != "#000000" ] || fail "$p is not a hole of the picture"
    fi
    sleep 0.6 # past the shrink, so that the click comes at rest
    click_at $((x + dx)) $((y + dy))
    struck=$((struck + 1))
    for _ in $(seq 30); do [ "$(settings_value tapCount)" = "$struck" ] && break; sleep 0.1; done
    [ "$(settings_value tapCount)" = "$struck" ] || fail "the click at $p (window) did not strike (count $(settings_value tapCount), wanted $struck)"
  done
}
# clicks_pass_by_the_fish W H X Y : both of the above, and no click inside the outline reached the
# window beneath.
clicks_pass_by_the_fish() {
  clicks_pass_corners "$@"
  pass "clicks 3 px inside each corner reach the window beneath"
  clicks_strike_outline "$3" "$4"
  [ "$(xev_presses)" = 4 ] || fail "a click inside the outline reached the window beneath"
  pass "clicks inside the outline strike, the body's holes and the mouth slit included"
}

# start_version_server : a loopback server answering every request with one version document;
# ZANBO_BETA_URL points at it, so the version page shows that document.
start_version_server() {
  python3 - >"$E2E_TMP/version.port" 2>/dev/null <<'PY' &
import http.server, json, socketserver
doc = json.dumps({"appName": "Zanbo", "version": "2.0.1", "packageName": "zanbo.desktop",
                  "buildNumber": "42", "buildSignature": "2026-12-16", "installerStore": "github",
                  "appbuild": "日志", "newlog": "修复", "download": "http://zanbo.example/d"}).encode()
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(doc)))
        self.end_headers()
        self.wfile.write(doc)
    do_POST = do_GET
    def log_message(self, *args):
        pass
server = socketserver.TCPServer(("127.0.0.1", 0), Answer)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  E2E_PIDS+=($!)
  for _ in $(seq 50); do [ -s "$E2E_TMP/version.port" ] && break; sleep 0.1; done
  export ZANBO_BETA_URL=http://127.0.0.1:$(head -1 "$E2E_TMP/version.port")
}
