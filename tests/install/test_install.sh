#!/usr/bin/env bash
# `cmake --install` into a temporary prefix lays out the desktop application: every file and
# icon size is there, and the launcher entry and the metainfo pass their validators.
set -euo pipefail
build=${1:?usage: test_install.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/zanbo-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/usr" >/dev/null
/usr/bin/python3 "$here/check-layout.py" "$tmp/usr"
desktop-file-validate "$tmp/usr/share/applications/io.github.zanbo.Zanbo.desktop"
echo "ok: desktop-file-validate"
appstreamcli validate --no-net "$tmp/usr/share/metainfo/io.github.zanbo.Zanbo.metainfo.xml"
# Nothing else is installed.
extra=$(cd "$tmp/usr" && find . -type f | grep -v -E '^\./(bin/zanbo|share/applications/|share/metainfo/|share/icons/hicolor/)' || true)
[ -z "$extra" ] || { echo "FAIL: unexpected files: $extra"; exit 1; }
