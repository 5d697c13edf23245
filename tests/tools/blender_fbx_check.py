"""Imports an FBX file with Blender's own importer and compares it with the
expected counts and weights. Runs inside Blender:

  blender -b --factory-startup --python-exit-code 1 \
      --python blender_fbx_check.py -- FILE EXPECTED.json

EXPECTED.json:
  {"meshes": {"NAME": {"vertices": V, "polygons": F,
                       "groups": {"BONE": {"VERTEX": WEIGHT, ...}, ...}}, ...},
   "bones": ["BONE", ...],
   "rest": {"root": "NAME", "mesh": "NAME", "heads": {"BONE": [X, Y, Z], ...}}}  (optional)

Every listed mesh must have V vertices and F polygons and exactly the listed
vertex groups, each with exactly the listed vertices and weights (within
1e-6); every listed bone must exist in an armature.

With "rest", the imported pose must be the bind pose: every pose bone of
every armature within 0.5 degrees of its rest orientation with its head on
its rest head; the rest head of each listed bone at the listed bind position,
taken in the space of the named root object (the file's root model: the
model's own coordinates, whatever unit scale and axis turn the import
applies), within 1e-3 x the largest coordinate; the named mesh unturned in
that space (its vertex data in the model's coordinates); and the mesh,
deformed by its armature as imported, where its vertex data puts it. The
measured angles and distances are printed.

Prints "ok" and exits 0, or raises (exit code 1 through --python-exit-code).
"""
import json
import math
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

    if "rest" in expected:
        problems += check_rest(expected["rest"], meshes)

    if problems:
        raise RuntimeError("\n".join(problems))
    print("ok")


def check_rest(rest, meshes):
    problems = []
    mesh = meshes.get(rest["mesh"])
    root = bpy.data.objects.get(rest["root"])
    if mesh is None or root is None:
        return [f"rest: mesh {rest['mesh']} or root {rest['root']} missing"]
    size = max([1.0] + [abs(c) for head in rest["heads"].values() for c in head])
    tolerance = 1e-3 * size
    to_root = root.matrix_world.inverted()
    mesh_in_root = to_root @ mesh.matrix_world
    turned = max(abs(mesh_in_root[r][c] - (1.0 if r == c else 0.0)) for r in range(4) for c in range(4))
    print(f"rest: mesh {mesh.name} differs from the root's space by at most {turned:.4f} per matrix element")
    if turned > 1e-4 * size:
        problems.append(f"rest: mesh {mesh.name} is turned or moved against the root: {mesh_in_root}")
    found = set()
    for armature in (o for o in bpy.data.objects if o.type == "ARMATURE"):
        for pose_bone in armature.pose.bones:
            bone = pose_bone.bone
            turn = bone.matrix_local.to_quaternion().rotation_difference(pose_bone.matrix.to_quaternion())
            degrees = math.degrees(turn.angle)
            degrees = min(degrees, 360.0 - degrees)
            rest_head = to_root @ armature.matrix_world @ bone.head_local
            posed_head = to_root @ armature.matrix_world @ pose_bone.head
            moved = (posed_head - rest_head).length
            line = (f"rest: bone {bone.name}: pose {degrees:.3f} degrees from rest, head moved {moved:.4f}, "
                    f"rest head {[round(c, 4) for c in rest_head]}")
            if degrees > 0.5:
                problems.append(f"rest: bone {bone.name} is posed {degrees:.3f} degrees from its rest")
            if moved > tolerance:
                problems.append(f"rest: bone {bone.name} is posed {moved:.4f} away from its rest head")
            if bone.name in rest["heads"]:
                found.add(bone.name)
                distance = (rest_head - type(rest_head)(rest["heads"][bone.name])).length
                line += f", {distance:.4f} from its bind position"
                if distance > tolerance:
                    problems.append(f"rest: bone {bone.name} rests at {list(rest_head)}, "
                                    f"{distance:.4f} from its bind position {rest['heads'][bone.name]}")
            print(line)
    for name in sorted(set(rest["heads"]) - found):
        problems.append(f"rest: bone {name} missing")

    deformed = mesh.evaluated_get(bpy.context.evaluated_depsgraph_get()).to_mesh()
    worst = max((deformed.vertices[i].co - v.co).length for i, v in enumerate(mesh.data.vertices))
    print(f"rest: mesh {mesh.name} moved at most {worst:.4f} by its armature")
    if worst > tolerance:
        problems.append(f"rest: mesh {mesh.name} is moved up to {worst:.4f} by its armature as imported")
    return problems


main()
