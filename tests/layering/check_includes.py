#!/usr/bin/env python3
"""Checks that includes point downward: a source of one component includes
only headers of its own component or of components on a lower level, the
cache modules of the game side do not include the catalogue (wolf.hpp), the
decoders include the catalogue's records (asset_records.hpp), never its
manager (wolf.hpp), only the manager's own source and the program entry
include the manager (the catalogue functions take the Catalog of
catalog.hpp), the records include no header of the application core, and the
application core includes no windowing or drawing library.
Both quoted and angle-bracket includes are read. An include belongs to the
component whose folder holds the header it names: a quoted include is found
beside the including file first, then (as every angle-bracket include) in the
include/ folders of the components. An angle-bracket include found in none is
a system or third-party header; a quoted include found in none, or any
include that starts like a project header (PROJECT_PREFIXES) but names none,
has no known owner and is an error.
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

# Include paths that name project headers; one that names no header of the
# tree is an error even in angle brackets.
PROJECT_PREFIXES = ("ravlin/", "platform/", "oodle2/", "native/", "kestrune/")

# Modules of src/ that the catalogue (wolf.hpp) uses, so that must not include it.
CACHE_MODULES = ("texdb_cache", "vmtr_cache", "texdb_map", "vmtr_page_map")


# The modules of src/ that include the game's manager (wolf.hpp): its own
# source and the program entry.
MANAGER_MODULES = ("wolf", "main")

# Headers of src/ that include no header of the application core.
CORE_FREE_HEADERS = ("asset_records.hpp",)
APPLICATION_CORE = "libs/ravlin-app/core"

# Components that know no windowing or drawing library, and those libraries'
# headers (SDL, X11, Wayland, GTK, OpenGL, Dear ImGui).
WINDOWING_FREE = (APPLICATION_CORE,)
WINDOWING_HEADER = re.compile(r"^(?:(?:SDL2/)?SDL(?:_\w+)?\.h|X11/.*|wayland-.*|gtk/.*|GL/.*|imgui.*)$")


def is_decoder_module(stem):
    """The asset decoders of src/: one <kind>_asset module per kind and the model readers."""
    return stem.endswith("_asset") or stem.startswith("model_")

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)

SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c")


def level_of(component):
    if component in LEVELS:
        return LEVELS[component]
    return UNLISTED_LIBRARY_LEVEL


def owner_of(path, root, all_components):
    """The component whose folder holds path (the deepest one), or None."""
    relative = path.relative_to(root).as_posix() if path.is_relative_to(root) else None
    if relative is None:
        return None
    holding = [c for c in all_components if relative == c or relative.startswith(c + "/")]
    return max(holding, key=len) if holding else None


def public_headers(root, all_components):
    """Include path -> header file, for every header in an include/ folder of a component."""
    headers = {}
    for component in all_components:
        for folder in sorted((root / component).rglob("include")):
            if not folder.is_dir():
                continue
            for header in sorted(folder.rglob("*")):
                if header.is_file():
                    headers.setdefault(header.relative_to(folder).as_posix(), header)
    return headers


def resolve(header, quoted, including, headers):
    """The file an include names (quoted: beside the including file first), or None."""
    if quoted:
        beside = including.parent / header
        if beside.is_file():
            return beside.resolve()
    found = headers.get(header)
    return found.resolve() if found is not None else None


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
    all_components = components(root)
    headers = public_headers(root, all_components)
    catalogue = (root / "src/include/kestrune/wolf.hpp").resolve()
    problems = []
    for component in all_components:
        if component.startswith(SPLIT_LIBRARIES) and component not in LEVELS:
            problems.append(f"{component}: a target folder without a level in LEVELS")
        for path in sorted((root / component).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            if owner_of(path.resolve(), root, all_components) != component:
                continue  # a file of a deeper component, checked as that one's
            where = path.relative_to(root)
            text = path.read_text(encoding="utf-8", errors="replace")
            for quoted_header, angled_header in INCLUDE.findall(text):
                quoted = bool(quoted_header)
                header = quoted_header or angled_header
                spelled = f'"{header}"' if quoted else f"<{header}>"
                if component in WINDOWING_FREE and WINDOWING_HEADER.match(header):
                    problems.append(f"{where}: includes {spelled} ({component} knows no windowing library)")
                found = resolve(header, quoted, path, headers)
                if found is None:
                    if quoted or header.startswith(PROJECT_PREFIXES):
                        problems.append(f"{where}: includes {spelled}, a header of no known component")
                    continue
                target = owner_of(found, root, all_components)
                if target is None:
                    problems.append(f"{where}: includes {spelled}, a header of no known component")
                    continue
                if target != component and level_of(target) >= level_of(component):
                    problems.append(f"{where}: includes {spelled} ({target} is not below {component})")
                if component == "src" and found == catalogue and path.stem in CACHE_MODULES:
                    problems.append(f"{where}: a cache module includes {spelled}")
                if component == "src" and found == catalogue and is_decoder_module(path.stem):
                    problems.append(f"{where}: a decoder includes {spelled} (the records are in asset_records.hpp)")
                elif (component == "src" and found == catalogue and path.stem not in MANAGER_MODULES
                      and path.stem not in CACHE_MODULES):
                    problems.append(f"{where}: includes {spelled} (the catalogue functions take the Catalog)")
                if component == "src" and path.name in CORE_FREE_HEADERS and target == APPLICATION_CORE:
                    problems.append(f"{where}: the records include the application core's {spelled}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
