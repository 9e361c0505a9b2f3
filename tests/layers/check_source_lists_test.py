#!/usr/bin/env python3
"""The source-list check finds each kind of file left out of the lists and accepts the ways the
tree lists them (small trees)."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from small_trees import check_cases  # noqa: E402

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check_source_lists.py"

TOP = "add_subdirectory(src)\nadd_subdirectory(tests)\n"
# A tree where everything is listed, each in one of the ways the real tree uses.
LISTED = {
    "CMakeLists.txt": TOP,
    "src/CMakeLists.txt": "add_library(a STATIC a.cpp\n  b/b.cpp)\n",
    "src/a.cpp": "", "src/b/b.cpp": "", "src/a.h": "",
    "tests/CMakeLists.txt": (
        "set(SHARED ${CMAKE_CURRENT_SOURCE_DIR}/unit/shared_test.cpp)\n"
        "add_executable(t unit/a_test.cpp ${SHARED})\n"
        "foreach(dir fuzz e2e)\n  add_subdirectory(${dir})\nendforeach()\n"
        "add_subdirectory(other)\n"),
    "tests/unit/a_test.cpp": "", "tests/unit/shared_test.cpp": "",
    "tests/unit/gcrypt_signer.cpp": "",
    "tests/other/CMakeLists.txt": (
        "set(_unit ${CMAKE_SOURCE_DIR}/tests/unit)\n"
        "add_executable(o ${_unit}/gcrypt_signer.cpp)\n"),
    "tests/fuzz/CMakeLists.txt": "set(FUZZ\n  x_fuzz.cpp)\n",
    "tests/fuzz/x_fuzz.cpp": "",
    "tests/e2e/CMakeLists.txt": "set(MODULES\n  test_one.py\n  aux/test_two.py)\n",
    "tests/e2e/test_one.py": "", "tests/e2e/aux/test_two.py": "", "tests/e2e/harness.py": "",
    "tests/layers/portable_link/CMakeLists.txt": "add_library(fixture fixture.cpp)\n",
    "tests/layers/portable_link/src/unlisted.cpp": "",
    "build/dev/CMakeFiles/x.cpp": "",
}


# (name, files, expected problem text or None)
CASES = [
    ("everything listed", LISTED, None),
    ("a unit test left out", {**LISTED, "tests/unit/new_test.cpp": ""},
     "tests/unit/new_test.cpp: in no CMake source list"),
    ("a fuzz target left out", {**LISTED, "tests/fuzz/y_fuzz.cpp": ""},
     "tests/fuzz/y_fuzz.cpp: in no CMake source list"),
    ("an end-to-end module left out", {**LISTED, "tests/e2e/aux/test_three.py": ""},
     "tests/e2e/aux/test_three.py: in no CMake source list"),
    ("a source of a layer left out", {**LISTED, "src/b/c.cpp": ""},
     "src/b/c.cpp: in no CMake source list"),
    ("a listed path that only ends like the file", {**LISTED, "src/b.cpp": ""},
     "src/b.cpp: in no CMake source list"),
    ("a file named only in a comment",
     {**LISTED, "tests/unit/old_test.cpp": "",
      "tests/CMakeLists.txt": LISTED["tests/CMakeLists.txt"] + "# unit/old_test.cpp\n"},
     "tests/unit/old_test.cpp: in no CMake source list"),
    ("a file of one folder named by a list of another",
     {**LISTED, "tests/other/CMakeLists.txt": "add_executable(o ../unit/gcrypt_signer.cpp)\n"},
     "tests/unit/gcrypt_signer.cpp: in no CMake source list"),
    ("a folder nobody adds", {**LISTED, "tests/extra/CMakeLists.txt": "add_executable(e e.cpp)\n",
                              "tests/extra/e.cpp": ""},
     "tests/extra/: its CMakeLists.txt is added by no add_subdirectory"),
]


def main():
    return check_cases(CHECKER, CASES,
                       accepted=lambda result: result.returncode == 0 and not result.stderr)


if __name__ == "__main__":
    sys.exit(main())
