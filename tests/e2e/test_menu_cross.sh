#!/bin/bash
# The real program under Xvfb: strike the wooden fish, open the menu, press its cross. The
# program must end with exit code 0, and every strike made before the cross (the automatic
# strike writes one a second, so the last one lands just before it) must be in the settings file.
set -u
if [ "${1:-}" != "--inside" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data \
           XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache E2E_WORK=$work
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --inside "$1"
    exit $?
fi
bin=$2
log=$E2E_WORK/console.log
QT_LOGGING_RULES="zanbo.debug=true" "$bin" 2>"$log" &
pid=$!

geometry=""
for _ in $(seq 1 300); do  # a first start may build the font cache
    geometry=$(xwininfo -root -tree | grep '"Zanbo widgets for Windows"' | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | head -1)
    [ -n "$geometry" ] && break
    sleep 0.1
done
[ -n "$geometry" ] || { echo "no window"; kill "$pid"; exit 1; }
read -r w h x y <<<"$(echo "$geometry" | tr 'x+' '  ')"
sleep 1

# The picture's box is centred at 0.6 of the height; the cross sits at the right end of the
# first row of the menu.
xdotool mousemove $((x + w / 2)) $((y + h * 6 / 10)) click 1
sleep 1.5
xdotool click 3
sleep 1.5
xdotool mousemove $((x + w - 22)) $((y + 20)) click 1

for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "still running after the cross"; kill "$pid"; exit 1; fi
wait "$pid"
code=$?

strikes=$(grep -c 'demusic$' "$log")
stored=$(grep -o '"zanbo.tapCount":[0-9]*' "$XDG_DATA_HOME/Zanbo/zanbo/settings.json" | cut -d: -f2)
echo "exit code $code, $strikes strikes, tapCount on disk ${stored:-none}"
[ "$code" -eq 0 ] && [ "$strikes" -ge 2 ] && [ "${stored:-}" = "$strikes" ]
