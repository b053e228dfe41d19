"""Bulk geometry from Python: a walk of every record of a converted drawing of a million
records into NumPy arrays (Segment.points, kinds, colors) against the walk one record at a time
that takes the same fields, and many lines written by one add_lines call against add_line.

    python3 bench/python_numpy_bench.py MAKE_TEST_DRAWING [RECORDS]   (default 1000000)

PYTHONPATH must name the built package (BUILD/python); bench/python_bench.sh builds a Release
tree and runs this. Each figure is the best of three runs.
"""
import os
import shutil
import sys
import tempfile
import time

import numpy as np

import dfdraw


def best_of(n, fn):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def per_record(path):
    def run():
        kinds, colours, points, owners = [], [], [], []
        with dfdraw.open(path) as d:
            for seg in d.segments:
                for r in seg.records():
                    kinds.append(r.kind_number)
                    colours.append(int(r.state.color[1:], 16))
                    for p in r.points:
                        points.append(p)
                        owners.append(r.index)
        return len(kinds), len(points)
    return run


def arrays(path):
    def run():
        n = m = 0
        with dfdraw.open(path) as d:
            for seg in d.segments:
                pts, owner = seg.points()
                n += len(seg.kinds())
                seg.colors()
                m += len(pts)
        return n, m
    return run


def write_lines(work, lines, bulk):
    def run():
        path = os.path.join(work, "lines.drw")
        with dfdraw.new(path) as d:
            seg = d.add_segment("L")
            if bulk:
                seg.add_lines(lines, color="#336699")
            else:
                for x1, y1, x2, y2 in lines.tolist():
                    seg.add_line((x1, y1), (x2, y2), color="#336699")
            d.save()
        return len(lines)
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
        t_walk, walked = best_of(3, per_record(current))
        t_arrays, got = best_of(3, arrays(current))
        assert walked == got, (walked, got)
        print(f"{'walk of':24} {'records':>9} {'s':>8} {'records/s':>11}")
        print(f"{'one record at a time':24} {walked[0]:9d} {t_walk:8.3f} {walked[0] / t_walk:11.0f}")
        print(f"{'NumPy arrays':24} {got[0]:9d} {t_arrays:8.3f} {got[0] / t_arrays:11.0f}")
        print(f"speed-up {t_walk / t_arrays:.1f}x")
        lines = np.random.default_rng(1).integers(0, 0xFFFFFF, size=(records, 4), dtype=np.int32)
        t_one, _ = best_of(3, write_lines(work, lines[:records // 10], False))
        t_bulk, _ = best_of(3, write_lines(work, lines, True))
        print(f"{'writing lines':24} {'lines':>9} {'s':>8} {'lines/s':>11}")
        print(f"{'add_line':24} {records // 10:9d} {t_one:8.3f} {records // 10 / t_one:11.0f}")
        print(f"{'add_lines':24} {records:9d} {t_bulk:8.3f} {records / t_bulk:11.0f}")


if __name__ == "__main__":
    main()
