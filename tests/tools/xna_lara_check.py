#!/usr/bin/env python3
"""Reads an XNALara ASCII mesh (.mesh.ascii) the way its importers do and
checks what they rely on.

Usage: xna_lara_check.py FILE

Layout: the bone count; per bone its name, parent index and position; the
mesh count; per mesh its name, uv layer count and texture count, per texture
a file name and a uv layer index, the vertex count, per vertex its position,
normal, colour (four integers 0..255), one uv pair per uv layer and, only
when the file has bones, a line of four bone indices and a line of four
weights; then the face count and one line of three vertex indices per face.

Checked: every count and line as laid out, nothing after the last mesh;
every number finite; each parent -1 or an earlier bone; every weight's bone
below the bone count; no bone named by two slots of one vertex with weight
above 0 (importers keep one weight per bone and vertex, so the other would be
lost); every face index below the vertex count.

Prints "bones N", per mesh "mesh NAME: V vertices, F faces", then per bone
"bone B weight W", the sum over every vertex of the weight an importer keeps
for it; then "ok" with exit status 0, or "xna_lara_check: FILE: the first
fault" with exit status 1.
"""
import math
import sys

from text_model_check import FormatError, run


class Lines:
    def __init__(self, text):
        if not text.endswith("\n"):
            raise FormatError("the file does not end with a line feed")
        self.lines = text[:-1].split("\n")
        self.at = 0

    def next(self, what):
        if self.at >= len(self.lines):
            raise FormatError(f"the file ends where {what} should be (line {self.at + 1})")
        self.at += 1
        return self.lines[self.at - 1]

    def numbers(self, what, count, kind):
        fields = self.next(what).split(" ")
        if len(fields) != count:
            raise FormatError(f"line {self.at}: {what}: {len(fields)} values, expected {count}")
        try:
            values = [kind(f) for f in fields]
        except ValueError:
            raise FormatError(f"line {self.at}: {what}: not numbers: {fields}")
        if kind is float and not all(math.isfinite(v) for v in values):
            raise FormatError(f"line {self.at}: {what}: a number that is not finite: {fields}")
        return values

    def integer(self, what):
        return self.numbers(what, 1, int)[0]


def read(text):
    lines = Lines(text)
    bones = lines.integer("the bone count")
    for b in range(bones):
        lines.next(f"the name of bone {b}")
        parent = lines.integer(f"the parent of bone {b}")
        if parent != -1 and not 0 <= parent < b:
            raise FormatError(f"line {lines.at}: bone {b} has parent {parent}")
        lines.numbers(f"the position of bone {b}", 3, float)
    print(f"bones {bones}")
    kept = {}
    for m in range(lines.integer("the mesh count")):
        name = lines.next(f"the name of mesh {m}")
        uv_layers = lines.integer(f"the uv layer count of mesh {m}")
        for t in range(lines.integer(f"the texture count of mesh {m}")):
            lines.next(f"texture {t} of mesh {m}")
            lines.integer(f"the uv layer of texture {t}")
        vertices = lines.integer(f"the vertex count of mesh {m}")
        for v in range(vertices):
            lines.numbers(f"the position of vertex {v}", 3, float)
            lines.numbers(f"the normal of vertex {v}", 3, float)
            colour = lines.numbers(f"the colour of vertex {v}", 4, int)
            if not all(0 <= c <= 255 for c in colour):
                raise FormatError(f"line {lines.at}: colour {colour}")
            for k in range(uv_layers):
                lines.numbers(f"uv {k} of vertex {v}", 2, float)
            if bones == 0:
                continue
            indices = lines.numbers(f"the bones of vertex {v}", 4, int)
            weights = lines.numbers(f"the weights of vertex {v}", 4, float)
            held = {}
            for bone, weight in zip(indices, weights):
                if not 0 <= bone < bones:
                    raise FormatError(f"line {lines.at - 1}: vertex {v} names bone {bone} of {bones}")
                if weight > 0 and bone in held:
                    raise FormatError(f"line {lines.at}: vertex {v} of mesh {m} weights bone {bone} in two slots")
                if weight > 0:
                    held[bone] = weight
            for bone, weight in held.items():
                kept[bone] = kept.get(bone, 0.0) + weight
        faces = lines.integer(f"the face count of mesh {m}")
        for f in range(faces):
            corners = lines.numbers(f"face {f} of mesh {m}", 3, int)
            if not all(0 <= c < vertices for c in corners):
                raise FormatError(f"line {lines.at}: face {f} of mesh {m} names vertices {corners} of {vertices}")
        print(f"mesh {name}: {vertices} vertices, {faces} faces")
    if lines.at != len(lines.lines):
        raise FormatError(f"line {lines.at + 1}: more lines after the last mesh")
    for bone in sorted(kept):
        print(f"bone {bone} weight {kept[bone]:.6f}")


if __name__ == "__main__":
    sys.exit(run("xna_lara_check", __doc__.strip().splitlines()[3], read))
