#!/usr/bin/env bash
# The real program used from the keyboard, read as a screen reader reads it, on 1920x1080 at
# 100 % (the reference: a 162 px window), on 1366x768 (115 px) and on 1920x1080 at 200 %
# (QT_SCALE_FACTOR=2: an 81 px window): Space strikes, Shift+F10 opens the menu, Tab moves the
# focus through the menu's rows, Enter opens a page and Escape leaves it; and the menu, the
# statistics, the more, the version and the about page show the same things whole, in the same
# places, as at the reference.
ZANBO=${1:?usage: test_scaled_pages.sh path/to/zanbo}
source "$(dirname "$0")/lib.sh"

key() { xdotool key --delay 80 "$@"; sleep 0.7; }
focused() { a11y focused | cut -d'|' -f2; }
record() { a11y layout 162 >"$OUT/$1.txt" || fail "$TAG: nothing to read on the $1 page"; }

# walk TAG SCREEN [SCALE] : the keyboard walk through the pages, what each page shows in $OUT.
walk() {
  TAG=$1
  OUT="$E2E_TMP/$1"
  mkdir -p "$OUT"
  (
    own=${#E2E_PIDS[@]}
    trap 'for p in "${E2E_PIDS[@]:$own}"; do kill "$p" 2>/dev/null || true; done' EXIT
    start_display "$2"
    new_profile
    start_version_server
    mkdir -p "$(dirname "$SETTINGS")"
    echo '{"zanbo.isHelpme": false, "zanbo.tapCount": 120, "zanbo.selectedImageName": "bagua"}' >"$SETTINGS"
    start_a11y
    [ -n "${3:-}" ] && export QT_SCALE_FACTOR=$3
    start_app
    xdotool windowfocus --sync "$(window_id)" 2>/dev/null || true
    sleep 0.3

    key space
    for _ in $(seq 30); do [ "$(settings_value tapCount)" = 121 ] && break; sleep 0.1; done
    [ "$(settings_value tapCount)" = 121 ] || fail "$TAG: Space did not strike (tapCount $(settings_value tapCount))"
    sleep 1.2 # the floating text is gone
    key shift+F10
    a11y find "< 返回" >/dev/null || fail "$TAG: Shift+F10 did not open the menu"
    record menu

    stops=()
    for _ in $(seq 10); do key Tab; stops+=("$(focused)"); done
    want=("< 返回" "退出" "文字  +1" "图片" "数据" "数据" "敲击声" "帮我敲" "*统计 beta" "更多")
    [ "${stops[*]}" = "${want[*]}" ] || fail "$TAG: Tab went through '${stops[*]}', not '${want[*]}'"

    key shift+Tab Return
    a11y find "Copy" >/dev/null || fail "$TAG: Enter on '*统计 beta' did not open the statistics"
    record stats
    key Escape
    a11y find "Copy" >/dev/null && fail "$TAG: Escape did not leave the statistics"
    [ "$(focused)" = "*统计 beta" ] || fail "$TAG: back on the menu the focus is on '$(focused)'"
    key Tab Return
    a11y find "赞助" >/dev/null || fail "$TAG: the more page did not open"
    record more
    key Tab Tab Tab Return
    sleep 1
    a11y find "Zanbo" >/dev/null || fail "$TAG: the version page shows no document"
    record version
    key Escape Tab Return
    a11y find "MIT License" >/dev/null || fail "$TAG: the about page did not open"
    record about
    key Escape
    a11y find "赞助" >/dev/null || fail "$TAG: Escape did not leave the about page"
    key Escape
    a11y find "更多" >/dev/null || fail "$TAG: Escape did not leave the more page"
    key Escape
    a11y find "< 返回" >/dev/null && fail "$TAG: Escape did not leave the menu"
    [ "$(settings_value tapCount)" = 121 ] || fail "$TAG: the keys on the pages struck the fish"
    exit 0
  ) || exit 1
  pass "$TAG: Space strikes, Shift+F10 opens the menu, Tab goes through its rows, Enter opens and Escape leaves every page"
}

walk reference 1920x1080
walk small 1366x768
walk scaled 1920x1080 2

# Each page shows the same texts and controls whole as at the reference, each within 2 pixels of
# its place there (in the reference window's pixels).
for tag in small scaled; do
  for page in menu stats more version about; do
    python3 - "$E2E_TMP/reference/$page.txt" "$E2E_TMP/$tag/$page.txt" "$tag" "$page" <<'PY' || exit 1
import sys
def read(path):
    out = {}
    for line in open(path, encoding="utf-8"):
        role, rest = line.rstrip("\n").split("|", 1)
        name, x, y, w, h, whole = rest.rsplit("|", 5)
        if whole == "whole":
            out.setdefault((role, name), []).append((int(x), int(y)))
    return out
ref, got = read(sys.argv[1]), read(sys.argv[2])
tag, page = sys.argv[3], sys.argv[4]
faults = [f"whole at 162 px, not here: {k}" for k in ref if k not in got]
faults += [f"whole here, not at 162 px: {k}" for k in got if k not in ref]
for k in ref.keys() & got.keys():
    for (x0, y0), (x1, y1) in zip(sorted(ref[k]), sorted(got[k])):
        if abs(x0 - x1) > 2 or abs(y0 - y1) > 2:
            faults.append(f"{k} at {x1},{y1}, at 162 px at {x0},{y0}")
if faults or not ref:
    print(f"FAIL: {tag}, {page} page:\n  " + "\n  ".join(faults or ["nothing read"]), file=sys.stderr)
    sys.exit(1)
print(f"ok: {tag}: the {page} page shows the {sum(map(len, ref.values()))} things of the 162 px page, in their places")
PY
  done
done
