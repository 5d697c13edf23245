#!/usr/bin/python3
"""How tall and how sharp the letters in parts of a picture are.

    text_edges.py PICTURE X Y W H [X Y W H ...]

Each part holds text of one colour on a plain background. For each part one
line "height H": from the letters' top edge to their bottom edge, each
edge where a row's most inked pixel crosses half the most inked row's ink,
placed between two rows in proportion (so partly inked rows count in
part, and thin strokes that nowhere reach full ink do not shorten it).
Then one
line "edges MEAN N" over all parts: walking down every column, each step
from background to ink or back is an edge, and MEAN is the average number of
pixels of intermediate grey between them over the N edges. A pixel is
background or ink within a fifth of the way between the two (the part's
most common grey and the grey farthest from it); the rest is intermediate.
Letters drawn from glyphs of their own size keep MEAN about the same at any
size (an edge's grey spans a pixel or two, as its slope says); a picture
stretched by a factor adds about that factor less one to it.
"""
import sys

from PIL import Image


def part_figures(picture, box):
    part = picture.crop(box)
    width, height = part.size
    pixels = part.load()
    histogram = part.histogram()
    background = max(range(256), key=lambda v: histogram[v])
    ink = max((pixels[x, y] for y in range(height) for x in range(width)), key=lambda v: abs(v - background))
    if ink == background:
        sys.exit(f"no text in the part {box}")

    def share(v):  # of ink, 0 to 1
        return min(max((v - background) / (ink - background), 0.0), 1.0)

    def level(v):  # 0 background, 1 intermediate, 2 ink
        t = share(v)
        return 0 if t < 0.2 else 2 if t > 0.8 else 1

    profile = [max(share(pixels[x, y]) for x in range(width)) for y in range(height)]
    half = max(profile) / 2
    inked = [y for y in range(height) if profile[y] >= half]

    def crossing(outside, inside):  # where the profile crosses half, in rows from row `inside`'s centre
        a, b = (profile[outside] if 0 <= outside < height else 0.0), profile[inside]
        return (b - half) / (b - a)

    covered = inked[-1] - inked[0] + crossing(inked[0] - 1, inked[0]) + crossing(inked[-1] + 1, inked[-1])
    runs = []
    for x in range(width):
        last, between = None, 0
        for y in range(height):
            here = level(pixels[x, y])
            if here == 1:
                between += 1
                continue
            if last is not None and last != here:
                runs.append(between)
            last, between = here, 0
    return covered, runs


def main():
    if len(sys.argv) < 6 or (len(sys.argv) - 2) % 4 != 0:
        sys.exit(__doc__)
    picture = Image.open(sys.argv[1]).convert("L")
    values = [int(v) for v in sys.argv[2:]]
    all_runs = []
    for i in range(0, len(values), 4):
        x, y, w, h = values[i:i + 4]
        height, runs = part_figures(picture, (x, y, x + w, y + h))
        print(f"height {height:.2f}")
        all_runs += runs
    if not all_runs:
        sys.exit("no edges in the parts")
    print(f"edges {sum(all_runs) / len(all_runs):.3f} {len(all_runs)}")


main()
