#!/usr/bin/python3
"""Reads the running program through the screen-reader bus (AT-SPI).

  a11y.py dump                 every showing accessible: role, name, states, screen box
  a11y.py find NAME [ROLE]     prints "x y w h" of the first showing accessible with that name
  a11y.py text NAME            prints the text held by the first showing accessible with that name
  a11y.py rows X Y W H         checks that every showing text inside a row lies inside that row
                               and inside the window box X Y W H; prints each fault, exit 1 if any
  a11y.py focused              prints role and name of the showing accessible that has the focus
  a11y.py layout SIDE          every showing accessible in the window as "role|name|x|y|w|h|whole"
                               in the units of a window of SIDE pixels (a smaller window's pages are
                               that page drawn smaller: their places are scaled back), "whole" when
                               its box lies inside the window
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
    if sys.argv[1] in ("find", "find-in"):
        # find NAME [ROLE], or find-in X Y W H NAME [ROLE]: only what lies inside that box.
        args = sys.argv[2:]
        within = tuple(int(v) for v in args[:4]) if sys.argv[1] == "find-in" else None
        if within:
            args = args[4:]
        name = args[0]
        role = args[1] if len(args) > 1 else None
        for node, _ in walk(root):
            if node.name == name and showing(node) and (role is None or node.getRoleName() == role):
                b = box(node)
                if b and (within is None or inside(b, within)):
                    print(*b)
                    return 0
        return 1
    if sys.argv[1] == "text":
        for node, _ in walk(root):
            if node.name == sys.argv[2] and showing(node):
                try:
                    print(node.queryText().getText(0, -1))
                    return 0
                except Exception:
                    continue
        return 1
    if sys.argv[1] == "rows":
        return rows(tuple(int(v) for v in sys.argv[2:6]))
    if sys.argv[1] == "focused":
        hit = None
        for node, _ in walk(root):
            try:
                if showing(node) and node.getState().contains(pyatspi.STATE_FOCUSED):
                    hit = node  # the deepest one: its containers hold the focus too
            except Exception:
                continue
        if hit is None:
            return 1
        print(f"{hit.getRoleName()}|{hit.name}")
        return 0
    if sys.argv[1] == "layout":
        return layout(int(sys.argv[2]))
    return 2


ROW_ROLES = {"push button", "list item", "toggle button", "radio button", "check box"}
TEXT_ROLES = {"label", "static", "text"}


def inside(inner, outer, slack=1):
    return (inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack
            and inner[0] + inner[2] <= outer[0] + outer[2] + slack
            and inner[1] + inner[3] <= outer[1] + outer[3] + slack)


CONTAINER_ROLES = {"frame", "layered pane", "page tab", "panel", "filler"}


def layout(side):
    frame = next((n for n, _ in walk(app()) if n.getRoleName() == "frame" and showing(n)), None)
    if frame is None:
        print("no window on the accessibility bus", file=sys.stderr)
        return 1
    fx, fy, fw, fh = box(frame)
    # Qt gives a scaled item's place as drawn but its size as laid out: places are scaled back.
    fit = min(1.0, min(fw, fh) / side)
    for node, _ in walk(frame):
        role = node.getRoleName()
        if node is frame or role in CONTAINER_ROLES or not showing(node):
            continue
        b = box(node)
        if not b or b[2] <= 0 or b[3] <= 0:
            continue
        x, y = (b[0] - fx) / fit, (b[1] - fy) / fit
        whole = x >= -1 and y >= -1 and x + b[2] <= fw / fit + 1 and y + b[3] <= fh / fit + 1
        name = node.name.replace("\n", "\\n")
        print(f"{role}|{name}|{x:.0f}|{y:.0f}|{b[2]}|{b[3]}|{'whole' if whole else 'cut'}")
    return 0


def rows(window):
    faults = []
    checked = 0
    for node, _ in walk(app()):
        if not showing(node) or node.getRoleName() not in ROW_ROLES:
            continue
        row = box(node)
        if not row or row[2] <= 0 or row[3] <= 0:
            continue
        # Rows scrolled partly out of the list are clipped by it; judge the whole ones.
        if not inside(row, window):
            continue
        for child, _ in walk(node):
            if child is node or not showing(child) or child.getRoleName() not in TEXT_ROLES:
                continue
            text = box(child)
            if not text or text[2] <= 0 or text[3] <= 0:
                continue
            checked += 1
            if not inside(text, row):
                faults.append(f"'{child.name}' {text} outside its row '{node.name}' {row}")
            elif not inside(text, window):
                faults.append(f"'{child.name}' {text} outside the window {window}")
    for f in faults:
        print(f)
    print(f"{checked} texts in rows checked", file=sys.stderr)
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
