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
  if [ $status -ne 0 ] && [ -n "${E2E_KEEP:-}" ]; then echo "kept $E2E_TMP"; else rm -rf "$E2E_TMP"; fi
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
    E2E_PIDS+=($!)
    export DISPLAY=":$n"
    # The program goes to this display whatever platform the caller's environment names
    # (the unit tests run with QT_QPA_PLATFORM=offscreen).
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || continue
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
window_id() {
  xwininfo -root -tree | awk '/"Zanbo widgets for Windows"/ && / [0-9]+x[0-9]+\+/ {print $1; found=1; exit} END {exit !found}'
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

settings_value() { # key -> JSON value or empty
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); v=d.get('zanbo.'+sys.argv[2]); print('' if v is None else json.dumps(v))" "$SETTINGS" "$1" 2>/dev/null || true
}

# Screen-reader bus: start_a11y before start_app, then `a11y find NAME [ROLE]` prints "x y w h".
start_a11y() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  E2E_PIDS+=("$(sed -n 2p <<<"$out")")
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
