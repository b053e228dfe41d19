"""Bulk geometry with NumPy: a segment's points, kinds and colours in one walk each, equal to
the walk one record at a time, and many lines written in one call as the single writer writes
them."""
import pytest

import dfdraw

np = pytest.importorskip("numpy")


@pytest.fixture(params=["sample-legacy", "sample-current", "shapes-current"])
def drawing_path(request, make, converted):
    kind, fmt = request.param.split("-")
    return make(kind, f"{kind}.drw") if fmt == "legacy" else converted(kind, f"{kind}.drw")


def test_arrays_equal_the_record_walk(drawing_path):
    with dfdraw.open(drawing_path) as d:
        total = 0
        for seg in d.segments:
            recs = list(seg.records())
            pts, owner = seg.points()
            assert pts.dtype == np.int32 and pts.shape == (sum(len(r.points) for r in recs), 2)
            assert owner.dtype == np.int64
            assert pts.tolist() == [list(p) for r in recs for p in r.points]
            assert owner.tolist() == [r.index for r in recs for _ in r.points]
            assert seg.kinds().tolist() == [r.kind_number for r in recs]
            assert seg.colors().tolist() == [int(r.state.color[1:], 16) for r in recs]
            total += len(pts)
        assert total > 0


def test_add_lines_writes_what_add_line_writes(tmp_path):
    rng = np.random.default_rng(7)
    lines = rng.integers(0, 0xFFFFFF, size=(2500, 4), dtype=np.int64)
    with dfdraw.new(tmp_path / "bulk.drw") as d:
        seg = d.add_segment("L")
        seg.add_point((5, 5))
        assert seg.add_lines(lines.reshape(-1, 2, 2), color="#336699", line_weight=2) == 2500
        pts, owner = seg.points()
        assert pts[1:].tolist() == lines.reshape(-1, 2).tolist()
        d.save()
    with dfdraw.new(tmp_path / "one.drw") as d:
        seg = d.add_segment("L")
        seg.add_point((5, 5))
        for x1, y1, x2, y2 in lines.tolist():
            seg.add_line((x1, y1), (x2, y2), color="#336699", line_weight=2)
        d.save()
    assert (tmp_path / "bulk.drw").read_bytes() == (tmp_path / "one.drw").read_bytes()


@pytest.mark.parametrize("lines, error, text", [
    (np.zeros((3, 4), dtype=np.float64), TypeError, "integers"),
    (np.zeros((3, 3), dtype=np.int32), ValueError, "shape"),
    (np.zeros((2, 2, 3), dtype=np.int32), ValueError, "shape"),
    (np.array([[0, 0, 1, 1], [5, -1, 6, 6]]), ValueError, r"lines\[1\]: y -1"),
    (np.array([[0, 0, 1, 0x1000000]]), ValueError, r"lines\[0\]: y 16777216"),
    ([[0, 0, 1, "x"]], TypeError, "integers"),
])
def test_add_lines_refuses_before_writing(tmp_path, lines, error, text):
    with dfdraw.new(tmp_path / "x.drw") as d:
        seg = d.add_segment("L")
        with pytest.raises(error, match=text):
            seg.add_lines(lines)
        assert list(seg.records()) == [] and seg.kinds().tolist() == []


def test_arrays_follow_changes_between_calls(tmp_path):
    with dfdraw.new(tmp_path / "c.drw") as d:
        seg = d.add_segment("L")
        seg.add_line((1, 1), (2, 2))
        pts, _ = seg.points()  # one walk; kinds and colours wait for the next calls
        seg.add_circle((5, 5), 3, color="#ff0000")
        assert seg.kinds().tolist() == [5, 24, 8]
        assert seg.colors().tolist() == [0, 0, 0xFF0000]
        assert seg.points()[0].tolist() == [[1, 1], [2, 2], [5, 5]]
        other = d.add_segment("M")
        other.add_point((7, 7))
        assert seg.kinds().tolist() == [5, 24, 8] and other.kinds().tolist() == [4]
