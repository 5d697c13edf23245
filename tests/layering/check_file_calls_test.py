#!/usr/bin/env python3
"""Runs check_file_calls.py on a small planted tree: what touches no file
passes, and each planted file call outside platform/ is reported."""

import pathlib
import tempfile
import unittest

from planted_tree import plant, run_check

CHECK = pathlib.Path(__file__).resolve().parent / "check_file_calls.py"

# Paths and their arithmetic, std::remove of <algorithm>, comments, and the
# platform layer's own calls.
CLEAN_TREE = {
    "libs/ravlin-utils/src/folders.cpp": (
        "namespace fs = std::filesystem;\n"
        "fs::path below(const fs::path& a) { return fs::absolute(a / \"b\").lexically_normal(); }\n"
        "void f(std::vector<int>& v) { v.erase(std::remove(v.begin(), v.end(), 0), v.end()); }\n"
        "// std::filesystem::create_directories(folder) would not take a long path on Windows\n"),
    "platform/src/file_system_posix.cpp": "std::filesystem::create_directories(folder, error);\n",
    "platform/src/file_system_win.cpp": "::CreateDirectoryW(name, nullptr);\n",
}

# (file, a line of it, the expected report)
CASES = [
    ("src/vmtr_cache.cpp", "std::filesystem::directory_iterator it(folder, error);",
     "src/vmtr_cache.cpp:1: std::filesystem::directory_iterator (use platform/)"),
    ("libs/ravlin-app/core/src/export_files.cpp", "fs::create_directories(folder, error);",
     "std::filesystem::create_directories"),
    ("libs/ravlin-utils/src/buffered_writer.cpp", "std::FILE* file = ::_wfopen(path.c_str(), L\"wb\");", ": _wfopen"),
    ("native/src/jxr_glue.cpp", "std::FILE* file = std::fopen(name, \"rb\");", ": fopen"),
    ("src/game_loading.cpp", "if (::stat(path.c_str(), &info) == 0) {}", ": ::stat"),
    ("libs/ravlin-model/src/writer.cpp", "std::ofstream out(path, std::ios::binary);", ": std::ofstream"),
    ("oodle2/core/src/dump.cpp", "HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, 0, CREATE_NEW, 0, 0);",
     ": CreateFileW"),
    ("libs/ravlin-utils/src/atomic_file.cpp", "  ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);", ": MoveFileExW"),
]


class PlantedTree(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, CLEAN_TREE)
            self.assertEqual(run_check(CHECK, root), (0, ""))

    def test_planted_file_calls(self):
        for file, line, expected in CASES:
            with self.subTest(line), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, CLEAN_TREE)
                plant(root, {file: line + "\n"})
                code, report = run_check(CHECK, root)
                self.assertEqual(code, 1, report)
                self.assertIn(expected, report)


if __name__ == "__main__":
    unittest.main()
