#!/usr/bin/env bash
# The Debian package of the build (the same CPack configuration scripts/package uses): its
# files are the installed layout under /usr, and it depends on the libraries the binary links
# and on what Qt loads at run time (QML modules, GStreamer plugins, the Chinese font).
set -euo pipefail
build=${1:?usage: test_package.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/zanbo-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/zanbo_*.deb) || fail "no zanbo_*.deb"
echo "ok: built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = zanbo ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6quick6 libqt6multimedia6 libqt6dbus6 libc6 \
            qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qt-labs-platform \
            gstreamer1.0-plugins-good fonts-noto-cjk; do
  grep -q -E "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done
echo "ok: depends on the linked libraries and the run-time modules"

dpkg-deb -x "$deb" "$tmp/root"
/usr/bin/python3 "$here/check-layout.py" "$tmp/root/usr"
outside=$(cd "$tmp/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
file "$tmp/root/usr/bin/zanbo" | grep -q stripped || true
file "$tmp/root/usr/bin/zanbo" | grep -q "not stripped" && fail "the binary is not stripped"
echo "ok: files under /usr only, binary stripped"
