"""What the text model file checkers (xna_lara_check.py, xmodel_check.py)
share: their fault and the command-line frame around a reader."""
import sys


class FormatError(Exception):
    pass


def run(name, usage, read):
    """Runs read(text) on the one file argument: prints "ok" and returns 0,
    or prints "NAME: FILE: the fault" and returns 1 (2 for a bad call)."""
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            read(f.read())
    except FormatError as error:
        print(f"{name}: {sys.argv[1]}: {error}")
        return 1
    print("ok")
    return 0
