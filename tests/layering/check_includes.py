#!/usr/bin/env python3
"""Checks that includes point downward: a source of one component includes
only headers of its own component or of components on a lower level, and the
cache modules of the game side do not include the catalogue (wolf.hpp).
Prints every offending include and exits 1 when there is one."""

import pathlib
import re
import sys

# Component folder -> level; a component may include only its own level's
# headers from itself and headers of lower levels.
LEVELS = {
    "platform": 0,
    "libs/ravlin-utils": 1,
    "oodle2": 1,
    "libs/ravlin-threads": 2,
    "libs/ravlin-tesk": 2,
    "libs/ravlin-fbx": 2,
    "libs/ravlin-gpu": 2,
    "native": 2,
    "libs/ravlin-model": 3,
    "libs/ravlin-audio": 3,
    "libs/ravlin-texture": 3,
    "libs/ravlin-animation": 4,
    "libs/ravlin-viewport": 4,
    "libs/ravlin-app": 5,
    "src": 9,
}
# A library not in the table sits above the named libraries, below src/.
UNLISTED_LIBRARY_LEVEL = 6

# Include prefix -> component folder.
PREFIXES = {
    "platform/": "platform",
    "oodle2/": "oodle2",
    "native/": "native",
    "kestrune/": "src",
}

# Modules of src/ that the catalogue (wolf.hpp) uses, so that must not include it.
CACHE_MODULES = ("texdb_cache", "vmtr_cache", "texdb_map", "vmtr_page_map")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def level_of(component):
    if component in LEVELS:
        return LEVELS[component]
    return UNLISTED_LIBRARY_LEVEL


def component_of_include(header):
    match = re.match(r"ravlin/([a-z0-9_]+)/", header)
    if match:
        return "libs/ravlin-" + match.group(1)
    for prefix, component in PREFIXES.items():
        if header.startswith(prefix):
            return component
    return None  # a private header of the same component


def components(root):
    found = ["platform", "oodle2", "native", "src"]
    found += sorted("libs/" + p.name for p in (root / "libs").iterdir() if p.is_dir())
    return [c for c in found if (root / c).is_dir()]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for component in components(root):
        for path in sorted((root / component).rglob("*")):
            if path.suffix not in (".hpp", ".cpp", ".h", ".c") or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for header in INCLUDE.findall(text):
                target = component_of_include(header)
                where = path.relative_to(root)
                if target is not None and target != component and level_of(target) >= level_of(component):
                    problems.append(f"{where}: includes {header} ({target} is not below {component})")
                if (component == "src" and path.stem in CACHE_MODULES and header == "kestrune/wolf.hpp"):
                    problems.append(f"{where}: a cache module includes {header}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
