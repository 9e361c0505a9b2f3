#!/usr/bin/env python3
"""quorvel_check_portable stops the configuration when a portable target reaches a platform
target by any chain of links, and lets the allowed direction (platform on core) pass."""
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CMAKE_DIR = HERE.parents[1] / "cmake"

# (link shape, the chain the error names, or None when the configuration passes)
CASES = [
    ("none", None),
    ("platform_links_core", None),
    ("direct", "core -> system"),
    ("through_another_library", "core -> shell -> system"),
    ("link_only", "core -> system"),
    ("alias", "core -> platform::system"),
]


def main() -> int:
    cmake = sys.argv[1] if len(sys.argv) > 1 else "cmake"
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for shape, chain in CASES:
            run = subprocess.run(
                [cmake, "-S", str(HERE / "portable_link"), "-B", str(pathlib.Path(scratch) / shape),
                 f"-DQUORVEL_CMAKE_DIR={CMAKE_DIR}", f"-DLINK_SHAPE={shape}"],
                capture_output=True, text=True)
            output = run.stdout + run.stderr
            if chain is None:
                if run.returncode != 0:
                    failures.append(f"{shape}: refused, expected to pass:\n{output}")
            elif run.returncode == 0:
                failures.append(f"{shape}: passed, expected to name {chain!r}")
            elif "Portable targets link platform code" not in output or chain not in output:
                failures.append(f"{shape}: refused without naming {chain!r}:\n{output}")
            # Every refusal names the feature's chain too: it reaches the platform through core.
            elif f"feature -> {chain}" not in output:
                failures.append(f"{shape}: the chain from feature is missing:\n{output}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)}/{len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
