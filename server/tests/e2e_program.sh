#!/usr/bin/env bash
# The real program under Xvfb against the real zanbo-server on 127.0.0.1, pointed at it by its
# config.json: the start, five strikes, a right click, the version page showing the served beta
# and release documents; the server's totals equal what the program sent. Then the dashboard in
# headless Chromium, on the data of this run.
ZANBO=${1:?usage: e2e_program.sh path/to/zanbo path/to/zanbo-server [screenshot folder]}
SERVER=${2:?usage: e2e_program.sh path/to/zanbo path/to/zanbo-server [screenshot folder]}
SHOTS=${3:-$PWD}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/e2e/lib.sh"

# The server, with documents whose texts the version page must show.
data="$E2E_TMP/server-data"
mkdir -p "$data"
python3 - "$here/../examples" "$data" <<'PY'
import json, sys
src, dst = sys.argv[1], sys.argv[2]
for name, app, ver in (("release.json", "Zanbo 正式版", "2.0.7"), ("beta.json", "Zanbo 测试版", "2.1.0-beta3")):
    d = json.load(open(f"{src}/{name}"))
    d["appName"], d["version"] = app, ver
    json.dump(d, open(f"{dst}/{name}", "w"), ensure_ascii=False, indent=2)
PY
token=e2e-$RANDOM$RANDOM
ZANBO_SERVER_LISTEN=127.0.0.1 ZANBO_SERVER_PORT=0 ZANBO_SERVER_DATA_DIR="$data" ZANBO_SERVER_DASHBOARD_TOKEN=$token \
  "$SERVER" >"$E2E_TMP/server.out" 2>"$E2E_TMP/server.err" &
E2E_PIDS+=($!)
SERVER_PID=$!
for _ in $(seq 100); do grep -q "listening on" "$E2E_TMP/server.out" && break; sleep 0.05; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$E2E_TMP/server.out")
[ -n "$port" ] || { cat "$E2E_TMP/server.err" >&2; fail "the server did not start"; }
base="http://127.0.0.1:$port"
totals() { python3 -c "import json,sys,urllib.request; t=json.load(urllib.request.urlopen(sys.argv[1])); print(t['starts'], t['online'], t['reports'], t['white'], t['black'])" "$base/dashboard.json?token=$token"; }
# wait_totals "S O R" : the program's requests are not waited for; give them time to land.
wait_totals() {
  local t
  for _ in $(seq 100); do t=$(totals | cut -d' ' -f1-3); [ "$t" = "$1" ] && return 0; sleep 0.1; done
  fail "server totals (starts online reports) are '$t', expected '$1'"
}

start_display 1920x1080
new_profile
unset ZANBO_STATS_URL ZANBO_REPORT_URL ZANBO_BETA_URL
mkdir -p "$(dirname "$SETTINGS")"
# Pointed at the server the way the server's README tells an operator to.
cat >"$(dirname "$SETTINGS")/config.json" <<JSON
{"statsUrl": "$base", "reportUrl": "$base", "betaUrl": "$base"}
JSON
# One report per click: the automatic strike stays off.
echo '{"zanbo.isHelpme": false}' >"$SETTINGS"
start_a11y
export QT_LOGGING_RULES="zanbo.debug=true"
start_app
wait_totals "1 0 0"
pass "the start announcement reached the server"

read -r cx cy < <(picture_centre)
# Three strikes, a long press that turns the fish to the other colour, two more strikes.
for _ in 1 2 3; do click_at "$cx" "$cy"; sleep 0.3; done
long_press_at "$cx" "$cy"
for _ in 1 2; do click_at "$cx" "$cy"; sleep 0.3; done
# Each answered report is followed by an online announcement.
wait_totals "1 5 5"
pass "five strikes: five reports and five online announcements"

click_at "$cx" "$cy" 3
sleep 1
a11y find "< 返回" >/dev/null || fail "the menu did not open"
wait_totals "1 6 5"
pass "the right click announced online"

open_row() { # scrolls the menu until NAME shows inside the window, then clicks it
  local b bx by bw bh i
  read -r w h x y < <(window_geometry)
  for i in $(seq 30); do
    if b=$(a11y find "$1"); then
      read -r bx by bw bh <<<"$b"
      if [ "$by" -ge "$y" ] && [ $((by + bh)) -le $((y + h)) ]; then click_at $((bx + bw / 2)) $((by + bh / 2)); return 0; fi
    fi
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 5; sleep 0.3
  done
  a11y dump >&2
  fail "'$1' never showed"
}
open_row "更多"
sleep 0.8
open_row "更新"
sleep 1.5
# The switch starts off: the beta document.
for _ in $(seq 30); do a11y find "Zanbo 测试版" >/dev/null && break; sleep 0.2; done
a11y find "Zanbo 测试版" >/dev/null || { a11y dump >&2; fail "the version page does not show the beta document"; }
a11y find "2.1.0-beta3" >/dev/null || fail "the beta version is not shown"
pass "the version page shows the served beta document"
read -r w h x y < <(window_geometry)
window_shot() { screenshot "$E2E_TMP/root.png" && convert "$E2E_TMP/root.png" -crop "${w}x${h}+${x}+${y}" +repage -scale 300% "$1"; }
window_shot "$SHOTS/e2e-version-beta.png"

b=$(a11y find "发行" "check box" || a11y find "发行" "toggle button" || a11y find "发行" "push button") \
  || { a11y dump >&2; fail "no switch named 发行"; }
read -r sx sy sw sh <<<"$b"
click_at $((sx + sw / 2)) $((sy + sh / 2))
for _ in $(seq 30); do a11y find "Zanbo 正式版" >/dev/null && break; sleep 0.2; done
a11y find "Zanbo 正式版" >/dev/null || { a11y dump >&2; fail "the version page does not show the release document"; }
a11y find "2.0.7" >/dev/null || fail "the release version is not shown"
pass "after the switch the version page shows the served release document"
window_shot "$SHOTS/e2e-version-release.png"

# The server counted exactly what the program sent.
strikes=$(grep -c 'demusic$' "$E2E_TMP/app.log" || true)
[ "$strikes" -eq 5 ] || fail "the program logged $strikes strikes"
read -r s o r wh bl < <(totals)
[ "$s $o $r" = "1 6 5" ] || fail "totals $s $o $r"
pass "server totals equal what the program sent: 1 start, 6 online, 5 reports"
{ [ "$wh $bl" = "3 2" ] || [ "$wh $bl" = "2 3" ]; } || fail "white $wh, black $bl: the long press did not change the reported colour"
pass "the colour reported follows the long press: $wh white, $bl black"

# The dashboard as a browser draws it, from this run's counts: in a wide window and in a
# 420-pixel one (e2e-dashboard-420.png), where the charts' text is sized up.
kill "$APP_PID" 2>/dev/null || true
for size in 1100,1700 420,2400; do
  shot="$SHOTS/e2e-dashboard.png"
  [ "$size" = 1100,1700 ] || shot="$SHOTS/e2e-dashboard-${size%%,*}.png"
  rm -f "$shot"
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$E2E_TMP/chromium" \
    --window-size="$size" --screenshot="$shot" "$base/dashboard?token=$token" >"$E2E_TMP/chromium.log" 2>&1 \
    || { cat "$E2E_TMP/chromium.log" >&2; fail "chromium could not draw the dashboard"; }
  [ -s "$shot" ] || fail "no dashboard screenshot"
  # The charts' colours are on the page: the strikes' line and bars, and the black fish's share.
  colours=$(convert "$shot" -format %c histogram:info:- | tr 'a-f' 'A-F')
  for c in 8A5A2B D9A35F 222222; do grep -q "#$c" <<<"$colours" || fail "the dashboard shows no #$c (a chart is missing)"; done
  pass "the dashboard draws its charts in the browser, ${size%%,*} pixels wide ($shot)"
done
grep -q "$token" "$E2E_TMP/server.err" "$E2E_TMP/server.out" && fail "the server wrote the token out"

kill -TERM "$SERVER_PID"
status=0
wait "$SERVER_PID" || status=$?
[ $status -eq 0 ] || fail "the server ended with $status"
pass "the server stopped on SIGTERM"
