#!/usr/bin/env bash
# The real program under Xvfb with its settings folder on a small disk of its own (a 64 kB tmpfs)
# that fills up or turns read-only. A full disk: the strikes' writes fail, settings.json keeps
# what it held (one console line says so), a start on the full disk still shows the window, and
# once space is free the next change writes everything. A read-only folder: the window comes at
# once, the strike is heard and counted in memory, and a second start is still refused. Mounting
# needs root: without it the check reports itself skipped (77).
ZANBO=$(realpath "${1:?usage: test_settings_disk.sh path/to/zanbo}")
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a small disk for the settings folder needs root"
  exit 77
fi

start_display 1920x1080
new_profile
start_a11y
export QT_LOGGING_RULES="zanbo.debug=true"
folder=$(dirname "$SETTINGS")
mkdir -p "$folder"
mount -t tmpfs -o size=64k tmpfs "$folder" || { echo "skipped: cannot mount a tmpfs here"; exit 77; }
# Unmounted before the temporary folder goes (a failed command must not end the trap early).
unmount_disk() {
  local status=$?
  if [ -n "${APP_PID:-}" ]; then kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; fi
  umount -l "$folder" 2>/dev/null || true
  return $status
}
trap 'unmount_disk; e2e_cleanup' EXIT

# stop_app : SIGTERM ends the program with 0.
stop_app() {
  kill -TERM "$APP_PID"
  local status=0
  wait "$APP_PID" || status=$?
  [ $status -eq 0 ] || fail "the program ended with $status after SIGTERM"
}
fill_disk() { cat /dev/zero >"$folder/filler" 2>/dev/null || true; }
free_disk() { rm -f "$folder/filler"; }
same_file() { cmp -s "$SETTINGS" "$E2E_TMP/before.json"; }

printf '{"zanbo.tapCount":5000,"zanbo.isHelpme":false,"zanbo.selectmusic":"audio/qingcui.mp3","zanbo.speedMultiplier":1.25,"zanbo.autoText":"平安"}' >"$SETTINGS"
cp "$SETTINGS" "$E2E_TMP/before.json"

# Full disk: three strikes and SIGTERM leave the file as it was, with one console line.
start_app
read -r cx cy < <(picture_centre)
fill_disk
for strike in 1 2 3; do
  click_at "$cx" "$cy"
  sleep 0.3
  same_file || fail "after strike $strike on the full disk settings.json holds '$(head -c 200 "$SETTINGS")'"
done
stop_app
same_file || fail "after SIGTERM on the full disk settings.json holds '$(head -c 200 "$SETTINGS")'"
[ "$(grep -c 'settings: could not write' "$E2E_TMP/app.log")" = 1 ] ||
  fail "not one console line for the failed writes: $(grep -c 'settings: could not write' "$E2E_TMP/app.log")"
pass "full disk: three strikes and SIGTERM leave settings.json as it was, one console line"

# A start on the disk filled to the last byte (the lock and address files that went at the end
# gave theirs back): no lock can be made there, and the window comes all the same.
fill_disk
start_app
grep -q 'does not answer' "$E2E_TMP/app.log" && fail "the start took the missing lock for another copy"
grep -q 'single instance: cannot make the lock' "$E2E_TMP/app.log" || fail "no console line says why there is no lock"
stop_app
pass "a start on the full disk shows the window and says why it has no lock"

# Space freed: the next start reads what was there before the disk filled; a strike writes.
free_disk
start_app
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy"
sleep 0.3
[ "$(settings_value tapCount)" = 5001 ] || fail "tapCount is '$(settings_value tapCount)' after the restart with space freed"
for key in isHelpme selectmusic speedMultiplier autoText; do
  [ "$(settings_value $key)" = "$(python3 -c "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))['zanbo.'+sys.argv[2]]))" "$E2E_TMP/before.json" $key)" ] ||
    fail "$key is '$(settings_value $key)' after the restart"
done
# Full again while it runs, then freed: the strike that could not be written is written by the next.
fill_disk
click_at "$cx" "$cy"
sleep 0.3
[ "$(settings_value tapCount)" = 5001 ] || fail "tapCount is '$(settings_value tapCount)' after a strike on the full disk"
free_disk
click_at "$cx" "$cy"
sleep 0.3
[ "$(settings_value tapCount)" = 5003 ] || fail "tapCount is '$(settings_value tapCount)' once space is free again"
grep -q 'settings: .* is written again' "$E2E_TMP/app.log" || fail "no console line says the file is written again"
stop_app
pass "space freed: the count (5000) and the choices are there, and the next change writes all (5003)"

# Read-only folder with the file in it: the window, a strike heard and counted, a second start refused.
cp "$SETTINGS" "$E2E_TMP/before.json"
mount -o remount,ro "$folder"
started=$(date +%s.%N)
start_app
shown=$(python3 -c "print(f'{$(date +%s.%N) - $started:.1f}')")
grep -q 'does not answer' "$E2E_TMP/app.log" && fail "the read-only folder was taken for another copy"
grep -q 'single instance: cannot make the lock' "$E2E_TMP/app.log" || fail "no console line says why there is no lock"
read -r cx cy < <(picture_centre)
listen_start
click_at "$cx" "$cy"
sleep 1
peak=$(listen_peak)
if [ -n "$peak" ]; then
  [ "$peak" -gt 1000 ] || fail "the strike was not heard at the null output (peak $peak)"
  heard="heard (peak $peak)"
else
  heard="not listened to (no silent PulseAudio output: tests/support/null-audio)"
fi
grep -q 'audio/qingcui.mp3' "$E2E_TMP/app.log" || fail "the strike did not play the stored sound"
click_at "$cx" "$cy" 3
sleep 1
for _ in $(seq 12); do a11y find "5004 次" >/dev/null && break; wheel_menu 5 1; done
a11y find "5004 次" >/dev/null || fail "the menu does not show the count 5004"
status=0
timeout 10 "$ZANBO" >"$E2E_TMP/second.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the second start exited with $status"
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows after a second start"
stop_app
same_file || fail "the read-only settings.json changed"
pass "read-only folder: window after ${shown} s, the strike $heard and counted (5004), a second start refused"
