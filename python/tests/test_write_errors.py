"""Bad arguments of the writers and edits: each raises TypeError or ValueError naming the
argument (or a DrawingError with the library's code), and nothing is written."""
import os

import pytest

import dfdraw


@pytest.fixture
def drawing(tmp_path):
    d = dfdraw.new(tmp_path / "e.drw")
    sym = d.add_segment("S", "symbol")
    sym.add_line((0, 0), (10, 0))
    lay = d.add_segment("L")
    lay.add_line((100, 100), (200, 200))
    lay.add_instance("S", (300, 300))
    yield d
    d.close()


def snapshot(d):
    return [(s.name, [(r.kind, r.points, r.text, r.state.color) for r in s.records()])
            for s in d.segments] + [d.properties.as_text()]


L = lambda d: d.segment("L")  # noqa: E731
S = lambda d: d.segment("S", "symbol")  # noqa: E731
line = lambda d: next(r for r in L(d).records() if r.kind == "line")  # noqa: E731


def set_attr(obj, name, value):
    setattr(obj, name, value)


CASES = [
    ("start not a point", lambda d: L(d).add_line(5, (1, 1)), TypeError, "start: a point"),
    ("coordinate not an int", lambda d: L(d).add_line((1, "a"), (1, 1)), TypeError, "start: y"),
    ("below the grid", lambda d: L(d).add_line((-1, 0), (1, 1)), ValueError,
     "start: x -1 lies outside the coordinate range 0 to 16777215"),
    ("above the grid", lambda d: L(d).add_point((0, 16777216)), ValueError, "at: y 16777216"),
    ("symbol beyond its grid", lambda d: S(d).add_point((-16777216, 0)), ValueError, "at: x"),
    ("rotation not an int", lambda d: L(d).add_line((1, 1), (2, 2), rotation=1.5), TypeError,
     "rotation"),
    ("text too long", lambda d: L(d).add_text((1, 1), "x" * 232), ValueError,
     "text: 232 bytes, at most 231"),
    ("text with NUL", lambda d: L(d).add_text((1, 1), "a\0b"), ValueError, "text: .*NUL"),
    ("text not a str", lambda d: L(d).add_text((1, 1), 5), TypeError, "text"),
    ("missing symbol", lambda d: L(d).add_instance("NOPE", (1, 1)), ValueError,
     "symbol: the drawing has no symbol segment \"NOPE\""),
    ("symbol placing itself", lambda d: S(d).add_instance("S", (1, 1)), ValueError,
     "symbol: \"S\" places the symbol \"S\""),
    ("bad scale", lambda d: L(d).add_instance("S", (1, 1), scale=0), ValueError, "scale"),
    ("bad colour text", lambda d: L(d).add_line((1, 1), (2, 2), color="#12345"), ValueError,
     "color"),
    ("palette number too large", lambda d: L(d).add_line((1, 1), (2, 2), color=16),
     ValueError, "color: 16"),
    ("colour of a bad type", lambda d: L(d).add_line((1, 1), (2, 2), fill_color=1.0),
     TypeError, "fill_color"),
    ("unknown attribute", lambda d: L(d).add_line((1, 1), (2, 2), colour="#ffffff"), TypeError,
     "colour"),
    ("negative text height", lambda d: L(d).add_text((1, 1), "a", text_height=-1), ValueError,
     "text_height"),
    ("negative radius", lambda d: L(d).add_circle((5, 5), -1), ValueError, "radius"),
    ("box kind", lambda d: L(d).add_box((1, 1), (2, 2), kind="oval"), ValueError, "kind"),
    ("quad of three", lambda d: L(d).add_quad([(1, 1), (2, 2), (3, 3)]), ValueError, "points"),
    ("polyline of one", lambda d: L(d).add_polyline([(1, 1)]), ValueError, "points"),
    ("segment kind", lambda d: d.add_segment("X", kind="layers"), ValueError, "kind"),
    ("segment name a save would cut", lambda d: d.add_segment("n" * 80), ValueError,
     "name: 80 bytes, at most 79"),
    ("copy under a name a save would cut", lambda d: L(d).copy_to(d, "n" * 80), ValueError,
     "name: 80 bytes"),
    ("segment there already", lambda d: d.add_segment("L"), ValueError, "name: .*already"),
    ("property name too long", lambda d: L(d).add_property("n" * 81, "v"), ValueError, "name"),
    ("points of a line", lambda d: set_attr(line(d), "points", [(1, 1)]), ValueError,
     "points: a line record has 2 points, 1 given"),
    ("point of a line outside", lambda d: set_attr(line(d), "points", [(1, 1), (2, -2)]),
     ValueError, r"points\[1\]: y -2"),
    ("text of a line", lambda d: set_attr(line(d), "text", "x"), TypeError, "text"),
    ("radius of a line", lambda d: set_attr(line(d), "radius", 5), TypeError, "radius"),
    ("colour of a record", lambda d: set_attr(line(d), "color", "red"), ValueError, "color"),
    ("hidden not a bool", lambda d: set_attr(line(d), "hidden", 1), TypeError, "hidden"),
    ("move off the grid", lambda d: line(d).move(-500, 0), ValueError, "dx, dy"),
    ("a state record", lambda d: set_attr(next(r for r in L(d).records()
                                               if r.attribute is not None), "flags", 1),
     TypeError, "state record"),
]


@pytest.mark.parametrize("case, fn, error, text", CASES, ids=[c[0] for c in CASES])
def test_bad_arguments_write_nothing(drawing, case, fn, error, text):
    if case == "a state record":
        L(drawing).add_line((1, 1), (2, 2), color="#ff0000")  # a colour record before it
    before = snapshot(drawing)
    with pytest.raises(error, match=text):
        fn(drawing)
    assert snapshot(drawing) == before


def test_drawings_that_are_not_written(make, converted, tmp_path):
    legacy = make("sample", "legacy.drw")
    with pytest.raises(dfdraw.DrawingError) as caught:
        dfdraw.open(legacy, "rw")
    assert caught.value.code == 20
    with dfdraw.open(legacy) as old, dfdraw.new(tmp_path / "n.drw") as d:
        rec = next(r for s in old.segments for r in s.records() if r.kind == "line")
        with pytest.raises(dfdraw.DrawingError) as caught:
            rec.copy_to(d.add_segment("L"))
        assert caught.value.code == 20
    current = converted("sample", "plan.drw")
    with dfdraw.open(current) as d:
        with pytest.raises(dfdraw.DrawingError) as caught:
            d.segment("WALLS").add_line((1, 1), (2, 2))
        assert caught.value.code == 5
        with pytest.raises(dfdraw.DrawingError) as caught:
            d.add_segment("NEW")
        assert caught.value.code == 5


def test_folders_and_missing_folders(tmp_path):
    (tmp_path / "dir.drw").mkdir()
    for fn in (lambda: dfdraw.open(tmp_path / "dir.drw"),
               lambda: dfdraw.open(tmp_path / "dir.drw", "rw"),
               lambda: dfdraw.new(tmp_path / "dir.drw")):
        with pytest.raises(IsADirectoryError) as caught:
            fn()
        assert isinstance(caught.value, dfdraw.DrawingError)
    with pytest.raises(FileNotFoundError):
        dfdraw.new(tmp_path / "nowhere" / "x.drw")
    with dfdraw.new(tmp_path / "ok.drw") as d:
        with pytest.raises(IsADirectoryError):
            d.save_as(tmp_path / "dir.drw")
        with pytest.raises(TypeError, match="title"):
            dfdraw.new(tmp_path / "t.drw", title=5)  # type: ignore[arg-type]
    assert sorted(os.listdir(tmp_path)) == ["dir.drw", "tmp"]


def test_version():
    assert dfdraw.__version__ == dfdraw._dfdraw.__version__
    assert [int(p) for p in dfdraw.__version__.split(".")] >= [0, 1, 0]
