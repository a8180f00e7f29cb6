#!/usr/bin/env bash
# The real program under Xvfb against report and statistics servers that drip their answers a
# byte a second, clicked 100 times a second, with its descriptors held to 256 (a soft and hard
# limit it cannot raise): the requests under way to the server stay within their bound, so the
# open descriptors do, every strike's count reaches settings.json, and the reports that cannot
# go are dropped with one console line.
ZANBO=${1:?usage: test_slow_peers.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

clicks=1000
# In flight to one server (http::kMaxInFlightPerServer), and what the program holds besides.
bound=32 spare=16

# A server that answers every request with a head and then one byte of its body a second.
/usr/bin/python3 -c '
import socket, threading, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(512)
print(s.getsockname()[1], flush=True)
def drip(c):
    try:
        c.recv(65536)
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
        while True:
            time.sleep(1); c.sendall(b" ")
    except OSError:
        pass
    finally:
        c.close()
while True:
    c, _ = s.accept()
    print("request", flush=True)
    threading.Thread(target=drip, args=(c,), daemon=True).start()
' >"$E2E_TMP/slow.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 50); do [ -s "$E2E_TMP/slow.log" ] && break; sleep 0.1; done
port=$(head -1 "$E2E_TMP/slow.log")
[ -n "$port" ] || fail "the slow server did not start"

start_display 1920x1080
new_profile
export ZANBO_STATS_URL=http://127.0.0.1:$port ZANBO_REPORT_URL=http://127.0.0.1:$port ZANBO_BETA_URL=http://127.0.0.1:$port
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS" # each click strikes once

"$ZANBO" >"$E2E_TMP/app.log" 2>&1 &
APP_PID=$!
E2E_PIDS+=($APP_PID)
prlimit --pid "$APP_PID" --nofile=256:256
for _ in $(seq 100); do window_id >/dev/null && break; sleep 0.05; done
window_id >/dev/null || fail "the window did not appear"
sleep 1
descriptors() { ls "/proc/$APP_PID/fd" | wc -l; }
before=$(descriptors)
read -r cx cy < <(picture_centre)
xdotool mousemove "$cx" "$cy"
xdotool click --repeat "$clicks" --delay 10 1 &
clicker=$!
most=$before
while kill -0 "$clicker" 2>/dev/null; do
  n=$(descriptors); [ "$n" -gt "$most" ] && most=$n
  sleep 0.05
done
sleep 1
n=$(descriptors); [ "$n" -gt "$most" ] && most=$n
[ "$(settings_value tapCount)" = "$clicks" ] || fail "tapCount is '$(settings_value tapCount)' after $clicks clicks"
grep -q 'settings: could not write' "$E2E_TMP/app.log" && fail "a settings write failed: $(grep 'settings: could not write' "$E2E_TMP/app.log" | head -1)"
[ "$((most - before))" -le $((bound + spare)) ] ||
  fail "$((most - before)) more descriptors open at the most (from $before), above $bound requests and $spare besides"
[ "$(grep -c 'http: more than' "$E2E_TMP/app.log")" = 1 ] || fail "not one console line for the dropped reports"
grep -q 'Masterpost failed' "$E2E_TMP/app.log" && fail "a dropped report has a console line of its own"
requests=$(grep -c request "$E2E_TMP/slow.log" || true)
kill -TERM "$APP_PID"
status=0
wait "$APP_PID" || status=$?
[ $status -eq 0 ] || fail "the program ended with $status after SIGTERM"
[ "$(settings_value tapCount)" = "$clicks" ] || fail "tapCount is '$(settings_value tapCount)' after SIGTERM"
pass "$clicks clicks at 100/s against a dripping server: $clicks on disk, no write failed, at most $((most - before)) descriptors more than at rest ($before), $requests requests reached the server"
