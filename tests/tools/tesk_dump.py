#!/usr/bin/python3
"""Reads a tesk file, checks its structure and prints its node tree.

Written from the tesk file layout alone (not from our writer):

  header   "tesk", u32 version 1, u32 root count 1, u32 reserved 0
  node     u32 identifier (four ASCII letters), u32 size of the node with its
           properties and descendants, u64 hash, u32 property count,
           u32 child count, the properties, the child nodes
  property u16 type code, u16 name length, u32 element count, the name,
           the values (texts: each followed by one 0x00 byte)

Every number is little-endian. The n-th node in file order (the root is 0)
must carry the hash start + n, start being "KVELMORA" read as a
little-endian u64.

Output, one line per node and per property, indented by depth:

  #<n> <id> size=<bytes> props=<count> children=<count>
    <id>.<name> <type>[<count>] <values>

Integers print unsigned; a 64-bit value that is the hash of a node of the
file prints as #<n>. Floats print as Python's shortest repr, vectors as
(x, y, ...), texts JSON-quoted.

Exit code 0 when the file is well formed, 1 with "error: ..." otherwise.
"""

import json
import struct
import sys

HASH_START = struct.unpack("<Q", b"KVELMORA")[0]

# code -> (name, element size; 0 for texts)
TYPES = {
    0x0062: ("b", 1),
    0x0068: ("h", 2),
    0x0069: ("i", 4),
    0x006C: ("l", 8),
    0x0066: ("f", 4),
    0x0064: ("d", 8),
    0x0073: ("s", 0),
    0x7632: ("v2", 8),
    0x7633: ("v3", 12),
    0x7634: ("v4", 16),
}


class FormatError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.nodes = 0

    def unpack(self, fmt, offset, limit):
        size = struct.calcsize(fmt)
        if offset + size > limit:
            raise FormatError(f"field at {offset} runs past {limit}")
        return struct.unpack_from(fmt, self.data, offset)

    def node(self, offset, limit):
        ident_bytes = self.data[offset:offset + 4]
        size, node_hash, prop_count, child_count = self.unpack("<IQII", offset + 4, limit)
        if len(ident_bytes) != 4 or not all(
                (0x41 <= c <= 0x5A) or (0x61 <= c <= 0x7A) for c in ident_bytes):
            raise FormatError(f"node at {offset}: identifier {ident_bytes!r} is not four ASCII letters")
        ident = ident_bytes.decode("ascii")
        end = offset + size
        if size < 24 or end > limit:
            raise FormatError(f"node {ident} at {offset}: size {size} does not fit in {limit - offset} bytes")
        number = self.nodes
        self.nodes += 1
        if node_hash != (HASH_START + number) & 0xFFFFFFFFFFFFFFFF:
            raise FormatError(f"node {ident} #{number}: hash {node_hash:#x} is not start + {number}")
        pos = offset + 24
        props = []
        for _ in range(prop_count):
            prop, pos = self.prop(pos, end, ident)
            props.append(prop)
        children = []
        for _ in range(child_count):
            child, pos = self.node(pos, end)
            children.append(child)
        if pos != end:
            raise FormatError(f"node {ident} #{number}: size says {size} bytes, contents span {pos - offset}")
        return {"id": ident, "number": number, "size": size, "props": props, "children": children}, end

    def prop(self, offset, limit, ident):
        code, name_length, count = self.unpack("<HHI", offset, limit)
        if code not in TYPES:
            raise FormatError(f"node {ident}: property at {offset} has unknown type code {code:#06x}")
        type_name, element_size = TYPES[code]
        pos = offset + 8
        if pos + name_length > limit:
            raise FormatError(f"node {ident}: property name at {pos} runs past the node")
        name = self.data[pos:pos + name_length].decode("ascii", errors="replace")
        pos += name_length
        if element_size == 0:
            values = []
            for _ in range(count):
                terminator = self.data.find(b"\0", pos, limit)
                if terminator < 0:
                    raise FormatError(f"{ident}.{name}: text at {pos} has no NUL inside the node")
                values.append(self.data[pos:terminator].decode("utf-8", errors="surrogateescape"))
                pos = terminator + 1
        else:
            length = count * element_size
            if pos + length > limit:
                raise FormatError(f"{ident}.{name}: {count} x {element_size} value bytes run past the node")
            values = self.data[pos:pos + length]
            pos += length
        return {"type": type_name, "name": name, "count": count, "values": values}, pos


def format_values(prop, node_count):
    kind = prop["type"]
    raw = prop["values"]
    count = prop["count"]
    if kind == "s":
        return [json.dumps(text) for text in raw]
    if kind in ("b", "h", "i"):
        fmt = {"b": "B", "h": "H", "i": "I"}[kind]
        return [str(v) for v in struct.unpack(f"<{count}{fmt}", raw)]
    if kind == "l":
        out = []
        for v in struct.unpack(f"<{count}Q", raw):
            n = v - HASH_START
            out.append(f"#{n}" if 0 <= n < node_count else str(v))
        return out
    if kind == "f":
        return [repr(v) for v in struct.unpack(f"<{count}f", raw)]
    if kind == "d":
        return [repr(v) for v in struct.unpack(f"<{count}d", raw)]
    width = int(kind[1])
    floats = struct.unpack(f"<{count * width}f", raw)
    return ["(" + ", ".join(repr(v) for v in floats[i:i + width]) + ")" for i in range(0, len(floats), width)]


def print_node(node, depth, node_count, out):
    indent = "  " * depth
    out.append(f"{indent}#{node['number']} {node['id']} size={node['size']} "
               f"props={len(node['props'])} children={len(node['children'])}")
    for prop in node["props"]:
        values = format_values(prop, node_count)
        text = f"{indent}  {node['id']}.{prop['name']} {prop['type']}[{prop['count']}]"
        if values:
            text += " " + " ".join(values)
        out.append(text)
    for child in node["children"]:
        print_node(child, depth + 1, node_count, out)


def dump(data):
    if len(data) < 16:
        raise FormatError(f"file of {len(data)} bytes is shorter than the header")
    if data[0:4] != b"tesk":
        raise FormatError(f"magic {data[0:4]!r} is not b'tesk'")
    version, roots, reserved = struct.unpack_from("<III", data, 4)
    if version != 1:
        raise FormatError(f"version {version} is not 1")
    if roots != 1:
        raise FormatError(f"root count {roots} is not 1")
    if reserved != 0:
        raise FormatError(f"reserved field {reserved} is not 0")
    reader = Reader(data)
    root, end = reader.node(16, len(data))
    if end != len(data):
        raise FormatError(f"{len(data) - end} bytes after the root node")
    if root["id"] != "root":
        raise FormatError(f"the first node is {root['id']}, not root")
    out = []
    print_node(root, 0, reader.nodes, out)
    return out


def main():
    if len(sys.argv) != 2:
        print("usage: tesk_dump.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        lines = dump(data)
    except FormatError as error:
        print(f"error: {error}")
        return 1
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
