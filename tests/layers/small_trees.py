"""Runs one of the tree checkers in tools/ against small trees written for each case."""
import pathlib
import subprocess
import sys
import tempfile


def run(checker, files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        return subprocess.run([sys.executable, str(checker), root], capture_output=True, text=True)


def check_cases(checker, cases, accepted=lambda result: result.returncode == 0):
    """cases: (name, files, expected violation text or None for a tree the checker accepts).
    Prints a line per case; returns the exit status."""
    failures = 0
    for name, files, expected in cases:
        result = run(checker, files)
        ok = accepted(result) if expected is None else (
            result.returncode == 1 and expected in result.stderr)
        print(f"{'ok  ' if ok else 'FAIL'} {name}: rc={result.returncode} {result.stderr.strip()}")
        failures += not ok
    return 1 if failures else 0
