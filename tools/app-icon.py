#!/usr/bin/python3
"""Draws the application icon: the wooden fish (pictures.py's "muyu") in dark
wood on a rounded amber tile.

The pictures cut their holes with an SVG <mask>, which some icon renderers
(Qt's SVG module among them) ignore.  On an opaque tile a hole can simply be
painted in the tile's colour instead, so the icon needs no mask: the stencil's
ink becomes the wood colour and every cut the tile colour, in painting order.
The drawing is shrunk into the tile far enough that even the cuts that reach
past the picture's outline stay on the tile.

Usage: app-icon.py OUT.svg [SMALL.svg]
       SMALL.svg: the simplified drawing for 16 to 32 pixels (small_icon_svg)
"""
import sys

import pictures

TILE = "#f2c462"     # amber
EDGE = "#b9802a"     # a darker rim, so the tile stands out on light panels
WOOD = "#5b2f14"     # dark wood
MARGIN = 14          # free border around the tile, in 256-unit canvas units
RADIUS = 46
# The drawing, cuts included, spans x 2..260 and y 27..260 of the canvas:
# shrink it and centre it on the tile, clear of the rounded corners.
SCALE = 0.76
OFFSET_X, OFFSET_Y = 128 - 131 * SCALE, 128 - 143.5 * SCALE


def icon_svg(size=256):
    s = pictures.S
    parts = "\n".join(pictures.muyu())
    # pictures paint ink in white and cuts in black, inside a mask; here they
    # paint directly on the tile.
    parts = parts.replace('"#fff"', f'"{WOOD}"').replace('"#000"', f'"{TILE}"')
    inner = s - 2 * MARGIN
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {s} {s}">
<rect x="{MARGIN}" y="{MARGIN}" width="{inner}" height="{inner}" rx="{RADIUS}" fill="{TILE}" stroke="{EDGE}" stroke-width="4"/>
<g transform="translate({OFFSET_X:g} {OFFSET_Y:g}) scale({SCALE:g})">
{parts}
</g>
</svg>
'''


def small_icon_svg(size=256):
    """The same fish for 16 to 32 pixels, where the scales, the cushion and the thin mallet of
    the full drawing run together into stripes: the drum's outline alone, larger on a fuller
    tile, its mouth one bold slit with a round hole at each end, and the mallet a bold stick with
    a round head, set apart from the drum by a band of the tile's colour."""
    s = pictures.S
    cx = 112
    drum = pictures.drum_outline(cx, 56, 214, 94, belly=2.6)
    mouth, reach = 160, 60
    foot, head = (222, 232), (206, 58)
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {s} {s}">
<rect x="6" y="6" width="244" height="244" rx="52" fill="{TILE}" stroke="{EDGE}" stroke-width="12"/>
<path d="{drum}" fill="{WOOD}"/>
<path d="M{cx - reach},{mouth + 6} Q{cx},{mouth - 8} {cx + reach},{mouth + 6}" fill="none" stroke="{TILE}" stroke-width="24" stroke-linecap="round"/>
<circle cx="{cx - reach}" cy="{mouth + 6}" r="21" fill="{TILE}"/>
<circle cx="{cx + reach}" cy="{mouth + 6}" r="21" fill="{TILE}"/>
<path d="M{foot[0]},{foot[1]} L{head[0]},{head[1]}" stroke="{TILE}" stroke-width="56" stroke-linecap="round"/>
<path d="M{foot[0]},{foot[1]} L{head[0]},{head[1]}" stroke="{WOOD}" stroke-width="24" stroke-linecap="round"/>
<circle cx="{head[0]}" cy="{head[1]}" r="34" fill="{WOOD}"/>
</svg>
'''


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], "w") as f:
        f.write(icon_svg())
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w") as f:
            f.write(small_icon_svg())


if __name__ == "__main__":
    main()
