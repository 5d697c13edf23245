#!/usr/bin/env python3
"""Structural checker for Maya ASCII scenes and MEL bind scripts.

Written from the Maya ASCII and MEL syntax alone. Usage:

    ma_check.py SCENE.ma [--script FILE.mel] [--expect EXPECT.json]

Checks the scene: statements end in ";" with balanced quotes; createNode
names are unique; every -p parent and every node named by connectAttr or
select exists (or is one of Maya's default nodes below); "setAttr -s N"
agrees with the item count of the indexed setAttr that follows; per mesh
the sizes of .vt, .ed, .n, .uvst[k].uvsp, .clst[j].clsp and .fc and their
index ranges. Checks the script: balanced braces and quotes, every called
procedure defined, every selected name a joint or a mesh transform of the
scene, and each weight matrix V x B for its mesh and influences.

--expect names a JSON file {"NODE": {"ATTRIBUTE": ["hex f32 bits", ...]}};
every listed value must read back bit for bit from the scene (and from the
script for the pseudo-attribute "matrix" of a mesh transform).

Prints "OK" and exits 0, or prints every problem and exits 1.
"""

import json
import re
import struct
import sys

# Nodes every Maya scene has; the file names them with a leading ":".
MAYA_DEFAULT_NODES = {
    "time1", "renderPartition", "renderGlobalsList1", "defaultShaderList1",
    "postProcessList1", "lightList1", "initialShadingGroup", "initialParticleSE",
    "hardwareRenderGlobals", "defaultHardwareRenderGlobals", "ikSystem",
    "defaultLightSet", "defaultRenderUtilityList1", "defaultTextureList1",
}

# MEL commands and functions a script may call without defining them.
MEL_BUILTINS = {
    "findRelatedSkinCluster", "setAttr", "size", "catch", "catchQuiet", "print",
    "rename", "ls", "tokenize", "select", "newSkinCluster", "for", "if", "while",
}

problems = []


def problem(text):
    problems.append(text)


def split_statements(text, what):
    """Statements of a file, each without its ";". Comment lines are skipped."""
    statements = []
    current = []
    in_quote = False
    escaped = False
    line_start = True
    i = 0
    while i < len(text):
        ch = text[i]
        if line_start and not in_quote and not "".join(current).strip():
            j = i
            while j < len(text) and text[j] in " \t":
                j += 1
            if text.startswith("//", j):
                end = text.find("\n", i)
                i = len(text) if end < 0 else end + 1
                continue
        line_start = ch == "\n"
        if in_quote:
            current.append(ch)
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_quote = False
            elif ch == "\n":
                problem(f"{what}: line feed inside a string")
        elif ch == '"':
            in_quote = True
            current.append(ch)
        elif ch == ";":
            statements.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
        i += 1
    if in_quote:
        problem(f"{what}: unbalanced quotes")
    if "".join(current).strip():
        problem(f"{what}: text after the last statement: {''.join(current).strip()[:60]!r}")
    return statements


def tokens(statement):
    """Words of a statement; quoted texts keep their quotes."""
    return re.findall(r'"(?:[^"\\]|\\.)*"|\S+', statement)


def unquote(token):
    if len(token) >= 2 and token[0] == '"' and token[-1] == '"':
        return token[1:-1]
    return None


def option(words, name):
    for i, word in enumerate(words[:-1]):
        if word == name:
            return words[i + 1]
    return None


def range_count(text):
    """Item count of an index range "a" or "a:b"."""
    if ":" in text:
        first, last = text.split(":")
        return int(last) - int(first) + 1
    int(text)
    return 1


def same_bits(text, expected_hex):
    """True when the decimal text reads back as the f32 with these bits (big-endian hex)."""
    bits = int(expected_hex, 16)
    if (bits & 0x7F800000) == 0x7F800000 and (bits & 0x7FFFFF):
        return text == "NaN"
    if text in ("inf", "-inf"):
        return struct.pack(">f", float(text)).hex() == expected_hex
    if not re.fullmatch(r"-?\d+(\.\d+)?", text):
        return False
    try:
        return struct.pack(">f", float(text)).hex() == expected_hex
    except OverflowError:
        return False


class Node:
    def __init__(self, kind, name, parent):
        self.kind = kind
        self.name = name
        self.parent = parent
        self.attributes = {}  # attribute (range stripped) -> (count from range, value words)
        self.sizes = []  # (attribute, N) of "setAttr -s N" in order


ATTR_RANGE = re.compile(r"^(.*)\[(\d+(?::\d+)?)\]$")


def check_scene(path):
    text = open(path, encoding="utf-8").read()
    nodes = {}
    order = []
    current = None
    for statement in split_statements(text, path):
        words = tokens(statement)
        if not words:
            problem("empty statement")
            continue
        command = words[0]
        if command == "createNode":
            kind = words[1]
            name = unquote(option(words, "-n") or "")
            parent = option(words, "-p")
            if name is None or not name:
                problem(f"createNode without a quoted name: {statement[:80]}")
                continue
            if name in nodes:
                problem(f"node created twice: {name}")
            if parent is not None:
                parent = unquote(parent)
                if parent not in nodes:
                    problem(f"parent of {name} does not exist: {parent}")
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                problem(f"not a Maya node name: {name!r}")
            current = Node(kind, name, parent)
            nodes[name] = current
            order.append(current)
        elif command == "select":
            if words[1:2] == ["-ne"]:
                target = words[2]
                if not target.startswith(":") or target[1:] not in MAYA_DEFAULT_NODES:
                    problem(f"select of an unknown default node: {target}")
                current = None
            else:
                problem(f"unexpected select in the scene: {statement[:80]}")
        elif command == "connectAttr":
            for plug in words[1:3]:
                name = unquote(plug)
                if name is None:
                    problem(f"connectAttr plug not quoted: {plug}")
                    continue
                node = name.split(".")[0]
                if node.startswith(":"):
                    if node[1:] not in MAYA_DEFAULT_NODES:
                        problem(f"connectAttr to an unknown default node: {node}")
                elif node not in nodes:
                    problem(f"connectAttr names a missing node: {node}")
        elif command == "setAttr":
            if current is None:
                continue
            rest = words[1:]
            size = None
            if rest[:1] == ["-s"]:
                size = int(rest[1])
                rest = rest[2:]
            if rest[:2] == ["-k", "off"]:
                rest = rest[2:]
            attribute = unquote(rest[0])
            if attribute is None:
                problem(f"setAttr attribute not quoted: {statement[:80]}")
                continue
            values = rest[1:]
            if values[:1] == ["-type"]:
                values = values[2:]
            match = ATTR_RANGE.match(attribute)
            if match:
                count = range_count(match.group(2))
                if size is not None and size != count:
                    problem(f"{current.name}{attribute}: -s {size} but the range holds {count}")
                current.attributes[match.group(1)] = (count, values)
            elif size is not None:
                current.sizes.append((attribute, size))
            else:
                current.attributes[attribute] = (None, values)
        elif command in ("requires", "currentUnit", "fileInfo", "addAttr"):
            pass
        else:
            problem(f"unknown statement: {statement[:80]}")

    # "setAttr -s N" on a plain attribute against the indexed setAttr that follows.
    for node in order:
        for attribute, size in node.sizes:
            if node.kind == "lightLinker" or node.name in MAYA_DEFAULT_NODES:
                continue  # lists of Maya's own nodes
            entry = node.attributes.get(attribute)
            if entry is not None and entry[0] is not None:
                if entry[0] != size:
                    problem(f"{node.name}{attribute}: -s {size} but the next range holds {entry[0]}")
                continue
            prefix = re.escape(attribute) + r"\[(\d+)\]"
            indices = {m.group(1) for key in node.attributes for m in [re.match(prefix, key)] if m}
            if indices and len(indices) != size:
                problem(f"{node.name}{attribute}: -s {size} but {len(indices)} entries follow")

    # Mesh geometry.
    for node in order:
        if node.kind != "mesh":
            continue
        a = node.attributes
        if ".vt" not in a:
            if any(key in a for key in (".ed", ".n", ".fc")):
                problem(f"{node.name}: geometry without vertices")
            continue
        v_count, vt = a[".vt"]
        size_of = dict(node.sizes)
        if size_of.get(".vt") != v_count:
            problem(f"{node.name}.vt: -s {size_of.get('.vt')} against range of {v_count}")
        if len(vt) != 3 * v_count:
            problem(f"{node.name}.vt: {len(vt)} numbers for {v_count} vertices")
        if ".fc" not in a:
            problem(f"{node.name}: no faces")
            continue
        f_count, fc = a[".fc"]
        e_count, ed = a.get(".ed", (None, []))
        if size_of.get(".ed") != e_count or e_count != 3 * f_count:
            problem(f"{node.name}.ed: sizes {size_of.get('.ed')} / {e_count} for {f_count} faces")
        if len(ed) != 9 * f_count or any(int(x) < 0 or int(x) >= v_count for x in ed):
            problem(f"{node.name}.ed: not 9F integers below V")
        n_count, normals = a.get(".n", (None, []))
        if size_of.get(".n") != n_count or n_count != 3 * f_count or len(normals) != 9 * f_count:
            problem(f"{node.name}.n: not 9F numbers")
        uv_sets = sorted(int(m.group(1)) for key in a for m in [re.fullmatch(r"\.uvst\[(\d+)\]\.uvsp", key)] if m)
        for k in uv_sets:
            count, values = a[f".uvst[{k}].uvsp"]
            if count != v_count or len(values) != 2 * v_count:
                problem(f"{node.name}.uvst[{k}].uvsp: {len(values)} numbers for {v_count} vertices")
        if size_of.get(".uvst", 0) != len(uv_sets):
            problem(f"{node.name}.uvst: -s {size_of.get('.uvst')} but {len(uv_sets)} uv sets")
        colour_sets = sorted(int(m.group(1)) for key in a for m in [re.fullmatch(r"\.clst\[(\d+)\]\.clsp", key)] if m)
        for j in colour_sets:
            count, values = a[f".clst[{j}].clsp"]
            if size_of.get(f".clst[{j}].clsp") != count or count != 3 * f_count or len(values) != 12 * f_count:
                problem(f"{node.name}.clst[{j}].clsp: not 12F numbers")
        # polyFaces: f 3 e e e, then mu k 3 u u u per uv set, mc j 3 e e e per colour set.
        words = list(fc)
        faces = 0
        i = 0
        while i < len(words):
            tag = words[i]
            if tag == "f":
                if words[i + 1] != "3":
                    problem(f"{node.name}.fc: a face of {words[i + 1]} edges")
                for x in words[i + 2:i + 5]:
                    if not 0 <= int(x) < 3 * f_count:
                        problem(f"{node.name}.fc: edge {x} out of range")
                faces += 1
                i += 5
            elif tag in ("mu", "mc"):
                layer = int(words[i + 1])
                if words[i + 2] != "3":
                    problem(f"{node.name}.fc: {tag} of {words[i + 2]} items")
                limit = v_count if tag == "mu" else 3 * f_count
                if tag == "mu" and layer not in uv_sets:
                    problem(f"{node.name}.fc: mu names uv set {layer}")
                if tag == "mc" and layer not in colour_sets:
                    problem(f"{node.name}.fc: mc names colour set {layer}")
                for x in words[i + 3:i + 6]:
                    if not 0 <= int(x) < limit:
                        problem(f"{node.name}.fc: {tag} index {x} out of range")
                i += 6
            else:
                problem(f"{node.name}.fc: unexpected item {tag}")
                break
        if faces != f_count:
            problem(f"{node.name}.fc: {faces} faces for a range of {f_count}")
    return nodes


def check_script(path, nodes):
    text = open(path, encoding="utf-8").read()
    depth = 0
    in_quote = False
    escaped = False
    for ch in text:
        if in_quote:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_quote = False
        elif ch == '"':
            in_quote = True
        elif ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
            if depth < 0:
                problem(f"{path}: unbalanced braces")
                depth = 0
    if depth != 0 or in_quote:
        problem(f"{path}: unbalanced braces or quotes")

    defined = set(re.findall(r"global proc (\w+)\(\)", text))
    code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text)
    for name in re.findall(r"(?<![\w$])([A-Za-z_]\w*)\s*\(", code):
        if name not in defined and name not in MEL_BUILTINS and not code.count(f"proc {name}("):
            problem(f"{path}: {name} is called but not defined")

    joints = {name for name, node in nodes.items() if node.kind == "joint"}
    mesh_transforms = {node.parent for node in nodes.values() if node.kind == "mesh"}
    matrices = {}
    for proc in re.finditer(r"global proc (\w+)\(\)\s*\{(.*?)\n\}", text, re.S):
        body = proc.group(2)
        selected = re.findall(r"^\tselect -r (\S+);$", body, re.M)
        added = re.findall(r"^\tselect -add (\S+);$", body, re.M)
        for name in selected:
            if name not in mesh_transforms:
                problem(f"{path}: select -r of {name}, not a mesh transform")
        for name in added:
            if name not in joints:
                problem(f"{path}: select -add of {name}, not a joint")
        if len(set(added)) != len(added):
            problem(f"{path}: a joint selected twice in {proc.group(1)}")
        matrix = re.search(r"^\tmatrix \$WM\[(\d+)\]\[(\d+)\] = <<(.*)>>;$", body, re.M)
        if not matrix:
            continue
        v_count, b_count = int(matrix.group(1)), int(matrix.group(2))
        rows = matrix.group(3).split(";")
        mesh = selected[0] if selected else None
        shapes = [n for n in nodes.values() if n.kind == "mesh" and n.parent == mesh]
        if shapes and ".vt" in shapes[0].attributes and shapes[0].attributes[".vt"][0] != v_count:
            problem(f"{path}: matrix of {v_count} rows for a mesh of {shapes[0].attributes['.vt'][0]} vertices")
        if b_count != len(added):
            problem(f"{path}: matrix of {b_count} columns for {len(added)} influences")
        if len(rows) != v_count or any(len(row.split(",")) != b_count for row in rows):
            problem(f"{path}: the matrix is not {v_count} x {b_count}")
        loop = re.search(r"^\tfor \(\$i = 0; \$i < (\d+); \$i\+\+\) \{ setAttr\(\$clu \+ \"\.weightList\[\" \+ \$i \+ "
                         r"\"\]\.weights\[([\d:]+)\]\"\)((?: \$WM\[\$i\]\[\d+\])+); \}$", body, re.M)
        if not loop or int(loop.group(1)) != v_count or range_count(loop.group(2)) != b_count \
                or len(loop.group(3).split()) != b_count:
            problem(f"{path}: the weight loop does not match the {v_count} x {b_count} matrix")
        matrices[mesh] = [value for row in rows for value in row.split(",")]
    return matrices


def check_values(expect, nodes, matrices):
    for node_name, attributes in expect.items():
        for attribute, expected in attributes.items():
            if attribute == "matrix":
                values = matrices.get(node_name)
            else:
                node = nodes.get(node_name)
                entry = node.attributes.get(attribute) if node else None
                values = entry[1] if entry else None
            if values is None:
                problem(f"{node_name}{attribute}: missing")
                continue
            if len(values) != len(expected):
                problem(f"{node_name}{attribute}: {len(values)} values, {len(expected)} expected")
                continue
            for i, (text, bits) in enumerate(zip(values, expected)):
                if not same_bits(text, bits):
                    problem(f"{node_name}{attribute}[{i}]: {text} does not read back as {bits}")


def main(argv):
    args = argv[1:]
    if not args:
        print(__doc__)
        return 2
    scene = args[0]
    script = expect = None
    i = 1
    while i < len(args):
        if args[i] == "--script":
            script = args[i + 1]
        elif args[i] == "--expect":
            expect = args[i + 1]
        else:
            print(f"unknown argument {args[i]}")
            return 2
        i += 2
    nodes = check_scene(scene)
    matrices = check_script(script, nodes) if script else {}
    if expect:
        check_values(json.load(open(expect)), nodes, matrices)
    if problems:
        for text in problems:
            print(text)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
