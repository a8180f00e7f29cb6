#!/usr/bin/env bash
# The installed Windows program under Wine, beside the Linux build as the reference: its window's
# size and place, transparent corners, no taskbar button; a click counts in settings.json under
# %APPDATA%, sounds at the null output and sends the same bytes to the servers as the Linux
# program; the menu page looks as on Linux; a second start exits and leaves the first; console
# lines reach the debugger output; the menu's cross ends it with 0 and the count on disk.
ZANBO=${1:?usage: test_program.sh LINUX_ZANBO INSTALLER STATE_DIR}
WIN_SETUP=${2:?usage: test_program.sh LINUX_ZANBO INSTALLER STATE_DIR}
WIN_STATE=${3:?usage: test_program.sh LINUX_ZANBO INSTALLER STATE_DIR}
source "$(dirname "$0")/lib.sh"
win_require_prefix

start_display 1920x1080
start_recorder

# --- The Linux program: the requests of one click, and the menu page, as the reference.
LINUX_SETTINGS_DIR=$(mktemp -d "$E2E_TMP/linux.XXXX")
(
  # What this subshell starts (its bus, the Linux program) ends with it.
  own=${#E2E_PIDS[@]}
  trap 'for p in "${E2E_PIDS[@]:$own}"; do kill "$p" 2>/dev/null || true; done' EXIT
  export HOME="$LINUX_SETTINGS_DIR" XDG_RUNTIME_DIR="$LINUX_SETTINGS_DIR/run" XDG_DATA_HOME="$LINUX_SETTINGS_DIR/data"
  export XDG_CONFIG_HOME="$LINUX_SETTINGS_DIR/config" XDG_CACHE_HOME="$LINUX_SETTINGS_DIR/cache"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_DATA_HOME/Zanbo/zanbo"
  echo '{"zanbo.isHelpme":false}' >"$XDG_DATA_HOME/Zanbo/zanbo/settings.json"
  start_a11y
  "$ZANBO" >"$E2E_TMP/linux.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do window_id >/dev/null && break; sleep 0.1; done
  sleep 0.5
  wait_requests 1 || fail "the Linux program sent no start announcement"
  read -r cx cy < <(picture_centre)
  click_at "$cx" "$cy"
  wait_requests 3 || fail "the Linux program's click sent no report and announcement"
  sleep 1.5 # the spring and the floating text are over
  click_at "$cx" "$cy" 3
  sleep 1.5
  screenshot "$E2E_TMP/linux-menu.png"
  # Where the menu's cross is, relative to the window, for the Windows program's click.
  read -r wx wy _ < <(window_geometry | awk '{print $3, $4}')
  read -r bx by bw bh < <(a11y find "退出") || fail "no cross on the Linux program's menu page"
  echo "$((bx + bw / 2 - wx)) $((by + bh / 2 - wy))" >"$E2E_TMP/cross.at"
  kill "$pid"; wait "$pid" 2>/dev/null || true
)
mkdir -p "$E2E_TMP/linux-requests"
mv "$REQS"/*.req "$E2E_TMP/linux-requests/"
pass "reference from the Linux program: $(ls "$E2E_TMP/linux-requests" | wc -l) requests, menu screenshot"

# --- The Windows program.
mkdir -p "$(dirname "$SETTINGS")"
rm -f "$SETTINGS"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS"
# Console lines go to the debugger output, which Wine 8 shows as warnings of its "seh" channel.
WINEDEBUG=-all,warn+seh win_start_app
geo=$(window_geometry)
[ "$geo" = "162 162 1658 818" ] || fail "the window is '$geo' (w h x y), expected '162 162 1658 818'"
pass "window 162x162 at 1658,818 on 1920x1080"

screenshot "$E2E_TMP/win-start.png"
desktop=$(pixel "$E2E_TMP/win-start.png" 10 10)
[ "$(pixel "$E2E_TMP/win-start.png" 1660 820)" = "$desktop" ] || fail "the window's corner is $(pixel "$E2E_TMP/win-start.png" 1660 820), not the desktop's $desktop"
read -r cx cy < <(picture_centre)
[ "$(pixel "$E2E_TMP/win-start.png" "$cx" "$cy")" = "#000000" ] || fail "the picture's centre is $(pixel "$E2E_TMP/win-start.png" "$cx" "$cy"), not black"
pass "transparent corners (the desktop shows through), black fish"

wid=$(window_id)
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "no skip-taskbar state: $(xprop -id "$wid" _NET_WM_STATE)"
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "not always on top: $(xprop -id "$wid" _NET_WM_STATE)"
pass "no taskbar button, always on top"

wait_requests 1 || fail "no start announcement from the Windows program"

# A click: the count on disk, the sound at the null output, the report and the announcement.
listen_start
click_at "$cx" "$cy"
wait_requests 3 || fail "the click's report and announcement did not arrive"
for _ in $(seq 50); do [ "$(settings_value tapCount)" = "1" ] && break; sleep 0.1; done
[ "$(settings_value tapCount)" = "1" ] || fail "tapCount in %APPDATA%\\Zanbo\\zanbo\\settings.json is '$(settings_value tapCount)'"
pass "the click counted in %APPDATA%\\Zanbo\\zanbo\\settings.json"
if [ -n "${E2E_MONITOR:-}" ]; then
  sleep 1
  peak=$(listen_peak)
  [ "$peak" -gt 1000 ] || fail "nothing heard at the null output (peak $peak)"
  pass "the knock reached the null output (peak $peak)"
fi

# The menu page, against the Linux program's.
sleep 1.5
click_at "$cx" "$cy" 3
sleep 2
screenshot "$E2E_TMP/win-menu.png"
crop="162x162+1658+818"
convert "$E2E_TMP/linux-menu.png" -crop "$crop" +repage "$E2E_TMP/linux-menu-window.png"
convert "$E2E_TMP/win-menu.png" -crop "$crop" +repage "$E2E_TMP/win-menu-window.png"
# Text is drawn by another font engine (DirectWrite under Wine), whose glyph edges and line
# heights differ by a pixel or two: the page is compared in blocks.
blocks=$((41 * 41))
differing=$(differing_blocks "$E2E_TMP/linux-menu-window.png" "$E2E_TMP/win-menu-window.png")
[ "$differing" -le $((blocks * 8 / 100)) ] || fail "the menu page differs from Linux's in $differing of $blocks blocks (see $E2E_TMP)"
pass "the menu page looks as on Linux ($differing of $blocks blocks of 4x4 pixels differ beyond 20 %)"

# The requests of the start, the click and the right click, in order, against the Linux program's.
wait_requests 4 || fail "the right click sent no online announcement"
mapfile -t linux_reqs < <(ls "$E2E_TMP/linux-requests"/*.req)
mapfile -t win_reqs < <(ls "$REQS"/*.req)
[ ${#win_reqs[@]} -eq ${#linux_reqs[@]} ] || fail "${#win_reqs[@]} requests from the Windows program, ${#linux_reqs[@]} from the Linux one"
for i in "${!linux_reqs[@]}"; do
  cmp -s "${linux_reqs[$i]}" "${win_reqs[$i]}" || { diff <(cat -A "${linux_reqs[$i]}") <(cat -A "${win_reqs[$i]}") >&2 || true; fail "request $((i + 1)) differs from the Linux program's"; }
done
pass "start announcement, report, online announcements byte for byte as from the Linux program"

# A second start ends at once with 0 and leaves the first.
status=0
timeout 20 env -u QT_QPA_PLATFORM wine "$WIN_EXE" --second >"$E2E_TMP/second.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the second start ended with $status"
kill -0 "$APP_PID" 2>/dev/null || fail "the first program is gone"
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows"
pass "a second start ended with 0; one window"

grep -q 'OutputDebugStringA "zanbo: demusic' "$E2E_TMP/app.log" || fail "no console line of the strike in the debugger output"
pass "console lines reach the debugger output"

# The cross on the menu page, at the place the Linux program has it: ends the program with 0,
# the count on disk.
read -r ox oy <"$E2E_TMP/cross.at"
read -r _ _ wx wy < <(window_geometry)
click_at $((wx + ox)) $((wy + oy))
for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP_PID" 2>/dev/null && fail "still running after the cross"
status=0
wait "$APP_PID" || status=$?
[ $status -eq 0 ] || fail "the cross ended the program with $status"
[ "$(settings_value tapCount)" = "1" ] || fail "tapCount on disk is '$(settings_value tapCount)' after the cross"
pass "the cross ended the program with 0; the count is on disk"
