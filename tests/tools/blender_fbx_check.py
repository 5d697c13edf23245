"""Imports an FBX file with Blender's own importer and compares it with the
expected counts and weights. Runs inside Blender:

  blender -b --factory-startup --python-exit-code 1 \
      --python blender_fbx_check.py -- FILE EXPECTED.json

EXPECTED.json:
  {"meshes": {"NAME": {"vertices": V, "polygons": F,
                       "groups": {"BONE": {"VERTEX": WEIGHT, ...}, ...}}, ...},
   "bones": ["BONE", ...]}

Every listed mesh must have V vertices and F polygons and exactly the listed
vertex groups, each with exactly the listed vertices and weights (within
1e-6); every listed bone must exist in an armature. Prints "ok" and exits 0,
or raises (exit code 1 through --python-exit-code).
"""
import json
import sys

import bpy


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    path, expected_path = args[0], args[1]
    with open(expected_path) as f:
        expected = json.load(f)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    result = bpy.ops.import_scene.fbx(filepath=path)
    if "FINISHED" not in result:
        raise RuntimeError(f"import failed: {result}")

    meshes = {o.name: o for o in bpy.data.objects if o.type == "MESH"}
    problems = []
    for name, want in expected["meshes"].items():
        obj = meshes.get(name)
        if obj is None:
            problems.append(f"mesh {name} missing; have {sorted(meshes)}")
            continue
        data = obj.data
        if len(data.vertices) != want["vertices"]:
            problems.append(f"{name}: {len(data.vertices)} vertices, expected {want['vertices']}")
        if len(data.polygons) != want["polygons"]:
            problems.append(f"{name}: {len(data.polygons)} polygons, expected {want['polygons']}")
        groups = {g.index: g.name for g in obj.vertex_groups}
        got = {g: {} for g in groups.values()}
        for vertex in data.vertices:
            for element in vertex.groups:
                got[groups[element.group]][str(vertex.index)] = element.weight
        want_groups = want["groups"]
        if sorted(got) != sorted(want_groups):
            problems.append(f"{name}: vertex groups {sorted(got)}, expected {sorted(want_groups)}")
            continue
        for group, weights in want_groups.items():
            have = got[group]
            if sorted(have) != sorted(weights):
                problems.append(f"{name}/{group}: vertices {sorted(have)}, expected {sorted(weights)}")
                continue
            for vertex, weight in weights.items():
                if abs(have[vertex] - weight) > 1e-6:
                    problems.append(f"{name}/{group}/{vertex}: weight {have[vertex]}, expected {weight}")

    bones = set()
    for obj in bpy.data.objects:
        if obj.type == "ARMATURE":
            bones.update(b.name for b in obj.data.bones)
    for bone in expected["bones"]:
        if bone not in bones:
            problems.append(f"bone {bone} missing; have {sorted(bones)}")

    if problems:
        raise RuntimeError("\n".join(problems))
    print("ok")


main()
