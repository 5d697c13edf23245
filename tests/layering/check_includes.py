#!/usr/bin/env python3
"""Checks that includes point downward: a source of one component includes
only headers of its own component or of components on a lower level, the
cache modules of the game side do not include the catalogue (wolf.hpp), and
the decoders include the catalogue's records (asset_records.hpp), never its
manager (wolf.hpp).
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
    # ravlin-app, one folder per target: the toolkit and the application
    # core know nothing of each other; the viewport widget sits on both, the
    # views on the widget, the runtime glue on top.
    "libs/ravlin-app/ui": 5,
    "libs/ravlin-app/core": 5,
    "libs/ravlin-app/widgets": 6,
    "libs/ravlin-app/views": 7,
    "libs/ravlin-app/runtime": 8,
    "src": 10,
}
# A library not in the table sits above the named libraries, below src/.
UNLISTED_LIBRARY_LEVEL = 9

# Libraries made of one folder per target, each a component of its own.
SPLIT_LIBRARIES = ("libs/ravlin-app",)

# Include prefix -> component folder (the longest matching prefix wins).
PREFIXES = {
    "ravlin/app/ui/": "libs/ravlin-app/ui",
    "ravlin/app/widgets/": "libs/ravlin-app/widgets",
    "ravlin/app/views/": "libs/ravlin-app/views",
    "ravlin/app/runtime/": "libs/ravlin-app/runtime",
    "ravlin/app/": "libs/ravlin-app/core",
    "platform/": "platform",
    "oodle2/": "oodle2",
    "native/": "native",
    "kestrune/": "src",
}

# Modules of src/ that the catalogue (wolf.hpp) uses, so that must not include it.
CACHE_MODULES = ("texdb_cache", "vmtr_cache", "texdb_map", "vmtr_page_map")


def is_decoder_module(stem):
    """The asset decoders of src/: one <kind>_asset module per kind and the model readers."""
    return stem.endswith("_asset") or stem.startswith("model_")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def level_of(component):
    if component in LEVELS:
        return LEVELS[component]
    return UNLISTED_LIBRARY_LEVEL


def component_of_include(header):
    matching = [prefix for prefix in PREFIXES if header.startswith(prefix)]
    if matching:
        return PREFIXES[max(matching, key=len)]
    match = re.match(r"ravlin/([a-z0-9_]+)/", header)
    if match:
        return "libs/ravlin-" + match.group(1)
    return None  # a private header of the same component


def components(root):
    found = ["platform", "oodle2", "native", "src"]
    for library in sorted(p for p in (root / "libs").iterdir() if p.is_dir()):
        name = "libs/" + library.name
        if name in SPLIT_LIBRARIES:
            found += sorted(name + "/" + p.name for p in library.iterdir() if p.is_dir())
        else:
            found.append(name)
    return [c for c in found if (root / c).is_dir()]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for component in components(root):
        if component.startswith(SPLIT_LIBRARIES) and component not in LEVELS:
            problems.append(f"{component}: a target folder without a level in LEVELS")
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
                if (component == "src" and is_decoder_module(path.stem) and header == "kestrune/wolf.hpp"):
                    problems.append(f"{where}: a decoder includes {header} (the records are in asset_records.hpp)")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
