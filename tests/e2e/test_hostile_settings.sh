#!/usr/bin/env bash
# The real program under Xvfb against what a careless user or another local program leaves in
# its settings folder: a settings file that is a link to /dev/zero or a named pipe, a value of
# the wrong type, a second copy that finds another runtime folder, a lock whose process id now
# belongs to another program, the folder deleted while the program runs; and who may read what
# it keeps there.
ZANBO=${1:?usage: test_hostile_settings.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

start_display 1920x1080

# stop_app : SIGTERM ends the program with 0.
stop_app() {
  kill -TERM "$APP_PID"
  local status=0
  wait "$APP_PID" || status=$?
  [ $status -eq 0 ] || fail "the program ended with $status after SIGTERM"
}

# Not a regular file: the window comes, the thing is moved aside, the count is written anew.
for kind in zero fifo; do
  new_profile
  mkdir -p "$(dirname "$SETTINGS")"
  if [ $kind = zero ]; then ln -s /dev/zero "$SETTINGS"; else mkfifo "$SETTINGS"; fi
  start_app
  read -r cx cy < <(picture_centre)
  click_at "$cx" "$cy"
  sleep 0.3
  stop_app
  [ "$(settings_value tapCount)" = 1 ] || fail "$kind: tapCount is '$(settings_value tapCount)' after one strike"
  aside=$(ls -d "$SETTINGS".notafile-* 2>/dev/null | head -1)
  [ -n "$aside" ] || fail "$kind: what was there is not kept aside"
  if [ $kind = zero ]; then [ "$(readlink "$aside")" = /dev/zero ] || fail "the link is not kept"; else [ -p "$aside" ] || fail "the pipe is not kept"; fi
  [ "$(grep -c 'is not a regular file' "$E2E_TMP/app.log")" = 1 ] || fail "$kind: not one console line"
  pass "settings.json as $kind: window shown, kept aside as $(basename "$aside"), count written anew"
done

# One value of the wrong type: the click still strikes and counts.
new_profile
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.tapCount":100,"zanbo.selectedOption":5,"zanbo.isHelpme":false,"zanbo.selectedImageName":7}' >"$SETTINGS"
start_app
read -r cx cy < <(picture_centre)
screenshot "$E2E_TMP/wrong-type.png"
[ "$(pixel "$E2E_TMP/wrong-type.png" "$cx" "$cy")" = "#000000" ] || fail "the fish is not shown with a wrong-typed picture name"
click_at "$cx" "$cy"
sleep 0.3
[ "$(settings_value tapCount)" = 101 ] || fail "tapCount is '$(settings_value tapCount)' after a strike with a wrong-typed value"
stop_app
pass "wrong-typed values: the fish is shown and the strike counts (101)"

# Two copies on one settings file, one with a runtime folder and one without: one window.
new_profile
start_app
private_tmp="$E2E_TMP/tmp-$RANDOM"; mkdir -m 700 "$private_tmp"
status=0
env -u XDG_RUNTIME_DIR TMPDIR="$private_tmp" timeout 10 "$ZANBO" >"$E2E_TMP/second.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the copy without a runtime folder exited with $status"
sleep 0.5
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows for one settings file"
status=0
XDG_RUNTIME_DIR="$private_tmp" timeout 10 "$ZANBO" >>"$E2E_TMP/second.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the copy with another runtime folder exited with $status"
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows for one settings file"
stop_app
pass "copies without and with another runtime folder exited 0; one window"

# Only this user may read the settings folder and what is in it.
new_profile
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS" # each click strikes once
start_app
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy"
sleep 0.3
folder=$(dirname "$SETTINGS")
for path in "$folder" "$SETTINGS" "$folder/zanbo-desktop_open.lock" "$folder/zanbo-desktop_open.address"; do
  want=600; [ -d "$path" ] && want=700
  [ "$(stat -c %a "$path")" = $want ] || fail "$path has mode $(stat -c %a "$path"), not $want"
done
pass "settings folder 0700; settings.json, the lock and the address 0600"

# The settings folder deleted while the program runs, and made again by the next strike: a
# second start is refused either way.
rm -rf "$folder"
for when in "while the folder is gone" "once the strike made it again"; do
  status=0
  timeout 10 "$ZANBO" >"$E2E_TMP/second.log" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "a second start $when exited with $status"
  sleep 0.5
  [ "$(window_count)" -eq 1 ] || fail "$(window_count) windows after a second start $when"
  click_at "$cx" "$cy"
  sleep 0.3
  [ -f "$SETTINGS" ] || fail "the strike did not write settings.json anew"
done
[ "$(settings_value tapCount)" = 3 ] || fail "tapCount is '$(settings_value tapCount)' after three strikes"
stop_app
pass "settings folder deleted while running: second starts refused, one window, the count goes on (3)"

# A lock left by a killed copy whose process id now belongs to a live process named like it.
new_profile
mkdir -p "$(dirname "$SETTINGS")"
cp "$(command -v sleep)" "$E2E_TMP/zanbo"
"$E2E_TMP/zanbo" 60 &
E2E_PIDS+=($!)
printf '%s\nzanbo\n%s\n' "$!" "$(hostname)" >"$(dirname "$SETTINGS")/zanbo-desktop_open.lock"
start_app
stop_app
pass "a lock naming a live process that holds no lock does not stop the start"
