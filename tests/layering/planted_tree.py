"""What the checks' own tests share: planting a small tree of files and
running a check on it."""

import subprocess
import sys


def plant(root, files):
    """Writes each file of `files` (path below `root` -> text)."""
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run_check(check, root):
    """Runs the check script `check` on `root`: its exit code and report."""
    done = subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout
