#!/usr/bin/python3
"""Checks an installed tree (PREFIX) or a package's file list for the desktop application's
files: the binary, the launcher entry, the metainfo and the icon at every size, each PNG really
of its size.  Usage: check-layout.py PREFIX"""
import os
import struct
import sys

APP_ID = "io.github.zanbo.Zanbo"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    prefix = sys.argv[1]
    problems = []
    binary = os.path.join(prefix, "bin/zanbo")
    if not os.access(binary, os.X_OK):
        problems.append("no executable bin/zanbo")
    for rel in (f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
                f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"):
        if not os.path.isfile(os.path.join(prefix, rel)):
            problems.append("missing " + rel)
    for size in SIZES:
        rel = f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
        path = os.path.join(prefix, rel)
        if not os.path.isfile(path):
            problems.append("missing " + rel)
        elif png_size(path) != (size, size):
            problems.append(f"{rel} is {png_size(path)}")
    entry = os.path.join(prefix, f"share/applications/{APP_ID}.desktop")
    if os.path.isfile(entry):
        lines = open(entry, encoding="utf-8").read().splitlines()
        # The window's class, which docks match against the entry to find its icon and name.
        for want in ("Exec=zanbo", f"Icon={APP_ID}", "StartupWMClass=zanbo"):
            if want not in lines:
                problems.append(f"the entry has no {want}")
    for p in problems:
        print("FAIL:", p)
    if problems:
        sys.exit(1)
    print(f"ok: bin/zanbo, entry, metainfo, scalable icon and {len(SIZES)} sizes")


if __name__ == "__main__":
    main()
