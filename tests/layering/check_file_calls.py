#!/usr/bin/env python3
"""Checks that the program's code reaches files only through the platform
layer: outside platform/, no source of the program (libs/, src/, native/,
oodle2/) calls a file operation of std::filesystem, the C library's or
POSIX's file functions, the file streams of the C++ library or the Win32
file calls. Windows refuses a plain path of MAX_PATH characters or more in
its file calls, and the platform layer hands every path over in the form it
takes at any length (platform/windows_path.hpp). std::filesystem::path
itself, its arithmetic and what touches no file (absolute, current_path,
temp_directory_path) are fine.
Prints each call found (file:line: what) and exits 1 when there is one."""

import pathlib
import re
import sys

PROGRAM_FOLDERS = ("libs", "src", "native", "oodle2")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".cc", ".inl"}

FILESYSTEM_OPERATIONS = (
    "canonical|weakly_canonical|copy|copy_file|copy_symlink|create_directory|create_directories|"
    "create_directory_symlink|create_hard_link|create_symlink|equivalent|exists|file_size|hard_link_count|"
    "is_block_file|is_character_file|is_directory|is_empty|is_fifo|is_other|is_regular_file|is_socket|is_symlink|"
    "last_write_time|permissions|read_symlink|remove|remove_all|rename|resize_file|space|status|symlink_status|"
    "directory_iterator|recursive_directory_iterator|directory_entry")
CALLS = [
    (re.compile(r"\b(?:std::filesystem|fs)::(" + FILESYSTEM_OPERATIONS + r")\b"), "std::filesystem::{}"),
    (re.compile(r"(?<![\w:])(?:std::|::)?(fopen|freopen|_wfopen|_wfreopen|_wopen|_wsopen|_wsopen_s|_wstat\w*|"
                r"_wmkdir|_wrmdir|_wremove|_wrename|_wunlink|opendir|fdopendir|_wopendir)\s*\("), "{}"),
    (re.compile(r"(?<![\w:])::(open|openat|creat|mkdir|mkdirat|rmdir|unlink|unlinkat|rename|renameat|remove|stat|"
                r"lstat|access|linkat|symlink|realpath)\s*\("), "::{}"),
    (re.compile(r"\bstd::(rename|tmpfile)\s*\("), "std::{}"),
    (re.compile(r"\bstd::(?:basic_)?(ofstream|ifstream|fstream|filebuf)\b"), "std::{}"),
    (re.compile(r"\b(CreateFile2|CreateFile[AW]?|CreateDirectory(?:Ex)?[AW]?|MoveFile(?:Ex|WithProgress)?[AW]?|"
                r"DeleteFile[AW]?|RemoveDirectory[AW]?|FindFirstFile(?:Ex)?[AW]?|GetFileAttributes(?:Ex)?[AW]?|"
                r"SetFileAttributes[AW]?|CopyFile(?:Ex|2)?[AW]?|ReplaceFile[AW]?|CreateHardLink[AW]?|"
                r"CreateSymbolicLink[AW]?|CreateProcess[AW]?|GetFullPathName[AW]?)\s*\("), "{}"),
]
LINE_COMMENT = re.compile(r"//.*$")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = []
    for folder in PROGRAM_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            where = path.relative_to(root)
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                code = LINE_COMMENT.sub("", line)
                for pattern, spelled in CALLS:
                    for match in pattern.finditer(code):
                        found.append(f"{where}:{number}: {spelled.format(match.group(1))} (use platform/)")
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
