#!/usr/bin/python3
"""Reads the running program through the screen-reader bus (AT-SPI).

  a11y.py dump                 every showing accessible: role, name, states, screen box
  a11y.py find NAME [ROLE]     prints "x y w h" of the first showing accessible with that name
"""
import sys

import pyatspi


def walk(node, depth=0):
    try:
        count = node.childCount
    except Exception:
        return
    yield node, depth
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name in ("zanbo", "Zanbo"):
            return a
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def box(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height
    except Exception:
        return None


def main():
    root = app()
    if root is None:
        print("no zanbo application on the accessibility bus", file=sys.stderr)
        return 2
    if sys.argv[1] == "dump":
        for node, depth in walk(root):
            if not showing(node) and depth > 1:
                continue
            states = [pyatspi.stateToString(s) for s in node.getState().getStates()
                      if s in (pyatspi.STATE_CHECKED, pyatspi.STATE_ENABLED, pyatspi.STATE_FOCUSED)]
            print("  " * depth + f"{node.getRoleName()} '{node.name}' {','.join(states)} {box(node)}")
        return 0
    if sys.argv[1] == "find":
        name = sys.argv[2]
        role = sys.argv[3] if len(sys.argv) > 3 else None
        for node, _ in walk(root):
            if node.name == name and showing(node) and (role is None or node.getRoleName() == role):
                b = box(node)
                if b:
                    print(*b)
                    return 0
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
