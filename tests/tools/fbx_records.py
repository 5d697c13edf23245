#!/usr/bin/env python3
"""Reads a binary FBX 7400 file record by record, checks its framing and
prints the record tree.

Usage: fbx_records.py FILE...

Checked: the 27-byte header; every record's end offset against the actual
end of its record; the property-list length; known type codes; arrays
uncompressed (encoding 0) with byte length = count x element width; null
records only as the last child of a record with children, or as the only
child of a named record without properties; the closing null record of the
top level, then the 166-byte footer and nothing after it.

For each file: its tree and "ok: FILE: N top-level records, B bytes", or
"fbx_records: FILE: the first fault". Exit status 0 when every file passes,
1 otherwise.
"""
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
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    status = 0
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        try:
            top = read_file(data)
        except FormatError as error:
            print(f"fbx_records: {path}: {error}", flush=True)
            status = 1
            continue
        print_tree(top)
        print(f"ok: {path}: {len(top)} top-level records, {len(data)} bytes", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
