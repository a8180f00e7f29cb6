#!/usr/bin/env bash
# scripts/run where there is no desktop (over SSH, a machine without one): one line that names
# what is missing, exit 1, before anything is installed or built.
source "$(dirname "$0")/lib.sh"
top=$(cd "$(dirname "$0")/../.." && pwd)

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$top/scripts/run" >"$E2E_TMP/out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "scripts/run ended with $status: $(cat "$E2E_TMP/out")"
[ "$(wc -l <"$E2E_TMP/out")" -eq 1 ] || fail "more than one line: $(cat "$E2E_TMP/out")"
grep -q "no X or Wayland display" "$E2E_TMP/out" && grep -q "set DISPLAY" "$E2E_TMP/out" \
  || fail "the line does not say what is missing: $(cat "$E2E_TMP/out")"
pass "without a display: $(cat "$E2E_TMP/out")"
