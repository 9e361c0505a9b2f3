#!/usr/bin/env python3
"""Every source file of the tree is named in a CMake source list, checked on every build.

The lists are explicit (no file(GLOB)), so a file added without being listed would never be
built or run, and nothing would say so. This check says so:

- every C++ source (`*.cpp`) under src/, tests/, bench/ and tools/, among them each unit test
  (`*_test.cpp`) and fuzz target (`*_fuzz.cpp`);
- every end-to-end test module (`tests/e2e/**/test_*.py`);
- every folder below the top one that has a CMakeLists.txt (added with add_subdirectory).

A file counts as listed when the CMakeLists.txt of one of the folders above it names it by its
path from that folder (bare, or after `${CMAKE_CURRENT_SOURCE_DIR}/`), or when any
CMakeLists.txt names it as `${CMAKE_SOURCE_DIR}/<path from the top>`. Variables set to one
path (`set(dir ${CMAKE_SOURCE_DIR}/tests/unit)`) are read as their value; comments are not
read. A folder also counts as listed when an ancestor's CMakeLists.txt names its last part (as
in `foreach(feature navigation windows) add_subdirectory(src/${feature})`).

Usage: check_source_lists.py <top folder>. Prints every file left out and exits 1 when there
is one.
"""
import pathlib
import re
import sys

SCANNED = ("src", "tests", "bench", "tools")
# Small trees that tests build on their own, never part of the build.
FIXTURES = ("tests/layers/portable_link",)

COMMENT = re.compile(r"#[^\n]*")
ONE_PATH_SET = re.compile(r"\bset\(\s*([A-Za-z_][A-Za-z0-9_]*)\s+([^\s()\"]+)\s*\)")
# A name stands alone: after a space, a parenthesis, a quote or the current folder's variable.
BEFORE = (r"(?:(?<=[\s(\"'])|(?<=\$\{CMAKE_CURRENT_SOURCE_DIR\}/)"
          r"|(?<=\$\{CMAKE_CURRENT_LIST_DIR\}/)|^)")
AFTER = r"(?=[\s)\"']|$)"


def cmake_text(path: pathlib.Path) -> str:
    """The CMakeLists.txt without comments, with variables set to one path replaced."""
    text = COMMENT.sub("", path.read_text(encoding="utf-8", errors="replace"))
    values = {name: value for name, value in ONE_PATH_SET.findall(text)}
    for _ in range(4):  # a value may name another variable
        for name, value in values.items():
            text = text.replace("${" + name + "}", value)
    return text


def names(text: str, word: str) -> bool:
    return re.search(BEFORE + re.escape(word) + AFTER, text, re.M) is not None


def is_fixture(relative: str) -> bool:
    return any(relative == f or relative.startswith(f + "/") for f in FIXTURES)


def wanted(top: pathlib.Path):
    """The files and folders that must be listed, as paths relative to the top (posix)."""
    files, folders = [], []
    for part in SCANNED:
        base = top / part
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            relative = path.relative_to(top).as_posix()
            if is_fixture(relative) or any(p.startswith(".") for p in path.parts[len(top.parts):]):
                continue
            if "node_modules" in path.parts or "__pycache__" in path.parts:
                continue
            if path.is_file():
                if path.suffix == ".cpp":
                    files.append(relative)
                elif (relative.startswith("tests/e2e/") and path.name.startswith("test_")
                      and path.suffix == ".py"):
                    files.append(relative)
                elif path.name == "CMakeLists.txt" and path.parent != top:
                    folders.append(path.parent.relative_to(top).as_posix())
    return files, folders


def check(top: pathlib.Path):
    texts = {}

    def text_of(folder: pathlib.Path):
        if folder not in texts:
            lists = folder / "CMakeLists.txt"
            texts[folder] = cmake_text(lists) if lists.is_file() else None
        return texts[folder]

    lists = [top / "CMakeLists.txt"]
    for part in SCANNED:
        lists += sorted((top / part).rglob("CMakeLists.txt")) if (top / part).is_dir() else []
    every_list = [cmake_text(p) for p in lists
                  if p.is_file() and not is_fixture(p.parent.relative_to(top).as_posix())]

    def listed(relative: str, by_last_part: bool) -> bool:
        path = top / relative
        # The folders above it, nearest first, up to the top.
        above = [f for f in path.parents if f == top or top in f.parents]
        for folder in above:
            text = text_of(folder)
            if text is None:
                continue
            if names(text, path.relative_to(folder).as_posix()):
                return True
            if by_last_part and names(text, path.name):
                return True
        return any(names(t, "${CMAKE_SOURCE_DIR}/" + relative) for t in every_list)

    files, folders = wanted(top)
    problems = [f"{f}: in no CMake source list" for f in files if not listed(f, False)]
    problems += [f"{f}/: its CMakeLists.txt is added by no add_subdirectory"
                 for f in folders if not listed(f, True)]
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(argv[1]).resolve())
    for problem in problems:
        print(f"source lists: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
