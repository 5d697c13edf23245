#!/usr/bin/env python3
"""Builds the icon font "ravlin": one pictogram per code point the views use.

Every glyph is made of straight-edged filled polygons on a 1000-unit em, so
the font needs nothing but this script and fontTools. Usage:
    make_icon_font.py OUTPUT.ttf
"""
import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ASCENT = 850
DESCENT = -150


def clockwise(points):
    area = 0.0
    for i, (x0, y0) in enumerate(points):
        x1, y1 = points[(i + 1) % len(points)]
        area += x0 * y1 - x1 * y0
    # TrueType fills clockwise outer contours (negative area with y up).
    return points if area < 0 else list(reversed(points))


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def bar(ax, ay, bx, by, width):
    """A thick straight stroke from a to b."""
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    nx, ny = -dy / length * width / 2, dx / length * width / 2
    return [(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)]


def frame(x0, y0, x1, y1, t):
    """An outlined rectangle as four bars."""
    return [rect(x0, y0, x1, y0 + t), rect(x0, y1 - t, x1, y1),
            rect(x0, y0 + t, x0 + t, y1 - t), rect(x1 - t, y0 + t, x1, y1 - t)]


def pop_out():
    shapes = [rect(100, 50, 640, 110), rect(100, 110, 160, 650), rect(160, 590, 400, 650),
              rect(580, 110, 640, 350)]
    shapes.append(bar(380, 370, 800, 790, 80))
    shapes.append([(560, 820), (880, 820), (880, 500)])
    return shapes


def close():
    return [bar(170, 120, 830, 780, 110), bar(170, 780, 830, 120, 110)]


def text_page():
    shapes = frame(180, 0, 820, 800, 60)
    for y in (560, 420, 280, 140):
        shapes.append(rect(300, y, 700, y + 50))
    return shapes


def cube():
    cx, cy, r = 500, 400, 400
    top = [(cx, cy + 30), (cx - r * 0.82, cy + r * 0.5 + 15), (cx, cy + r), (cx + r * 0.82, cy + r * 0.5 + 15)]
    left = [(cx - 30, cy - 10), (cx - 30, cy - r), (cx - r * 0.82 - 30, cy - r * 0.5), (cx - r * 0.82 - 30, cy + r * 0.5 - 20)]
    right = [(cx + 30, cy - 10), (cx + r * 0.82 + 30, cy + r * 0.5 - 20), (cx + r * 0.82 + 30, cy - r * 0.5), (cx + 30, cy - r)]
    return [top, left, right]


def binary():
    return [bar(380, 700, 160, 400, 80), bar(160, 400, 380, 100, 80),
            bar(620, 700, 840, 400, 80), bar(840, 400, 620, 100, 80),
            bar(560, 760, 440, 40, 70)]


def picture():
    shapes = frame(80, 80, 920, 720, 60)
    shapes.append([(180, 180), (420, 500), (560, 330), (660, 440), (820, 180)])
    shapes.append([(650, 620), (720, 590), (720, 530), (650, 500), (580, 530), (580, 590)])
    return shapes


def sort_up():
    return [[(150, 250), (850, 250), (500, 650)]]


def sort_down():
    return [[(150, 650), (850, 650), (500, 250)]]


def audio():
    shapes = [[(100, 280), (280, 280), (500, 80), (500, 720), (280, 520), (100, 520)]]
    shapes.append(rect(600, 300, 660, 500))
    shapes.append(rect(730, 200, 790, 600))
    shapes.append(rect(860, 100, 920, 700))
    return shapes


def play():
    return [[(220, 60), (220, 740), (820, 400)]]


def pause():
    return [rect(220, 60, 420, 740), rect(580, 60, 780, 740)]


GLYPHS = [
    (0xE801, "popout", pop_out),
    (0xE802, "close", close),
    (0xF0F6, "text", text_page),
    (0xF1B2, "cube", cube),
    (0xF1C9, "binary", binary),
    (0xF1CA, "image", picture),
    (0xF1CB, "sortup", sort_up),
    (0xF1CC, "sortdown", sort_down),
    (0xF1CD, "audio", audio),
    (0xF1CE, "play", play),
    (0xF1CF, "pause", pause),
]


def draw(shapes):
    pen = TTGlyphPen(None)
    for shape in shapes:
        points = clockwise([(round(x), round(y)) for x, y in shape])
        pen.moveTo(points[0])
        for point in points[1:]:
            pen.lineTo(point)
        pen.closePath()
    return pen.glyph()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon_font.py OUTPUT.ttf")
    builder = FontBuilder(EM, isTTF=True)
    order = [".notdef"] + [name for _, name, _ in GLYPHS]
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({code: name for code, name, _ in GLYPHS})
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    for _, name, make in GLYPHS:
        glyphs[name] = draw(make())
    builder.setupGlyf(glyphs)
    metrics = {}
    for name in order:
        glyph = glyphs[name]
        glyph.recalcBounds(builder.font["glyf"])
        metrics[name] = (EM, getattr(glyph, "xMin", 0))
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    builder.setupNameTable({"familyName": "ravlin", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    builder.setupPost()
    builder.save(sys.argv[1])


if __name__ == "__main__":
    main()
