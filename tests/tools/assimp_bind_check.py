#!/usr/bin/env python3
"""Checks the bind pose of a skinned model as assimp imported it: for every
bone of every mesh, the global transform of the bone's node times the bone's
offset matrix must equal the global transform of the node that holds the
mesh (the mesh's vertices then sit where they were bound).

With ROOT and heads, also: each named bone's node rests with its origin at
the given position, taken in the space of the node ROOT (the file's root
model: the model's own coordinates), within 1e-3 times the largest
coordinate given (1e-3 at least).

Usage: assimp_bind_check.py DUMP.xml [ROOT BONE=X,Y,Z ...]
  DUMP.xml is written by `assimp dump MODEL DUMP.xml -r -s`.

Prints one line per bone with the largest element difference, then "ok"
with exit status 0 when every difference is at most 1e-4 times the largest
element of the matrices compared (1e-4 at least), otherwise the faults and
exit status 1.
"""
import sys
import xml.etree.ElementTree as ET


def matrix(element):
    values = [float(v) for v in element.find("Matrix4").text.split()]
    if len(values) != 16:
        raise ValueError(f"a Matrix4 with {len(values)} values")
    return [values[4 * r:4 * r + 4] for r in range(4)]  # rows, as assimp prints them


def multiply(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def inverse(m):
    a = [row[:] + [1.0 if r == c else 0.0 for c in range(4)] for r, row in enumerate(m)]
    for col in range(4):
        pivot = max(range(col, 4), key=lambda r: abs(a[r][col]))
        if abs(a[pivot][col]) < 1e-12:
            raise ValueError("a singular matrix")
        a[col], a[pivot] = a[pivot], a[col]
        p = a[col][col]
        a[col] = [v / p for v in a[col]]
        for r in range(4):
            if r != col:
                f = a[r][col]
                a[r] = [v - f * w for v, w in zip(a[r], a[col])]
    return [row[4:] for row in a]


def check_heads(root, heads, globals_by_name):
    faults = []
    if root not in globals_by_name:
        return [f"root node {root} missing"]
    to_root = inverse(globals_by_name[root])
    wanted = {}
    for item in heads:
        name, _, values = item.partition("=")
        wanted[name] = [float(v) for v in values.split(",")]
    tolerance = 1e-3 * max([1.0] + [abs(v) for head in wanted.values() for v in head])
    for name, head in wanted.items():
        if name not in globals_by_name:
            faults.append(f"bone {name} has no node")
            continue
        m = multiply(to_root, globals_by_name[name])
        at = [m[r][3] for r in range(3)]
        distance = sum((a - b) ** 2 for a, b in zip(at, head)) ** 0.5
        print(f"bone {name}: rests at {[round(v, 4) for v in at]}, {distance:.6g} from {head}")
        if distance > tolerance:
            faults.append(f"bone {name} rests at {at}, {distance:.6g} from {head}")
    return faults


def walk(node, parent_global, globals_by_name, mesh_nodes):
    global_matrix = multiply(parent_global, matrix(node))
    globals_by_name[node.get("name")] = global_matrix
    refs = node.find("MeshRefs")
    if refs is not None:
        for index in refs.text.split():
            mesh_nodes.setdefault(int(index), []).append(global_matrix)
    children = node.find("NodeList")
    if children is not None:
        for child in children.findall("Node"):
            walk(child, global_matrix, globals_by_name, mesh_nodes)


def main():
    if len(sys.argv) == 3 or len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[10], file=sys.stderr)
        return 2
    scene = ET.parse(sys.argv[1]).getroot().find("Scene")
    identity = [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    globals_by_name, mesh_nodes = {}, {}
    walk(scene.find("Node"), identity, globals_by_name, mesh_nodes)

    faults, bones = [], 0
    meshes = scene.find("MeshList").findall("Mesh")
    for index, mesh in enumerate(meshes):
        holders = mesh_nodes.get(index, [])
        if len(holders) != 1:
            faults.append(f"mesh {index} is held by {len(holders)} nodes")
            continue
        mesh_global = holders[0]
        bone_list = mesh.find("BoneList")
        for bone in bone_list.findall("Bone") if bone_list is not None else []:
            bones += 1
            name = bone.get("name")
            if name not in globals_by_name:
                faults.append(f"mesh {index}: bone {name} has no node")
                continue
            bound = multiply(globals_by_name[name], matrix(bone))
            scale = max(1.0, max(abs(v) for row in bound + mesh_global for v in row))
            difference = max(abs(bound[r][c] - mesh_global[r][c]) for r in range(4) for c in range(4))
            print(f"mesh {index} bone {name}: largest difference {difference:.6g}")
            if difference > 1e-4 * scale:
                faults.append(f"mesh {index} bone {name}: global x offset differs from the mesh's global "
                              f"by {difference:.6g}: {bound} != {mesh_global}")
    if bones == 0:
        faults.append("no bones")
    if len(sys.argv) > 3:
        faults += check_heads(sys.argv[2], sys.argv[3:], globals_by_name)
    if faults:
        print("\n".join(faults))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
