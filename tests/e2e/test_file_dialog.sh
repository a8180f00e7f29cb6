#!/usr/bin/env bash
# The local sound page's file dialog, on a desktop that offers no dialog of its own: Qt's dialog
# opens in a window of its own, wholly on the screen, with its buttons and list usable; picking a
# file fills the path field; cancelling closes that window. The fish window stays as it was.
ZANBO=$(realpath "${1:?usage: test_file_dialog.sh path/to/zanbo}")
source "$(dirname "$0")/lib.sh"

start_display 1920x1080
new_profile
music="$E2E_TMP/music"
mkdir -p "$music"
cp "$(dirname "$0")/../../assets/audio/"*.mp3 "$music/" 2>/dev/null || true
printf 'not a sound' >"$music/notes.txt"
first=$(cd "$music" && ls *.mp3 | head -1)
[ -n "$first" ] || fail "no packaged sound to pick"
start_a11y
# The dialog starts in the folder the program was started from.
pushd "$music" >/dev/null
start_app
popd >/dev/null
read -r fw fh fx fy < <(window_geometry)
read -r cx cy < <(picture_centre)

click_at "$cx" "$cy" 3
sleep 1
click_in_menu "敲击声"
click_in_menu "音频"
click_in_menu "本地" "radio button"   # choosing the source opens its page
click_in_menu "打开"
sleep 1

dialog_geometry() {
  local id
  id=$(xwininfo -root -tree | awk '/"打开音乐文件"/ && / [0-9]+x[0-9]+\+/ {print $1; exit}')
  [ -n "$id" ] || return 1
  [[ $(xwininfo -id "$id") == *"Map State: IsViewable"* ]] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w, h, x, y}'
}
geo=$(dialog_geometry) || { xwininfo -root -tree >&2; fail "the dialog did not open in a window of its own"; }
read -r dw dh dx dy <<<"$geo"
[ "$dw" -ge 600 ] && [ "$dh" -ge 400 ] || fail "the dialog's window is ${dw}x${dh}"
[ "$dx" -ge 0 ] && [ "$dy" -ge 0 ] && [ $((dx + dw)) -le 1920 ] && [ $((dy + dh)) -le 1080 ] ||
  fail "the dialog's window ${dw}x${dh}+${dx}+${dy} is not wholly on the screen"
[ "$(window_geometry)" = "$fw $fh $fx $fy" ] || fail "the fish window changed"
screenshot "$E2E_TMP/dialog.png"
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/dialog.png" "$E2E_SHOTS/file-dialog.png"

inside_dialog() { # NAME [ROLE] : the control is showing and lies wholly inside the dialog's window
  # (the fish window's own page has an "打开" button too)
  a11y find-in "$dx" "$dy" "$dw" "$dh" "$@" ||
    { a11y dump >&2; fail "'$1' is not showing inside the dialog ${dw}x${dh}+${dx}+${dy}"; }
}
# Qt's own texts speak the program's language.
inside_dialog "打开" >/dev/null
inside_dialog "取消" >/dev/null
inside_dialog "筛选" >/dev/null
# The filter box names the filter by its label, without the patterns Qt would show after it.
inside_dialog "Audios (*.aac,*.midi,*.mp3,*.ogg,*.wav)" "combo box" >/dev/null
# The list shows several files at once, not one at a time.
shown=0
for f in $(cd "$music" && ls *.mp3 | head -4); do a11y find "$f" >/dev/null && shown=$((shown + 1)); done
[ "$shown" -ge 4 ] || fail "the list shows $shown of the first four sounds"
pass "the dialog opens in its own ${dw}x${dh} window, buttons and list inside it"

# Pick the first sound: the path field shows its full path, the dialog's window goes.
read -r bx by bw bh < <(inside_dialog "$first")
click_at $((bx + bw / 2)) $((by + bh / 2))
read -r bx by bw bh < <(inside_dialog "打开")
click_at $((bx + bw / 2)) $((by + bh / 2))
sleep 0.5
dialog_geometry >/dev/null && fail "the dialog's window stayed open after Open"
field=$(a11y text "请输入本地音乐路径")
[ "$field" = "$music/$first" ] || fail "the path field shows '$field', not the picked file"
pass "picking a file fills the path field and closes the dialog's window"

# Cancel leaves the field as it was.
click_in_menu "打开"
sleep 1
dialog_geometry >/dev/null || fail "the dialog did not open again"
read -r dw dh dx dy < <(dialog_geometry)
read -r bx by bw bh < <(inside_dialog "取消")
click_at $((bx + bw / 2)) $((by + bh / 2))
sleep 0.5
dialog_geometry >/dev/null && fail "the dialog's window stayed open after Cancel"
[ "$(a11y text "请输入本地音乐路径")" = "$music/$first" ] || fail "cancelling changed the path field"
pass "cancelling closes the dialog's window and keeps the field"
