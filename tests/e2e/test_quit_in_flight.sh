#!/usr/bin/env bash
# The real program under Xvfb quits cleanly (exit code 0) while work is in flight: the strike's
# sound comes from a network address on a server that never answers, so its download is
# pending, as are the strike report and the announcements. Once by SIGTERM, once by the menu's
# cross; the count is on disk both times.
ZANBO=${1:?usage: test_quit_in_flight.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

# A server that takes every connection and never says a word.
/usr/bin/python3 -c '
import socket, sys, threading, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
print(s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept(); held.append(c)
    print("request", flush=True)
' >"$E2E_TMP/silent.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 50); do [ -s "$E2E_TMP/silent.log" ] && break; sleep 0.1; done
port=$(head -1 "$E2E_TMP/silent.log")
[ -n "$port" ] || fail "the silent server did not start"

start_display 1920x1080
new_profile
start_a11y
export ZANBO_STATS_URL=http://127.0.0.1:$port ZANBO_REPORT_URL=http://127.0.0.1:$port ZANBO_BETA_URL=http://127.0.0.1:$port
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.selectedOption":"urlmusic","zanbo.musicurl":"http://127.0.0.1:%s/ss.mp3","zanbo.isHelpme":false}' "$port" >"$SETTINGS"

# strike_and_wait : one strike, then wait until its download and report reach the server.
strike_and_wait() {
  local before; before=$(grep -c request "$E2E_TMP/silent.log" || true)
  read -r cx cy < <(picture_centre)
  click_at "$cx" "$cy"
  for _ in $(seq 50); do
    [ "$(grep -c request "$E2E_TMP/silent.log" || true)" -ge $((before + 2)) ] && return 0
    sleep 0.1
  done
  fail "the strike's download and report did not reach the server"
}

# wait_exit : sets status to the program's exit status, once it has ended (within 5 s).
wait_exit() {
  for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$APP_PID" 2>/dev/null && fail "still running"
  status=0
  wait "$APP_PID" || status=$?
}

start_app
strike_and_wait
kill -TERM "$APP_PID"
wait_exit
[ "$status" -eq 0 ] || { cat "$E2E_TMP/app.log" >&2; fail "SIGTERM with a download in flight ended the program with $status"; }
[ "$(settings_value tapCount)" = "1" ] || fail "tapCount on disk is '$(settings_value tapCount)'"
pass "SIGTERM with a download in flight: exit 0, count on disk"

start_app
strike_and_wait
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy" 3
sleep 1
a11y find "< 返回" >/dev/null || fail "the menu did not open"
click_name "退出"
wait_exit
[ "$status" -eq 0 ] || { cat "$E2E_TMP/app.log" >&2; fail "the cross with a download in flight ended the program with $status"; }
[ "$(settings_value tapCount)" = "2" ] || fail "tapCount on disk is '$(settings_value tapCount)'"
pass "the cross with a download in flight: exit 0, count on disk"
