#!/usr/bin/env python3
"""Reads a binary FBX 7400 file record by record, checks its framing and
prints the record tree.

Usage: fbx_records.py [--bind-pose] FILE...

Checked: the 27-byte header; every record's end offset against the actual
end of its record; the property-list length; known type codes; arrays
uncompressed (encoding 0) with byte length = count x element width; null
records only as the last child of a record with children, or as the only
child of a named record without properties; the closing null record of the
top level, then the 166-byte footer and nothing after it.

With --bind-pose, checked as well: the bind pose agrees with the node
hierarchy. Every "Model" object's global transform is built from its
"Lcl Translation", "PreRotation", "Lcl Rotation" (Euler XYZ, degrees) and
"Lcl Scaling" through the "OO" links up to the scene root (id 0), as
T x Rpre x R x S; every "Cluster"'s "TransformLink" must equal the global
transform of the model linked to it, and every "PoseNode" "Matrix" of a
"BindPose" the global transform of its "Node", each element within 1e-4
times the largest element compared (1e-4 at least).

For each file: its tree and "ok: FILE: N top-level records, B bytes", or
"fbx_records: FILE: the first fault". Exit status 0 when every file passes,
1 otherwise.
"""
import math
import struct
import sys

MAGIC = b"Kaydara FBX Binary  \x00\x1a\x00"
SCALARS = {"C": ("<B", 1), "B": ("<B", 1), "Y": ("<h", 2), "I": ("<i", 4),
           "F": ("<f", 4), "L": ("<q", 8), "D": ("<d", 8)}
ARRAYS = {"b": ("B", 1), "c": ("B", 1), "y": ("h", 2), "i": ("i", 4),
          "f": ("f", 4), "l": ("q", 8), "d": ("d", 8)}
FOOTER = (bytes.fromhex("FABCAB09D0C8D466B176FB831CF7267E") + bytes(10) +
          struct.pack("<I", 7400) + bytes(120) +
          bytes.fromhex("F85A8C6ADEF5D97EECE90CE3758F290B"))
NULL_RECORD = bytes(13)


class FormatError(Exception):
    pass


class Node:
    def __init__(self, name, properties, children, offset):
        self.name = name
        self.properties = properties
        self.children = children
        self.offset = offset

    def is_null(self):
        return not self.name and not self.properties and not self.children


def need(data, pos, size, what):
    if pos + size > len(data):
        raise FormatError(f"{what} at {pos} runs past the end of the file")


def read_property(data, pos):
    need(data, pos, 1, "property type")
    code = chr(data[pos])
    pos += 1
    if code in SCALARS:
        fmt, size = SCALARS[code]
        need(data, pos, size, f"'{code}' value")
        return (code, struct.unpack_from(fmt, data, pos)[0]), pos + size
    if code in "SR":
        need(data, pos, 4, "string length")
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        need(data, pos, length, "string bytes")
        return (code, bytes(data[pos:pos + length])), pos + length
    if code in ARRAYS:
        fmt, width = ARRAYS[code]
        need(data, pos, 12, "array header")
        count, encoding, byte_length = struct.unpack_from("<III", data, pos)
        pos += 12
        if encoding != 0:
            raise FormatError(f"array '{code}' at {pos - 13} has encoding {encoding}")
        if byte_length != count * width:
            raise FormatError(f"array '{code}' at {pos - 13}: byte length {byte_length} != {count} x {width}")
        need(data, pos, byte_length, "array elements")
        values = list(struct.unpack_from(f"<{count}{fmt}", data, pos))
        return (code, values), pos + byte_length
    raise FormatError(f"unknown property type {code!r} at {pos - 1}")


def read_record(data, pos):
    start = pos
    need(data, pos, 13, "record header")
    end, count, list_length, name_length = struct.unpack_from("<IIIB", data, pos)
    pos += 13
    if end == 0 and count == 0 and list_length == 0 and name_length == 0:
        return Node(b"", [], [], start), pos
    need(data, pos, name_length, "record name")
    name = bytes(data[pos:pos + name_length])
    pos += name_length
    properties_start = pos
    properties = []
    for _ in range(count):
        prop, pos = read_property(data, pos)
        properties.append(prop)
    if pos - properties_start != list_length:
        raise FormatError(f"record {name!r} at {start}: property list is {pos - properties_start} bytes, "
                          f"header says {list_length}")
    if end < pos or end > len(data):
        raise FormatError(f"record {name!r} at {start}: end offset {end} is outside [{pos}, {len(data)}]")
    children = []
    while pos < end:
        child, pos = read_record(data, pos)
        children.append(child)
    if pos != end:
        raise FormatError(f"record {name!r} at {start}: children end at {pos}, end offset says {end}")
    node = Node(name, properties, children, start)
    check_termination(node)
    return node, pos


def check_termination(node):
    nulls = [i for i, child in enumerate(node.children) if child.is_null()]
    if node.children:
        if nulls != [len(node.children) - 1]:
            raise FormatError(f"record {node.name!r} at {node.offset}: null records at child positions {nulls}, "
                              f"expected only the last of {len(node.children)}")
    if not node.properties and not node.children:
        raise FormatError(f"record {node.name!r} at {node.offset}: no properties and no closing null record")


def read_file(data):
    if len(data) < 27 or data[:23] != MAGIC:
        raise FormatError("bad header magic")
    (version,) = struct.unpack_from("<I", data, 23)
    if version != 7400:
        raise FormatError(f"version {version}, expected 7400")
    pos = 27
    top = []
    while True:
        record, pos = read_record(data, pos)
        if record.is_null():
            break
        top.append(record)
    rest = data[pos:]
    if rest != FOOTER:
        raise FormatError(f"after the closing null record at {pos - 13}: {len(rest)} bytes that are not the footer")
    return top


def child(node, name):
    for c in node.children:
        if c.name == name:
            return c
    return None


def p_values(model, name):
    table = child(model, b"Properties70")
    for p in table.children if table else []:
        if p.properties and p.properties[0][1] == name:
            return [value for _, value in p.properties[4:]]
    return None


def matrix_product(a, b):
    # Column-major 4x4, as FBX stores matrices: element (r, c) at c * 4 + r.
    return [sum(a[k * 4 + r] * b[c * 4 + k] for k in range(4)) for c in range(4) for r in range(4)]


def translation(v):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, v[0], v[1], v[2], 1]


def scaling(v):
    return [v[0], 0, 0, 0, 0, v[1], 0, 0, 0, 0, v[2], 0, 0, 0, 0, 1]


def euler_xyz(degrees):
    # X first, then Y, then Z: Rz x Ry x Rx.
    x, y, z = (math.radians(d) for d in degrees)
    rx = [1, 0, 0, 0, 0, math.cos(x), math.sin(x), 0, 0, -math.sin(x), math.cos(x), 0, 0, 0, 0, 1]
    ry = [math.cos(y), 0, -math.sin(y), 0, 0, 1, 0, 0, math.sin(y), 0, math.cos(y), 0, 0, 0, 0, 1]
    rz = [math.cos(z), math.sin(z), 0, 0, -math.sin(z), math.cos(z), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    return matrix_product(rz, matrix_product(ry, rx))


def local_matrix(model):
    m = translation(p_values(model, b"Lcl Translation") or [0, 0, 0])
    m = matrix_product(m, euler_xyz(p_values(model, b"PreRotation") or [0, 0, 0]))
    m = matrix_product(m, euler_xyz(p_values(model, b"Lcl Rotation") or [0, 0, 0]))
    return matrix_product(m, scaling(p_values(model, b"Lcl Scaling") or [1, 1, 1]))


def check_bind_pose(top):
    """The faults of the bind pose against the node hierarchy (see the top)."""
    objects = child(Node(b"", [], top, 0), b"Objects")
    connections = child(Node(b"", [], top, 0), b"Connections")
    if objects is None or connections is None:
        return []
    by_id = {o.properties[0][1]: o for o in objects.children if o.properties and o.properties[0][0] == "L"}
    parent_of, children_of = {}, {}
    for c in connections.children:
        if len(c.properties) >= 3 and c.properties[0][1] == b"OO":
            parent_of.setdefault(c.properties[1][1], c.properties[2][1])
            children_of.setdefault(c.properties[2][1], []).append(c.properties[1][1])

    globals_by_id = {}

    def global_matrix(node_id, depth=0):
        if node_id == 0:
            return translation([0, 0, 0])
        if node_id in globals_by_id:
            return globals_by_id[node_id]
        model = by_id.get(node_id)
        if model is None or model.name != b"Model" or depth > len(by_id):
            raise FormatError(f"node {node_id} is not a model reached from the scene root")
        parent = parent_of.get(node_id)
        if parent is None:
            raise FormatError(f"model {node_id} has no parent link")
        m = matrix_product(global_matrix(parent, depth + 1), local_matrix(model))
        globals_by_id[node_id] = m
        return m

    def compare(what, node_id, stored):
        expected = global_matrix(node_id)
        limit = 1e-4 * max(1.0, max(abs(v) for v in list(stored) + expected))
        worst = max(abs(a - b) for a, b in zip(stored, expected))
        if len(stored) != 16 or worst > limit:
            return [f"{what} of node {node_id}: {[round(v, 6) for v in stored]} != global "
                    f"{[round(v, 6) for v in expected]}"]
        return []

    faults = []
    for o in objects.children:
        kind = o.properties[2][1] if len(o.properties) >= 3 else b""
        if o.name == b"Deformer" and kind == b"Cluster":
            links = [c for c in children_of.get(o.properties[0][1], []) if c in by_id and by_id[c].name == b"Model"]
            if len(links) != 1:
                faults.append(f"cluster {o.properties[0][1]} is linked to {len(links)} models")
                continue
            faults += compare(f"TransformLink of cluster {o.properties[0][1]}", links[0],
                              child(o, b"TransformLink").properties[0][1])
        elif o.name == b"Pose" and kind == b"BindPose":
            for pose_node in o.children:
                if pose_node.name == b"PoseNode":
                    faults += compare("BindPose Matrix", child(pose_node, b"Node").properties[0][1],
                                      child(pose_node, b"Matrix").properties[0][1])
    return faults


def show_value(code, value):
    if code in "SR":
        return repr(value)[1:]
    if code in ARRAYS:
        shown = ", ".join(show_number(v) for v in value[:16])
        more = ", ..." if len(value) > 16 else ""
        return f"{code}[{len(value)}] {shown}{more}"
    return f"{code} {show_number(value)}"


def show_number(value):
    return repr(value) if isinstance(value, float) else str(value)


def print_tree(nodes, depth=0):
    for node in nodes:
        if node.is_null():
            continue
        name = repr(node.name)[2:-1]
        props = "; ".join(show_value(code, value) for code, value in node.properties)
        print("  " * depth + name + (": " + props if props else ""))
        print_tree(node.children, depth + 1)


def main():
    arguments = sys.argv[1:]
    bind_pose = bool(arguments) and arguments[0] == "--bind-pose"
    if bind_pose:
        arguments = arguments[1:]
    if not arguments:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    status = 0
    for path in arguments:
        with open(path, "rb") as f:
            data = f.read()
        try:
            top = read_file(data)
            faults = check_bind_pose(top) if bind_pose else []
            if faults:
                raise FormatError("the bind pose disagrees with the nodes:\n" + "\n".join(faults))
        except FormatError as error:
            print(f"fbx_records: {path}: {error}", flush=True)
            status = 1
            continue
        print_tree(top)
        print(f"ok: {path}: {len(top)} top-level records, {len(data)} bytes", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
