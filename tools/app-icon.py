#!/usr/bin/python3
"""Draws the application icon: the wooden fish (pictures.py's "muyu") in dark
wood on a rounded amber tile.

The pictures cut their holes with an SVG <mask>, which some icon renderers
(Qt's SVG module among them) ignore.  On an opaque tile a hole can simply be
painted in the tile's colour instead, so the icon needs no mask: the stencil's
ink becomes the wood colour and every cut the tile colour, in painting order.
The drawing is shrunk into the tile far enough that even the cuts that reach
past the picture's outline stay on the tile.

Usage: app-icon.py OUT.svg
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


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "w") as f:
        f.write(icon_svg())


if __name__ == "__main__":
    main()
