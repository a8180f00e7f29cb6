# Helpers for checks of the Windows program under Wine: the installer built by
# `scripts/windows installer`, a private Wine prefix shared by the checks of one test run, the
# X display with a compositing manager, the null sound output and a recording HTTP server.
# Source it with WIN_STATE (the folder for the shared prefix) and WIN_SETUP (the installer) set.
# A check exits 77 (reported as skipped) when there is no Windows build to check.
set -euo pipefail
WIN_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WIN_TOP=$(cd "$WIN_HERE/../.." && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }

if [ ! -f "${WIN_SETUP:?}" ]; then
  if ! "$WIN_TOP/scripts/windows" status >/dev/null 2>&1; then
    skip "no Windows toolchain in its cache; 'scripts/windows toolchain' makes it (about 30 minutes on 2 cores, once), then 'scripts/test' builds the installer and runs these checks"
  fi
  skip "no installer at $WIN_SETUP: 'scripts/windows installer' makes it"
fi
command -v wine >/dev/null || skip "Wine is not installed (scripts/install-deps test installs it)"

# The display, screenshot, pixel and pointer helpers of the Linux checks.
PULSE_FOR_WINE=${PULSE_RUNTIME_PATH:+unix:$PULSE_RUNTIME_PATH/native}
source "$WIN_TOP/tests/e2e/lib.sh"
[ -n "${ZANBO_TEST_DISPLAYS:-}" ] || E2E_DISPLAY_FIRST=150 E2E_DISPLAY_LAST=190

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers at the prefix's first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$WIN_STATE/prefix"
WIN_USER=$(id -un)
WIN_HOME="$WINEPREFIX/drive_c/users/$WIN_USER"
WIN_INSTDIR="$WIN_HOME/AppData/Local/Programs/Zanbo"
WIN_APPDATA="$WIN_HOME/AppData/Roaming"
SETTINGS="$WIN_APPDATA/Zanbo/zanbo/settings.json"
WIN_EXE='C:\users\'"$WIN_USER"'\AppData\Local\Programs\Zanbo\zanbo.exe'
[ -n "$PULSE_FOR_WINE" ] && export PULSE_SERVER="$PULSE_FOR_WINE"

# Wine's processes go first, then the display and the helpers. (A failing step in an EXIT trap
# would end it under set -e, leaving the X server and the helpers running.)
win_cleanup() {
  local status=$?
  set +e
  wineserver -k 2>/dev/null
  (exit $status)
  e2e_cleanup
}
trap win_cleanup EXIT

# A fresh prefix with a Chinese font standing in for the ones Windows has.
win_new_prefix() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WIN_STATE"
  wine wineboot -u >"$E2E_TMP/wineboot.log" 2>&1 || { cat "$E2E_TMP/wineboot.log" >&2; fail "wineboot failed"; }
  local font
  for font in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "Noto Sans CJK SC" /f >/dev/null 2>&1
  done
  wineserver -w
}

win_require_prefix() {
  [ -d "$WINEPREFIX/drive_c" ] || fail "no Wine prefix: the install check makes it"
  [ -f "$WIN_INSTDIR/zanbo.exe" ] || fail "the program is not installed in the prefix: the install check installs it"
}

# win_reg_query KEY VALUE : the value's data as text (exported as UTF-16, so any language reads
# back as written), or nothing when the key or value is missing.
win_reg_query() {
  local out="$E2E_TMP/reg-$RANDOM.reg"
  wine reg export "$1" "$(winepath -w "$out")" /y >/dev/null 2>&1 || return 0
  python3 - "$out" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16")
for line in text.splitlines():
    m = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line)
    if not m or m.group(1).replace('\\\\', '\\') != sys.argv[2]:
        continue
    v = m.group(2)
    if v.startswith('"'):
        print(v[1:-1].replace('\\"', '"').replace('\\\\', '\\'))
    elif v.startswith("dword:"):
        print(int(v[6:], 16))
    else:
        print(v)
PY
}

# win_set_dpi 96|120|144|192 : the display scale (100, 125, 150, 200 %) for programs started next.
win_set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# start_recorder : a loopback server keeping every request in $REQS; the program's servers point
# at it.
start_recorder() {
  REQS="$E2E_TMP/requests-$RANDOM"
  python3 "$WIN_HERE/recorder.py" "$REQS" >"$E2E_TMP/recorder.port" 2>"$E2E_TMP/recorder.log" &
  E2E_PIDS+=($!)
  for _ in $(seq 50); do [ -s "$E2E_TMP/recorder.port" ] && break; sleep 0.1; done
  RECORDER_PORT=$(head -1 "$E2E_TMP/recorder.port")
  [ -n "$RECORDER_PORT" ] || fail "the recording server did not start"
  export ZANBO_STATS_URL=http://127.0.0.1:$RECORDER_PORT ZANBO_REPORT_URL=http://127.0.0.1:$RECORDER_PORT
  export ZANBO_BETA_URL=http://127.0.0.1:$RECORDER_PORT
}
# wait_requests N [SECONDS] : until the recorder holds N requests.
wait_requests() {
  local i
  for i in $(seq $((${2:-10} * 10))); do
    [ "$(ls "$REQS" 2>/dev/null | grep -c '\.req$')" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# win_start_app [ARGS] : starts the installed program and waits for its window.
win_start_app() {
  # The Linux checks name an X11 platform plugin; the Windows program has its own.
  env -u QT_QPA_PLATFORM wine "$WIN_EXE" "$@" >"$E2E_TMP/app.log" 2>&1 &
  APP_PID=$!
  E2E_PIDS+=($APP_PID)
  for _ in $(seq 300); do window_id >/dev/null && { sleep 0.5; return 0; }; sleep 0.1; done
  cat "$E2E_TMP/app.log" >&2
  fail "the window did not appear"
}

# win_silent_setup : runs the installer silently (/S) and waits for Wine to settle; its exit
# status is the installer's.
win_silent_setup() {
  local status=0
  timeout 300 wine "$(winepath -w "$WIN_SETUP" 2>/dev/null)" /S >"$E2E_TMP/setup.log" 2>&1 || status=$?
  wineserver -w
  return $status
}

# The Windows process of the program as Linux sees it: one of this prefix (another session's
# Wine may run a zanbo.exe too).
win_app_pid() {
  local pid
  for pid in $(pgrep -f 'zanbo\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && { echo "$pid"; return 0; }
  done
  return 0
}

# differing_blocks A B : of two pictures of one size, how many blocks of 4x4 pixels differ by
# more than 20 %. Text drawn by another font engine or at another scale moves a glyph's edges by
# a pixel or two; a missing or misplaced row, another colour or another page differs in far more.
differing_blocks() {
  convert "$1" -scale 25% "$E2E_TMP/blocks-a.png"
  convert "$2" -scale 25% "$E2E_TMP/blocks-b.png"
  local n
  n=$(compare -metric AE -fuzz 20% "$E2E_TMP/blocks-a.png" "$E2E_TMP/blocks-b.png" null: 2>&1 || true)
  echo "${n%%.*}"
}
