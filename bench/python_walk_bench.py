"""Walking a million records from Python: records per second through dfdraw, for a legacy
drawing and its conversion, taking only the records and reading fields of each.

    python3 bench/python_walk_bench.py MAKE_TEST_DRAWING [RECORDS]   (default 1000000)

PYTHONPATH must name the built package (BUILD/python); bench/python_bench.sh builds a Release
tree and runs this. Each figure is the best of three walks.
"""
import os
import shutil
import sys
import tempfile
import time

import dfdraw


def best_of(n, fn):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        count = fn()
        times.append(time.perf_counter() - start)
    return min(times), count


def walk_only(path):
    def run():
        with dfdraw.open(path) as d:
            return sum(1 for _ in d.records())
    return run


def walk_fields(path):
    def run():
        n = 0
        with dfdraw.open(path) as d:
            for r in d.records():
                r.kind
                r.points
                r.state.color
                n += 1
        return n
    return run


def main():
    make = sys.argv[1]
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        legacy = os.path.join(work, "legacy.drw")
        if os.system(f"'{make}' large {records} '{legacy}'") != 0:
            sys.exit("cannot make the drawing")
        current = os.path.join(work, "current.drw")
        shutil.copyfile(legacy, current)
        dfdraw.convert(current)
        print(f"{'drawing':10} {'records':>9} {'walk s':>8} {'records/s':>11} "
              f"{'fields s':>9} {'records/s':>11}")
        for name, path in (("legacy", legacy), ("current", current)):
            t_walk, n = best_of(3, walk_only(path))
            t_fields, m = best_of(3, walk_fields(path))
            assert n == m
            print(f"{name:10} {n:9d} {t_walk:8.3f} {n / t_walk:11.0f} {t_fields:9.3f} "
                  f"{n / t_fields:11.0f}")


if __name__ == "__main__":
    main()
