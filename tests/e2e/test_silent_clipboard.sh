#!/usr/bin/env bash
# The real program under Xvfb with a clipboard owner that never answers (a test X client that
# owns CLIPBOARD and ignores every request): the word list editor's paste says "无json" and the
# window goes on answering all the while. The window thread's answers are timed by the program's
# trace line for SIGUSR1, which that thread writes.
ZANBO=${1:?usage: test_silent_clipboard.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"
OWNER=${ZANBO_CLIPBOARD_OWNER:-$(dirname "$ZANBO")/../tests/zanbo-test-clipboard-owner}
[ -x "$OWNER" ] || { echo "no test clipboard owner ($OWNER): skipped"; exit 0; }

start_display 1920x1080
new_profile
mkdir -p "$(dirname "$SETTINGS")"
printf '{"zanbo.isHelpme":false}' >"$SETTINGS"
start_a11y
export ZANBO_TRACE=1
start_app
read -r cx cy < <(picture_centre)
click_at "$cx" "$cy" 3
sleep 1
a11y find "< 返回" >/dev/null || fail "the menu did not open"
wheel_menu 4 20
click_in_menu "文字  +1"
click_in_menu "Bug/100"
sleep 1
a11y find "列表为空" >/dev/null || fail "the word list editor did not open"

"$OWNER" --silent >"$E2E_TMP/owner.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 50); do grep -q owning "$E2E_TMP/owner.log" && break; sleep 0.1; done
grep -q owning "$E2E_TMP/owner.log" || fail "the test client does not own the clipboard"

# Asks the window thread every 100 ms for 4 s from just before the paste; writes the longest
# wait for an answer in ms.
/usr/bin/python3 - "$APP_PID" "$E2E_TMP/app.log" >"$E2E_TMP/longest" <<'PY' &
import os, signal, sys, time
pid, log = int(sys.argv[1]), sys.argv[2]
def answers():
    with open(log, errors="replace") as f:
        return f.read().count("zanbo-trace counters")
longest = 0.0
end = time.monotonic() + 4
while time.monotonic() < end:
    before = answers()
    sent = time.monotonic()
    os.kill(pid, signal.SIGUSR1)
    while answers() == before and time.monotonic() - sent < 30:
        time.sleep(0.005)
    longest = max(longest, time.monotonic() - sent)
    time.sleep(0.1)
print(int(longest * 1000))
PY
probe=$!
sleep 0.3
click_name "粘贴列表"
notice=""
for _ in $(seq 20); do a11y find "无json" >/dev/null 2>&1 && { notice=yes; break; }; sleep 0.05; done
wait "$probe"
longest=$(cat "$E2E_TMP/longest")
[ "$longest" -lt 1000 ] || fail "the window thread did not answer for $longest ms"
[ -n "$notice" ] || fail "no 无json after the paste"
pass "paste with a clipboard owner that never answers: 无json, the window thread answered within $longest ms all the while"
