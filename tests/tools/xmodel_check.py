#!/usr/bin/env python3
"""Reads an XModel export file (.xmodel_export, version 6) the way its
readers do and checks what they rely on.

Usage: xmodel_check.py FILE

Layout (blank lines and // comments skipped): MODEL; VERSION 6; NUMBONES n
and n lines BONE index parent "name"; per bone BONE index, OFFSET, SCALE and
the X, Y, Z axis lines; NUMVERTS (or NUMVERTS32) and per vertex VERT (VERT32)
index, OFFSET x, y, z and BONES k with k lines BONE bone weight; NUMFACES and
per face TRI (TRI16) object material 0 0 with three corners of VERT, NORMAL,
COLOR and UV count u v ...; NUMOBJECTS and the OBJECT lines; NUMMATERIALS and
per material a MATERIAL line and its twelve property lines; nothing after.

Checked: the layout and every count; every number finite; at least one bone
(a model's vertices follow its bones: without any there is nothing to read
them into); each parent -1 or an earlier bone; vertices numbered in order;
every vertex with at least one weight (readers bind each vertex to the bones
its BONE lines name and build meshes from bound vertices only: a vertex with
BONES 0 is dropped, and every face that uses it); every vertex weight's bone
below NUMBONES; every corner's vertex below
NUMVERTS, every face's object below NUMOBJECTS and material below
NUMMATERIALS.

Prints "bones N", "vertices V", "faces F", "objects O", "materials M" and per
object "object O: V vertices" (the vertices its faces use), then "ok" with
exit status 0, or "xmodel_check: FILE: the first fault" with exit status 1.
"""
import math
import sys

from text_model_check import FormatError, run


class Lines:
    def __init__(self, text):
        self.lines = [(n + 1, line.strip()) for n, line in enumerate(text.split("\n"))]
        self.lines = [(n, line) for n, line in self.lines if line and not line.startswith("//")]
        self.at = 0

    def next(self, keys, what):
        if self.at >= len(self.lines):
            raise FormatError(f"the file ends where {what} should be")
        number, line = self.lines[self.at]
        self.at += 1
        fields = line.replace(",", " ").split()
        if not fields or fields[0] not in keys:
            raise FormatError(f"line {number}: {what}: expected {'/'.join(keys)}, found {line!r}")
        self.number = number
        return fields[0], fields[1:]

    def values(self, fields, count, kind, what):
        if len(fields) < count:
            raise FormatError(f"line {self.number}: {what}: {len(fields)} values, expected {count}")
        try:
            values = [kind(f) for f in fields[:count]]
        except ValueError:
            raise FormatError(f"line {self.number}: {what}: not numbers: {fields}")
        if kind is float and not all(math.isfinite(v) for v in values):
            raise FormatError(f"line {self.number}: {what}: a number that is not finite: {fields}")
        return values

    def count(self, keys, what):
        _, fields = self.next(keys, what)
        return self.values(fields, 1, int, what)[0]


def read(text):
    lines = Lines(text)
    lines.next(["MODEL"], "MODEL")
    if lines.count(["VERSION"], "VERSION") != 6:
        raise FormatError("not version 6")
    bones = lines.count(["NUMBONES"], "NUMBONES")
    if bones < 1:
        raise FormatError("NUMBONES 0: no bone to read the vertices into")
    for b in range(bones):
        _, fields = lines.next(["BONE"], f"bone {b}")
        index, parent = lines.values(fields, 2, int, f"bone {b}")
        if index != b or not (parent == -1 or 0 <= parent < b):
            raise FormatError(f"line {lines.number}: bone {index} with parent {parent}")
    for b in range(bones):
        lines.next(["BONE"], f"the transform of bone {b}")
        for key in ("OFFSET", "SCALE", "X", "Y", "Z"):
            _, fields = lines.next([key], f"{key} of bone {b}")
            lines.values(fields, 3, float, f"{key} of bone {b}")
    vertices = lines.count(["NUMVERTS", "NUMVERTS32"], "NUMVERTS")
    for v in range(vertices):
        _, fields = lines.next(["VERT", "VERT32"], f"vertex {v}")
        if lines.values(fields, 1, int, f"vertex {v}")[0] != v:
            raise FormatError(f"line {lines.number}: vertex {fields[0]} where {v} should be")
        _, fields = lines.next(["OFFSET"], f"the position of vertex {v}")
        lines.values(fields, 3, float, f"the position of vertex {v}")
        weights = lines.count(["BONES"], f"the bone count of vertex {v}")
        if weights < 1:
            raise FormatError(f"line {lines.number}: vertex {v} has no bone weight")
        for w in range(weights):
            _, fields = lines.next(["BONE"], f"weight {w} of vertex {v}")
            bone = lines.values(fields, 1, int, "a weight's bone")[0]
            lines.values(fields[1:], 1, float, "a weight")
            if not 0 <= bone < bones:
                raise FormatError(f"line {lines.number}: vertex {v} weights bone {bone} of {bones}")
    faces = lines.count(["NUMFACES"], "NUMFACES")
    used = {}
    face_objects = []
    for f in range(faces):
        _, fields = lines.next(["TRI", "TRI16"], f"face {f}")
        obj, material = lines.values(fields, 2, int, f"face {f}")
        face_objects.append((lines.number, obj, material))
        for corner in range(3):
            _, fields = lines.next(["VERT", "VERT32"], f"corner {corner} of face {f}")
            vertex = lines.values(fields, 1, int, "a corner")[0]
            if not 0 <= vertex < vertices:
                raise FormatError(f"line {lines.number}: face {f} names vertex {vertex} of {vertices}")
            used.setdefault(obj, set()).add(vertex)
            for key, count in (("NORMAL", 3), ("COLOR", 4)):
                _, fields = lines.next([key], f"{key} of face {f}")
                lines.values(fields, count, float, key)
            _, fields = lines.next(["UV"], f"UV of face {f}")
            sets = lines.values(fields, 1, int, "the uv set count")[0]
            lines.values(fields[1:], 2 * sets, float, "uvs")
    objects = lines.count(["NUMOBJECTS"], "NUMOBJECTS")
    for o in range(objects):
        lines.next(["OBJECT"], f"object {o}")
    materials = lines.count(["NUMMATERIALS"], "NUMMATERIALS")
    for m in range(materials):
        lines.next(["MATERIAL"], f"material {m}")
        for key in ("COLOR", "TRANSPARENCY", "AMBIENTCOLOR", "INCANDESCENCE", "COEFFS", "GLOW", "REFRACTIVE",
                    "SPECULARCOLOR", "REFLECTIVECOLOR", "REFLECTIVE", "BLINN", "PHONG"):
            lines.next([key], f"{key} of material {m}")
    if lines.at != len(lines.lines):
        raise FormatError(f"line {lines.lines[lines.at][0]}: more lines after the materials")
    for number, obj, material in face_objects:
        if not 0 <= obj < objects or not 0 <= material < materials:
            raise FormatError(f"line {number}: a face of object {obj} and material {material} "
                              f"({objects} objects, {materials} materials)")
    print(f"bones {bones}\nvertices {vertices}\nfaces {faces}\nobjects {objects}\nmaterials {materials}")
    for obj in sorted(used):
        print(f"object {obj}: {len(used[obj])} vertices")


if __name__ == "__main__":
    sys.exit(run("xmodel_check", __doc__.strip().splitlines()[3], read))
