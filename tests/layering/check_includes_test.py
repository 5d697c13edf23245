#!/usr/bin/env python3
"""Runs check_includes.py on a small planted tree: a clean tree passes, and
each planted include (one at a time) is reported, or passes where it is
allowed."""

import pathlib
import tempfile
import unittest

from planted_tree import plant, run_check

CHECK = pathlib.Path(__file__).resolve().parent / "check_includes.py"

# A clean tree: a low library, the platform layer and the program, each
# including downward only.
CLEAN_TREE = {
    "platform/include/platform/files.hpp": "#pragma once\n",
    "platform/src/files.cpp": '#include "platform/files.hpp"\n#include <vector>\n',
    "libs/ravlin-utils/include/ravlin/utils/result.hpp": '#pragma once\n#include "platform/files.hpp"\n',
    "libs/ravlin-utils/src/result.cpp": '#include <ravlin/utils/result.hpp>\n#include "detail.hpp"\n',
    "libs/ravlin-utils/src/detail.hpp": "#pragma once\n",
    "src/include/kestrune/wolf.hpp": "#pragma once\n",
    "src/include/kestrune/asset_records.hpp": '#pragma once\n#include "ravlin/utils/result.hpp"\n',
    "src/wolf.cpp": '#include "kestrune/wolf.hpp"\n#include <fmt/format.h>\n',
    "libs/ravlin-app/core/include/ravlin/app/export_worklist.hpp": "#pragma once\n",
    "libs/ravlin-app/ui/src/runtime.cpp": "#include <SDL.h>\n#include <imgui.h>\n",
}

# (name, file, its text, a part of the expected report or None when it passes)
CASES = [
    ("quoted include of a higher component", "platform/src/up.cpp",
     '#include "ravlin/utils/result.hpp"\n', "platform/src/up.cpp: includes \"ravlin/utils/result.hpp\""),
    ("angle-bracket include of a higher component", "platform/src/up.cpp",
     "#include <kestrune/asset_records.hpp>\n", "platform/src/up.cpp: includes <kestrune/asset_records.hpp>"),
    ("angle-bracket include with spaces", "libs/ravlin-utils/src/up.cpp",
     "  #  include   <kestrune/wolf.hpp>\n", "libs/ravlin-utils/src/up.cpp: includes <kestrune/wolf.hpp>"),
    ("quoted include of an unknown prefix", "libs/ravlin-utils/src/odd.cpp",
     '#include "testkit/fixtures.hpp"\n', "a header of no known component"),
    ("quoted include of a missing private header", "src/wolf_extra.cpp",
     '#include "no_such_file.hpp"\n', "a header of no known component"),
    ("angle-bracket include of a missing project header", "src/wolf_extra.cpp",
     "#include <ravlin/utils/gone.hpp>\n", "a header of no known component"),
    ("quoted relative path into a higher component", "platform/src/sneaky.cpp",
     '#include "../../src/include/kestrune/wolf.hpp"\n', "(src is not below platform)"),
    ("decoder including the manager in angle brackets", "src/image_asset.cpp",
     "#include <kestrune/wolf.hpp>\n", "a decoder includes <kestrune/wolf.hpp>"),
    ("system and third-party headers", "src/wolf_extra.cpp",
     "#include <vector>\n#include <SDL2/SDL.h>\n#include <tbb/task_group.h>\n", None),
    ("downward include in angle brackets", "src/wolf_extra.cpp",
     "#include <platform/files.hpp>\n#include <ravlin/utils/result.hpp>\n", None),
    ("catalogue function including the manager", "src/asset_list.cpp",
     '#include "kestrune/wolf.hpp"\n', 'src/asset_list.cpp: includes "kestrune/wolf.hpp" (the catalogue functions'),
    ("program entry including the manager", "src/main.cpp", "#include <kestrune/wolf.hpp>\n", None),
    ("records including the application core", "src/include/kestrune/asset_records.hpp",
     "#pragma once\n#include <ravlin/app/export_worklist.hpp>\n",
     "the records include the application core's <ravlin/app/export_worklist.hpp>"),
    ("application core including SDL", "libs/ravlin-app/core/src/dialog.cpp",
     '#include <SDL_syswm.h>\n#include "ravlin/app/export_worklist.hpp"\n',
     "libs/ravlin-app/core/src/dialog.cpp: includes <SDL_syswm.h> (libs/ravlin-app/core knows no windowing library)"),
    ("application core including SDL by its folder", "libs/ravlin-app/core/src/dialog.cpp",
     "#include <SDL2/SDL.h>\n", "includes <SDL2/SDL.h> (libs/ravlin-app/core knows"),
]


class PlantedTree(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, CLEAN_TREE)
            self.assertEqual(run_check(CHECK, root), (0, ""))

    def test_planted_includes(self):
        for name, file, text, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, CLEAN_TREE)
                plant(root, {file: text})
                code, report = run_check(CHECK, root)
                if expected is None:
                    self.assertEqual((code, report), (0, ""))
                else:
                    self.assertEqual(code, 1, report)
                    self.assertIn(expected, report)


if __name__ == "__main__":
    unittest.main()
