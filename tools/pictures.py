#!/usr/bin/python3
"""Draws every picture of the program as an SVG file.

Each picture is a one-colour silhouette on a 256 x 256 canvas.  The program
recolours the picture (black or white) and keeps only its alpha, so every inner
detail is a hole in the shape.  A picture is painted like a stencil: `ink(...)`
adds to the shape, `cut(...)` removes from it, in painting order.

Usage: pictures.py [--size PX] [--colour C] OUTDIR [NAME ...]
       writes OUTDIR/<name>.svg for the names given, or for every one; the SVG
       is PX pixels square (default 256) and painted in colour C (default #000).
From Python: picture_svg("muyu", 48) returns the same text.
"""
import math
import os
import sys

S = 256  # canvas side in user units


# --- painting primitives --------------------------------------------------
# Every primitive returns an SVG fragment painted in the mask: white = ink,
# black = cut.  `w` > 0 draws the outline with that stroke width as well.

def _paint(on):
    return "#fff" if on else "#000"


def _style(on, fill=True, w=0, join="round"):
    c = _paint(on)
    f = c if fill else "none"
    if w:
        return (f'fill="{f}" stroke="{c}" stroke-width="{w:g}" '
                f'stroke-linecap="round" stroke-linejoin="{join}"')
    return f'fill="{f}"'


def circle(cx, cy, r, on=True, w=0, fill=True):
    return f'<circle cx="{cx:g}" cy="{cy:g}" r="{r:g}" {_style(on, fill, w)}/>'


def ellipse(cx, cy, rx, ry, on=True, w=0, fill=True, rot=0):
    t = f' transform="rotate({rot:g} {cx:g} {cy:g})"' if rot else ""
    return (f'<ellipse cx="{cx:g}" cy="{cy:g}" rx="{rx:g}" ry="{ry:g}"{t} '
            f'{_style(on, fill, w)}/>')


def rect(x, y, w_, h, r=0, on=True, w=0, fill=True, rot=0):
    t = f' transform="rotate({rot:g} {x + w_ / 2:g} {y + h / 2:g})"' if rot else ""
    return (f'<rect x="{x:g}" y="{y:g}" width="{w_:g}" height="{h:g}" rx="{r:g}"{t} '
            f'{_style(on, fill, w)}/>')


def path(d, on=True, w=0, fill=True, join="round"):
    return f'<path d="{d}" {_style(on, fill, w, join)}/>'


def line(pts, w, on=True, cap="round", join="round"):
    """Open polyline drawn as a stroke of width w."""
    d = "M" + " L".join(f"{x:g},{y:g}" for x, y in pts)
    c = _paint(on)
    return (f'<path d="{d}" fill="none" stroke="{c}" stroke-width="{w:g}" '
            f'stroke-linecap="{cap}" stroke-linejoin="{join}"/>')


def stroke(d, w, on=True, cap="round", join="round"):
    """Any path drawn as an open stroke of width w."""
    c = _paint(on)
    return (f'<path d="{d}" fill="none" stroke="{c}" stroke-width="{w:g}" '
            f'stroke-linecap="{cap}" stroke-linejoin="{join}"/>')


def group(parts, transform):
    return f'<g transform="{transform}">' + "".join(parts) + "</g>"


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def svg(parts, size=S, colour="#000"):
    """The SVG document of a picture: `colour` through the stencil `parts`,
    drawn on the 256-unit canvas and rendered `size` pixels square."""
    body = "\n".join(parts)
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {S} {S}">
<defs><mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" width="{S}" height="{S}">
<rect width="{S}" height="{S}" fill="#000"/>
{body}
</mask></defs>
<rect width="{S}" height="{S}" fill="{colour}" mask="url(#m)"/>
</svg>
'''


def picture_svg(name, size=S, colour="#000"):
    """The SVG text of one picture, e.g. picture_svg("muyu", 48) for an icon."""
    return svg(PICTURES[name](), size, colour)


# --- shared shapes --------------------------------------------------------

HEART = ("M128,236 C70,196 14,150 14,88 C14,46 44,18 80,18 C102,18 118,30 128,48 "
         "C138,30 154,18 176,18 C212,18 242,46 242,88 C242,150 186,196 128,236 Z")


def heart(cx, cy, size, on=True, w=0, rot=0):
    """The heart above, centred on (cx, cy) and `size` units wide."""
    k = size / 228.0
    t = f"translate({cx:g} {cy:g}) rotate({rot:g}) scale({k:g}) translate(-128 -127)"
    sw = w / k if w else 0
    return group([path(HEART, on, sw)], t)


def face(cx=128, cy=128, r=116):
    return circle(cx, cy, r)


def fish(on_cut_eye=True, fins=True):
    """A fish facing left on the whole canvas (head at left, tail at right)."""
    p = []
    body = ("M14,132 C28,86 76,58 128,60 C166,62 192,88 206,118 "
            "C192,158 166,196 128,198 C76,200 28,172 14,132 Z")
    tail = "M192,128 L246,70 C236,104 236,154 246,190 Z"
    if fins:
        # dorsal and lower fins, cut apart from the body by a thin gap
        p.append(path("M92,66 C110,30 150,28 176,52 C160,60 140,64 120,70 Z"))
        p.append(path("M104,192 C116,218 140,226 156,216 C148,204 140,196 132,190 Z"))
    p.append(path(body, False, 10))
    p.append(path(tail, False, 10))
    p.append(path(tail))
    p.append(path(body))
    if on_cut_eye:
        p.append(circle(56, 116, 11, False))
    # gill line
    p.append(stroke("M88,84 C104,108 104,152 88,176", 9, False))
    return p


# --- the pictures ---------------------------------------------------------

def drum_outline(cx, top, bottom, half, belly=2.3):
    """The wooden fish's drum as a path: a full dome above its widest line
    (0.56 of the way down), a slightly flatter belly below it (superellipses
    of exponent 2.2 and `belly`).  The application icon's small drawing uses
    it too (app-icon.py)."""
    waist = top + 0.56 * (bottom - top)

    def rim(t):
        c, s = math.cos(t), math.sin(t)
        n, depth = (2.2, waist - top) if s >= 0 else (belly, bottom - waist)
        return (cx + half * math.copysign(abs(c) ** (2 / n), c),
                waist - depth * math.copysign(abs(s) ** (2 / n), s))

    return "M" + " L".join(f"{x:.1f},{y:.1f}" for x, y in
                           (rim(2 * math.pi * i / 120) for i in range(120))) + " Z"


def muyu():
    """木鱼 from the front: a squat round slit drum, wider than tall, resting in
    a round cushion.  Its mouth is a long straight slit across the lower front
    with a round hole at each end; a few rows of scales are carved over its back
    only; the mallet leans against its shoulder."""
    cx, top, bottom, half = 112, 68, 218, 100  # the drum's outline
    drum = drum_outline(cx, top, bottom, half)
    p = []
    p.append(ellipse(114, 218, 112, 30))  # the cushion; the drum sits in it
    p.append(path(drum, False, 14))
    p.append(path(drum))
    # scales on the back: three rows of arcs, each row shifted half a scale and
    # bent a little along the dome, narrower towards the top
    width, depth = 34, 17
    for y0, count in ((86, 2), (105, 3), (124, 4)):
        for i in range(count):
            x = cx + (i - (count - 1) / 2) * width
            y = y0 + 0.0012 * (x - cx) ** 2
            a, b = x - width / 2, x + width / 2
            p.append(stroke(f"M{a:g},{y:.1f} C{a:g},{y + depth:.1f} {b:g},{y + depth:.1f} {b:g},{y:.1f}",
                            7, False))
    # the mouth: a straight slit, its ends dipping a little round the body,
    # opening into a round hole at each end
    reach, mouth = 80, 161
    p.append(stroke(f"M{cx - reach},{mouth + 2} Q{cx},{mouth - 2} {cx + reach},{mouth + 2}", 13, False))
    for x in (cx - reach, cx + reach):
        p.append(circle(x, mouth + 2, 12, False))
    # the mallet, its foot on the ground, its stick leaning on the drum's shoulder
    foot, head = (246, 246), (211.4, 59.2)
    p.append(line([foot, head], 28, False))
    p.append(circle(*head, 32, False))
    p.append(line([foot, head], 14))
    p.append(circle(*head, 21))
    return p


def moyu():
    """摸鱼: the wooden fish seen from the side, a fish with its tail curled up
    over its back, on a cushion, with the mallet on top."""
    p = []
    body = ("M14,152 C14,104 58,72 120,72 C184,72 230,106 230,152 "
            "C230,194 192,218 122,218 C58,218 14,196 14,152 Z")
    tail = ("M164,92 C176,74 188,62 200,54 C198,40 202,26 210,14 C216,30 226,40 248,44 "
            "C236,50 224,62 214,76 C206,88 198,98 190,108 Z")
    p.append(path(tail))
    p.append(path(body, False, 10))
    p.append(path(body))
    # the sound slit: open at the front, running back to a round hole
    p.append(stroke("M0,150 C50,166 120,170 172,156", 14, False))
    p.append(circle(176, 154, 14, False))
    # eye of the carved fish
    p.append(circle(54, 122, 12, False))
    # cushion
    p.append(rect(28, 224, 190, 22, 11))
    # mallet: a ball head on a stick, resting against the top
    stick = [(14, 16), (70, 62)]
    p.append(line(stick, 28, False))
    p.append(circle(84, 72, 32, False))
    p.append(line(stick, 13))
    p.append(circle(84, 72, 23))
    return p


def mooy():
    """摸鱼 (slacking off): a fish resting in an open hand."""
    p = []
    # hand, palm up, fingers to the right
    hand = ("M16,200 L16,160 C40,156 64,148 88,150 L206,150 C222,150 230,160 230,168 "
            "C230,178 222,184 208,184 L196,184 C214,186 220,196 218,204 "
            "C216,214 206,218 194,218 L120,218 C96,232 60,236 16,236 Z")
    p.append(path(hand))
    p.append(stroke("M150,184 L200,184", 6, False))
    p.append(line([(20, 172), (62, 168)], 6, False))
    # thumb over the palm
    p.append(path("M88,150 C96,128 120,122 140,132 C150,138 146,150 132,150 Z", False, 8))
    p.append(path("M88,150 C96,128 120,122 140,132 C150,138 146,150 132,150 Z"))
    # fish lying on the palm
    f = fish(True, False)
    p.append(group([path("M14,132 C28,86 76,58 128,60 C166,62 192,88 206,118 C192,158 166,196 128,198 "
                         "C76,200 28,172 14,132 Z", False, 22),
                    path("M192,128 L246,70 C236,104 236,154 246,190 Z", False, 22)],
                   "translate(40 8) scale(0.66)"))
    p.append(group(f, "translate(40 8) scale(0.66)"))
    return p


def bagua():
    """Eight trigrams around the yin-yang."""
    p = []
    c, R = 128, 50
    p.append(circle(c, c, R + 6))
    p.append(circle(c, c, R, False))
    p.append(path(f"M{c},{c - R} A{R},{R} 0 0 1 {c},{c + R} A{R / 2},{R / 2} 0 0 1 {c},{c} "
                  f"A{R / 2},{R / 2} 0 0 0 {c},{c - R} Z"))
    p.append(circle(c, c + R / 2, 8, False))
    p.append(circle(c, c - R / 2, 8))
    trigrams = ["111", "011", "101", "001", "110", "010", "100", "000"]
    radii = (76, 96, 116)
    th = 12
    for i, tri in enumerate(trigrams):
        bars = []
        for r, bit in zip(radii, tri):
            half = r * math.tan(math.radians(22.5)) - 7
            y = c - r - th / 2
            if bit == "1":
                bars.append(rect(c - half, y, 2 * half, th, 2))
            else:
                gap = 8
                bars.append(rect(c - half, y, half - gap, th, 2))
                bars.append(rect(c + gap, y, half - gap, th, 2))
        p.append(group(bars, f"rotate({i * 45} {c} {c})"))
    return p


def bug():
    """A beetle seen from above: head, antennae, split wing case, six legs."""
    p = []
    legs = [[(86, 118), (46, 100), (30, 74)], [(80, 156), (36, 156), (16, 146)],
            [(86, 192), (48, 210), (36, 238)]]
    for leg in legs:
        p.append(line(leg, 14))
        p.append(line([(256 - x, y) for x, y in leg], 14))
    p.append(line([(112, 52), (96, 24), (70, 14)], 11))
    p.append(line([(144, 52), (160, 24), (186, 14)], 11))
    p.append(ellipse(128, 66, 34, 28))
    p.append(ellipse(128, 152, 74, 92, False, 0))
    p.append(ellipse(128, 156, 64, 86))
    p.append(line([(128, 86), (128, 240)], 8, False))
    p.append(stroke("M74,110 C96,92 160,92 182,110", 8, False))
    p.append(circle(98, 150, 10, False))
    p.append(circle(158, 150, 10, False))
    p.append(circle(102, 194, 8, False))
    p.append(circle(154, 194, 8, False))
    return p


def car():
    p = []
    body = ("M10,176 C10,152 20,142 42,138 L74,92 C82,80 92,74 108,74 L164,74 "
            "C178,74 188,80 198,92 L230,136 C244,140 248,152 248,168 L248,188 "
            "C248,196 242,200 234,200 L22,200 C14,200 10,196 10,188 Z")
    p.append(path(body))
    p.append(path("M58,138 L86,100 C90,94 96,90 104,90 L122,90 L122,138 Z", False))
    p.append(path("M138,90 L160,90 C170,90 176,94 182,102 L208,138 L138,138 Z", False))
    p.append(rect(218, 150, 22, 10, 5, False))
    p.append(rect(18, 152, 18, 10, 5, False))
    for x in (70, 190):
        p.append(circle(x, 198, 38, False))
        p.append(circle(x, 198, 30))
        p.append(circle(x, 198, 11, False))
    return p


def code():
    p = []
    p.append(line([(76, 64), (18, 128), (76, 192)], 28))
    p.append(line([(180, 64), (238, 128), (180, 192)], 28))
    p.append(line([(150, 34), (106, 222)], 28))
    return p


def ddog():
    """A dog's face with floppy ears."""
    p = []
    head = "M128,34 C186,34 212,76 212,134 C212,196 176,236 128,236 C80,236 44,196 44,134 C44,76 70,34 128,34 Z"
    p.append(path(head))
    for sx in (1, -1):
        ear = group([path("M52,44 C24,40 4,70 8,124 C10,156 24,176 40,170 C56,164 66,110 78,64 Z",
                          False, 14),
                     path("M52,44 C24,40 4,70 8,124 C10,156 24,176 40,170 C56,164 66,110 78,64 Z")],
                    "" if sx == 1 else "translate(256 0) scale(-1 1)")
        p.append(ear)
    p.append(ellipse(96, 114, 12, 15, False))
    p.append(ellipse(160, 114, 12, 15, False))
    # muzzle: lighter snout outline with the nose inside
    p.append(ellipse(128, 178, 50, 40, False))
    p.append(ellipse(128, 178, 42, 32))
    p.append(path("M106,158 C106,146 150,146 150,158 C150,170 136,178 128,180 C120,178 106,170 106,158 Z",
                  False))
    p.append(stroke("M128,180 L128,194 M104,192 C112,204 124,204 128,194 C132,204 144,204 152,192", 7, False))
    return p


def default_avatar():
    p = []
    p.append(path("M20,246 C20,178 66,150 128,150 C190,150 236,178 236,246 Z"))
    p.append(circle(128, 82, 66, False))
    p.append(circle(128, 82, 56))
    return p


def eat():
    """A rice bowl with chopsticks."""
    p = []
    # chopsticks behind the bowl, crossing above the rice
    p.append(line([(248, 18), (92, 120)], 12))
    p.append(line([(246, 50), (108, 128)], 12))
    # rice heap
    p.append(path("M40,124 C44,88 74,72 98,78 C110,60 150,58 164,78 C190,72 216,92 216,124 Z", False, 12))
    p.append(path("M40,124 C44,88 74,72 98,78 C110,60 150,58 164,78 C190,72 216,92 216,124 Z"))
    # bowl
    p.append(path("M14,132 L242,132 C242,186 196,218 128,218 C60,218 14,186 14,132 Z"))
    p.append(rect(80, 218, 96, 24, 6))
    p.append(line([(84, 218), (172, 218)], 8, False, cap="butt"))
    p.append(stroke("M40,156 C60,186 100,198 128,198", 8, False))
    return p


def fang():
    """防: a shield with a check mark."""
    p = []
    p.append(path("M128,10 C162,30 196,38 232,38 C232,132 206,202 128,246 C50,202 24,132 24,38 "
                  "C60,38 94,30 128,10 Z"))
    p.append(line([(74, 128), (112, 166), (184, 90)], 26, False))
    return p


def fishs():
    """A small shoal: three fish swimming the same way."""
    p = []
    body = ("M14,132 C28,86 76,58 128,60 C166,62 192,88 206,118 "
            "C192,158 166,196 128,198 C76,200 28,172 14,132 Z")
    tail = "M192,128 L246,70 C236,104 236,154 246,190 Z"
    for tx, ty, k in ((110, -10, 0.56), (4, 64, 0.56), (110, 138, 0.56)):
        gap = 14 / k
        f = [path(body, False, gap), path(tail, False, gap), path(tail), path(body),
             circle(58, 118, 15, False), stroke("M92,86 C106,110 106,150 92,174", 12, False)]
        p.append(group(f, f"translate({tx} {ty}) scale({k})"))
    return p


def game():
    """A game pad."""
    p = []
    p.append(path("M64,62 L192,62 C232,62 250,120 252,168 C254,212 226,226 204,206 L178,180 "
                  "L78,180 L52,206 C30,226 2,212 4,168 C6,120 24,62 64,62 Z"))
    p.append(rect(50, 108, 52, 16, 3, False))
    p.append(rect(68, 90, 16, 52, 3, False))
    for dx, dy in ((0, -20), (0, 20), (-20, 0), (20, 0)):
        p.append(circle(188 + dx, 116 + dy, 10, False))
    p.append(rect(112, 76, 32, 12, 6, False))
    return p


def thumb_up():
    p = []
    # cuff
    p.append(rect(12, 110, 50, 132, 8))
    # palm and thumb
    p.append(rect(72, 104, 96, 138, 18))
    p.append(path("M80,112 L110,50 C118,32 126,14 146,16 C166,18 170,38 164,58 L150,110 Z"))
    # four fingers folded over the palm, the last one shortest
    for i, (y, x1) in enumerate(((104, 240), (138, 244), (172, 240), (206, 228))):
        p.append(rect(126, y, x1 - 126, 34, 17, False, 8))
        p.append(rect(126, y, x1 - 126, 34, 17))
    return p


def good():
    return thumb_up()


def zbad():
    return [group(thumb_up(), "translate(0 256) scale(1 -1)")]


def goods():
    """好物: a shopping bag."""
    p = []
    p.append(path("M38,84 L218,84 L236,240 L20,240 Z"))
    p.append(stroke("M88,104 L88,70 C88,24 168,24 168,70 L168,104", 18))
    p.append(circle(88, 110, 9, False))
    p.append(circle(168, 110, 9, False))
    p.append(heart(128, 172, 84, False))
    return p


def hearts():
    """Three hearts of different sizes."""
    p = []
    p.append(heart(96, 146, 170))
    p.append(heart(196, 70, 96, False, 18, rot=18))
    p.append(heart(196, 70, 96, rot=18))
    p.append(heart(194, 188, 66, False, 16, rot=-14))
    p.append(heart(194, 188, 66, rot=-14))
    return p


def herat():
    """One big heart with a shine."""
    p = [heart(128, 128, 236)]
    p.append(stroke("M56,74 C58,56 70,46 86,44", 14, False))
    return p


def love():
    """A heart pierced by an arrow."""
    p = []
    p.append(heart(128, 132, 200))
    # arrow shaft, cut free of the heart where it crosses it
    p.append(line([(20, 220), (236, 40)], 24, False))
    p.append(line([(20, 220), (236, 40)], 10))
    p.append(path("M244,32 L200,44 L224,68 Z", False, 12))
    p.append(path("M244,32 L200,44 L224,68 Z"))
    for d in (0, 20):
        p.append(line([(36 + d, 206 - d * 0.84), (30 + d, 180 - d * 0.84)], 8))
        p.append(line([(36 + d, 206 - d * 0.84), (10 + d, 200 - d * 0.84)], 8))
    return p


def hhh():
    """Laughing out loud: squeezed eyes, wide open mouth."""
    p = [face()]
    p.append(line([(56, 76), (92, 96), (56, 114)], 14, False))
    p.append(line([(200, 76), (164, 96), (200, 114)], 14, False))
    p.append(path("M42,136 L214,136 C214,190 176,224 128,224 C80,224 42,190 42,136 Z", False))
    p.append(path("M82,200 C100,180 156,180 174,200 C160,214 144,220 128,220 C112,220 96,214 82,200 Z"))
    return p


def home():
    p = []
    p.append(rect(176, 34, 28, 60, 3))
    p.append(line([(14, 130), (128, 26), (242, 130)], 24, False, join="miter"))
    p.append(path("M128,20 L248,128 L226,150 L128,62 L30,150 L8,128 Z"))
    p.append(path("M128,80 L212,156 L212,240 L44,240 L44,156 Z"))
    p.append(rect(106, 168, 44, 72, 8, False))
    return p


def hongbao():
    """A red envelope with its flap and round seal."""
    p = []
    p.append(rect(36, 8, 184, 240, 20))
    p.append(stroke("M36,70 C80,122 176,122 220,70", 10, False))
    p.append(circle(128, 110, 32, False))
    p.append(circle(128, 110, 24))
    p.append(rect(118, 100, 20, 20, 2, False))
    return p


def idea():
    """A light bulb with rays."""
    p = []
    p.append(path("M128,38 C170,38 200,68 200,108 C200,138 182,154 170,170 C164,180 162,188 162,196 "
                  "L94,196 C94,188 92,180 86,170 C74,154 56,138 56,108 C56,68 86,38 128,38 Z"))
    p.append(stroke("M108,190 L108,146 L118,128 L128,146 L138,128 L148,146 L148,190", 8, False))
    p.append(rect(96, 204, 64, 14, 7))
    p.append(rect(100, 224, 56, 14, 7))
    p.append(rect(116, 240, 24, 10, 5))
    for deg in (-180, -135, -90, -45, 0):
        x1, y1 = polar(128, 108, 96, deg)
        x2, y2 = polar(128, 108, 122, deg)
        p.append(line([(x1, y1), (x2, y2)], 14))
    return p


def jing():
    """惊: a surprised face, brows up, mouth open."""
    p = [face()]
    p.append(circle(84, 112, 22, False))
    p.append(circle(172, 112, 22, False))
    p.append(circle(88, 116, 9))
    p.append(circle(168, 116, 9))
    p.append(ellipse(128, 184, 24, 30, False))
    p.append(stroke("M52,66 C66,48 96,44 112,58", 10, False))
    p.append(stroke("M144,58 C160,44 190,48 204,66", 10, False))
    return p


def mb():
    """麦霸: a microphone on its stand."""
    p = []
    p.append(rect(84, 10, 88, 146, 44))
    for y in (46, 74, 102):
        p.append(line([(84, y), (124, y)], 8, False, cap="butt"))
    p.append(stroke("M54,118 C54,164 84,192 128,192 C172,192 202,164 202,118", 16))
    p.append(line([(128, 192), (128, 232)], 16))
    p.append(rect(70, 226, 116, 18, 9))
    return p


def music():
    """Two beamed quavers."""
    p = []
    p.append(path("M82,56 L226,18 L226,62 L82,100 Z"))
    p.append(rect(78, 56, 18, 150, 4))
    p.append(rect(212, 20, 18, 150, 4))
    p.append(ellipse(62, 206, 38, 28, rot=-22))
    p.append(ellipse(196, 170, 38, 28, rot=-22))
    return p


def no():
    p = []
    p.append(circle(128, 128, 104, fill=False, w=32))
    p.append(line([(56, 200), (200, 56)], 32, cap="butt"))
    return p


def pass_():
    p = [circle(128, 128, 118)]
    p.append(line([(66, 132), (110, 176), (192, 88)], 28, False))
    return p


def phone():
    p = []
    p.append(rect(56, 6, 144, 244, 24))
    p.append(rect(68, 38, 120, 172, 4, False))
    p.append(rect(108, 18, 40, 8, 4, False))
    p.append(circle(128, 230, 10, False))
    return p


def qianbao():
    """A wallet with a banknote sticking out."""
    p = []
    p.append(rect(40, 26, 150, 86, 8, rot=-12))
    p.append(circle(112, 62, 16, False))
    p.append(rect(12, 70, 232, 170, 24, False, 16))
    p.append(rect(12, 70, 232, 170, 24))
    p.append(rect(140, 118, 118, 76, 20, False))
    p.append(rect(150, 128, 106, 56, 16))
    p.append(circle(184, 156, 11, False))
    return p


def qing():
    """晴: the sun."""
    p = [circle(128, 128, 62)]
    for i in range(8):
        deg = i * 45
        x1, y1 = polar(128, 128, 84, deg)
        x2, y2 = polar(128, 128, 116, deg)
        p.append(line([(x1, y1), (x2, y2)], 22))
    return p


def qq():
    """A round chat bubble with three dots."""
    p = []
    p.append(ellipse(128, 114, 118, 96))
    p.append(path("M52,180 L26,242 L108,198 Z"))
    for x in (76, 128, 180):
        p.append(circle(x, 114, 16, False))
    return p


def wechat():
    """Two overlapping speech bubbles with lines of text."""
    p = []
    p.append(rect(8, 10, 168, 120, 24))
    p.append(path("M40,120 L30,170 L84,124 Z"))
    p.append(rect(72, 86, 180, 128, 24, False, 16))
    p.append(path("M208,200 L232,250 L170,206 Z"))
    p.append(rect(72, 86, 180, 128, 24))
    for y in (124, 152, 180):
        p.append(line([(104, y), (220 if y < 180 else 180, y)], 12, False))
    return p


def rigthfish():
    """A fish facing right, scales and all."""
    p = fish(True, True)
    for cx, cy in ((118, 108), (148, 108), (132, 140), (162, 138)):
        p.append(stroke(f"M{cx - 12},{cy - 14} C{cx},{cy - 6} {cx},{cy + 6} {cx - 12},{cy + 14}", 7, False))
    return [group(p, "translate(256 0) scale(-1 1)")]


def school():
    """A school house with its bell tower and flag."""
    p = []
    p.append(line([(128, 6), (128, 72)], 8))
    p.append(path("M132,8 L180,22 L132,36 Z"))
    p.append(path("M128,60 L190,108 L66,108 Z"))
    p.append(rect(12, 104, 232, 136, 4))
    p.append(path("M128,56 L206,116 L50,116 Z", False, 10))
    p.append(path("M128,56 L206,116 L50,116 Z"))
    p.append(circle(128, 96, 12, False))
    p.append(path("M106,240 L106,178 C106,150 150,150 150,178 L150,240 Z", False))
    for x in (30, 178):
        p.append(rect(x, 140, 48, 30, 3, False))
        p.append(rect(x, 186, 48, 30, 3, False))
    return p


def shop():
    """A shop front with a scalloped, striped awning."""
    p = []
    p.append(rect(20, 8, 216, 22, 6))
    aw = "M12,40 L244,40 L244,96"
    for i in range(5):
        x0 = 244 - i * 46.4
        aw += f" A23.2,23.2 0 0 1 {x0 - 46.4:g},96"
    aw += " Z"
    p.append(path(aw))
    for i in range(1, 5):
        x = 12 + i * 46.4
        p.append(line([(x, 40), (x, 96)], 6, False, cap="butt"))
    p.append(rect(26, 128, 204, 116, 4))
    p.append(rect(44, 146, 82, 60, 4, False))
    p.append(rect(146, 146, 66, 98, 4, False))
    p.append(circle(158, 196, 6))
    return p


def sleep():
    """Zzz."""
    def z(x, y, s, w):
        d = w * 1.5
        return path(f"M{x},{y} L{x + s},{y} L{x + s},{y + w} L{x + d},{y + s - w} L{x + s},{y + s - w} "
                    f"L{x + s},{y + s} L{x},{y + s} L{x},{y + s - w} L{x + s - d},{y + w} L{x},{y + w} Z")
    return [z(10, 130, 116, 30), z(140, 60, 66, 20), z(212, 10, 36, 12)]


def sui():
    """碎: a broken heart, its two halves pulled apart along a crack."""
    crack = "M128,40 L110,88 L140,124 L108,162 L136,198 L128,250"
    p = [f'<clipPath id="left"><path d="{crack} L-10,250 L-10,0 L128,0 Z"/></clipPath>',
         f'<clipPath id="right"><path d="{crack} L266,250 L266,0 L128,0 Z"/></clipPath>']
    half = heart(128, 132, 222)
    p.append(f'<g transform="rotate(-9 118 240) translate(-8 0)"><g clip-path="url(#left)">{half}</g></g>')
    p.append(f'<g transform="rotate(9 138 240) translate(8 0)"><g clip-path="url(#right)">{half}</g></g>')
    return p


def xiao():
    """笑: a smiling face."""
    p = [face()]
    p.append(ellipse(88, 98, 14, 22, False))
    p.append(ellipse(168, 98, 14, 22, False))
    p.append(stroke("M58,150 C80,206 176,206 198,150", 20, False))
    return p


def xiaochou():
    """小丑: a clown with a pointed hat, tufts of hair and a round nose."""
    p = []
    # hat
    p.append(path("M128,2 L168,70 L88,70 Z"))
    p.append(circle(128, 10, 12))
    # hair tufts on both sides
    for sx in (1, -1):
        tufts = [circle(36, 96, 30), circle(22, 136, 26), circle(38, 174, 26)]
        p.append(group(tufts, "" if sx == 1 else "translate(256 0) scale(-1 1)"))
    p.append(circle(128, 148, 96, False))
    p.append(circle(128, 148, 88))
    # eyes with the painted marks above and below them
    for x in (92, 164):
        p.append(ellipse(x, 118, 11, 15, False))
        p.append(line([(x, 84), (x, 96)], 7, False))
        p.append(line([(x, 140), (x, 150)], 7, False))
    # nose
    p.append(circle(128, 156, 24, False))
    p.append(circle(128, 156, 16))
    # grin
    p.append(path("M70,184 C100,200 156,200 186,184 C176,218 152,230 128,230 C104,230 80,218 70,184 Z", False))
    return p


def wh():
    """A question mark."""
    p = []
    p.append(stroke("M66,82 C66,30 108,12 132,12 C170,12 196,36 196,74 C196,112 164,122 144,136 "
                    "C130,146 128,156 128,176", 38))
    p.append(circle(128, 226, 24))
    return p


PICTURES = {
    "muyu": muyu, "bagua": bagua, "bug": bug, "car": car, "code": code, "ddog": ddog,
    "def": default_avatar, "eat": eat, "fang": fang, "fish": lambda: fish(), "fishs": fishs,
    "game": game, "good": good, "goods": goods, "hearts": hearts, "herat": herat, "hhh": hhh,
    "home": home, "hongbao": hongbao, "idea": idea, "jing": jing, "love": love, "mb": mb,
    "mooy": mooy, "moyu": moyu, "music": music, "no": no, "pass": pass_, "phone": phone,
    "qianbao": qianbao, "qing": qing, "qq": qq, "rigthfish": rigthfish, "school": school,
    "shop": shop, "sleep": sleep, "sui": sui, "wechat": wechat, "wh": wh, "xiao": xiao,
    "xiaochou": xiaochou, "zbad": zbad,
}


def main():
    args = sys.argv[1:]
    size, colour = S, "#000"
    while args and args[0] in ("--size", "--colour"):
        if args[0] == "--size":
            size = int(args[1])
        else:
            colour = args[1]
        args = args[2:]
    if not args:
        sys.exit(__doc__)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    for name in args[1:] or sorted(PICTURES):
        with open(os.path.join(out, name + ".svg"), "w") as f:
            f.write(picture_svg(name, size, colour))


if __name__ == "__main__":
    main()
