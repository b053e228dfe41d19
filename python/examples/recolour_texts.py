"""Gives every text of every drawing of an archive one colour, several drawings at once.

    PYTHONPATH=build/python python3 python/examples/recolour_texts.py FOLDER [#rrggbb [JOBS]]

Every current-format drawing (*.drw, any case) under FOLDER is opened to be changed, each text
record gets the colour for itself alone, and the drawing is saved in place (the file before is
kept as .BAK). Legacy drawings are converted first (dfdraw.convert). A drawing that fails is
reported and left as it was; the others go on. Each drawing is handled in a process of its own,
JOBS at once (one per CPU by default).
"""
import concurrent.futures
import os
import sys
from typing import Iterator, List, Tuple

import dfdraw


def drawings(folder: str) -> Iterator[str]:
    for top, _, names in os.walk(folder):
        for name in sorted(names):
            if name.lower().endswith(".drw"):
                yield os.path.join(top, name)


def recolour(path: str, colour: str) -> Tuple[str, int, str]:
    """Recolours the texts of one drawing: (path, texts changed, problem or "")."""
    try:
        with dfdraw.open(path) as d:
            legacy = d.format == "legacy"
        if legacy:
            dfdraw.convert(path)
        changed = 0
        with dfdraw.open(path, mode="rw") as d:
            for seg in d.segments:
                if seg.kind != "layer":
                    continue
                for rec in seg.records():
                    if rec.kind == "text" and rec.color != colour:
                        rec.color = colour
                        changed += 1
            if changed:
                d.save()
        return path, changed, ""
    except (dfdraw.DrawingError, OSError) as e:
        return path, 0, str(e)


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 64
    folder = sys.argv[1]
    colour = sys.argv[2] if len(sys.argv) > 2 else "#0000c0"
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else (os.cpu_count() or 1)
    failed: List[str] = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        work = [pool.submit(recolour, p, colour) for p in drawings(folder)]
        for done in concurrent.futures.as_completed(work):
            path, changed, problem = done.result()
            if problem:
                failed.append(path)
                print(f"{path}: {problem}", file=sys.stderr)
            else:
                print(f"{path}: {changed} texts recoloured")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
