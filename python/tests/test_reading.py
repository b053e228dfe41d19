"""Reading drawings of both formats: the drawing's facts, its segments and every record field,
each compared with what dfinfo --json shows of the same file, and records taken lazily."""
import itertools

import pytest

import dfdraw
from conftest import dfinfo_json


def box_of(j):
    return None if j is None else dfdraw.Box(j["left"], j["top"], j["right"], j["bottom"])


def record_json(d, r):
    """A record as dfinfo --json --records writes it, made from the module's fields."""
    j = {"type": "record", "segment": r.segment.index, "segment_name": r.segment.name,
         "index": r.index, "kind": r.kind, "kind_number": r.kind_number, "flags": r.flags,
         "hidden": r.hidden}
    if d.format == "current":
        j["selected"] = r.selected
    if r.attribute is not None:
        j.update(attribute=r.attribute, value=r.value)
        return j
    if r.name is not None:
        j.update(name=r.name, value=r.value)
        return j
    if r.rotation is None:
        return j
    j["points"] = [list(p) for p in r.points]
    j["rotation"] = r.rotation
    if r.radius is not None:
        j["radius"] = r.radius
    if r.start_angle is not None:
        j.update(start_angle=r.start_angle, end_angle=r.end_angle)
    if r.text is not None:
        j["text"] = r.text
    if r.symbol is not None:
        j.update(symbol=r.symbol, scale=list(r.scale))
    if r.width is not None:
        j["width"] = r.width
    if r.params:
        j["params"] = r.params
    s = r.state
    j["state"] = {"color": s.color, "line_style": s.line_style, "line_weight": s.line_weight,
                  "fill_style": s.fill_style, "fill_color": s.fill_color,
                  "text_height": s.text_height, "text_width": s.text_width}
    if d.format == "legacy":
        j["state"]["text_angle"] = s.text_angle
    return j


@pytest.fixture(params=["shapes-legacy", "shapes-current", "sample-legacy", "sample-current"])
def drawing_path(request, make, converted):
    kind, fmt = request.param.split("-")
    if fmt == "legacy":
        return make(kind, f"{kind}.drw")
    return converted(kind, f"{kind}.drw")


def test_drawing_facts_match_dfinfo(drawing_path):
    (info,), status = dfinfo_json(drawing_path)
    assert status == 0
    with dfdraw.open(drawing_path) as d:
        assert d.format == info["format"]
        assert d.version == info["version"]
        assert d.title == info["title"]
        assert d.tag == info["tag"]
        assert d.file_size == info["file_size"] == drawing_path.stat().st_size
        assert d.extents == box_of(info["extents"])
        assert d.limits == box_of(info["limits"])
        assert d.properties.as_text() == {p["name"]: p["value"] for p in info["properties"]}
        segs = d.segments
        assert [(s.index, s.name, s.kind, s.value) for s in segs] == \
            [(s["index"], s["name"], s["kind"], s["value"]) for s in info["segments"]]
        assert [s.extents for s in segs] == [box_of(s["extents"]) for s in info["segments"]]
        assert d.segment("attributes", "system").index == \
            next(s["index"] for s in info["segments"] if s["name"] == "attributes")


def test_every_record_field_matches_dfinfo(drawing_path):
    docs, status = dfinfo_json(drawing_path, "--records")
    assert status == 0
    expected = [j for j in docs if j["type"] == "record"]
    with dfdraw.open(drawing_path) as d:
        got = [record_json(d, r) for r in d.records()]
    assert len(got) == len(expected) > 0
    for g, e in zip(got, expected):
        assert g == e


def test_shapes_read_as_built(make):
    """The drawing of tests/support/shapes_drawing.h, field by field where the builder says."""
    with dfdraw.open(make("shapes", "shapes.drw")) as d:
        assert (d.format, d.version, d.title) == ("legacy", "V1.0", "Shapes")
        assert d.limits == (0, 0, 400, 300)
        records = list(d.segment("SHAPES").records())
        hidden = [r for r in records if r.hidden]
        assert [(r.kind, r.points) for r in hidden] == [("line", [(20, 200), (180, 200)])]
        shapes = {r.kind: r for r in records if r.rotation is not None and not r.hidden}
        assert shapes["line"].points == [(20, 30), (180, 30)]
        assert shapes["line"].state.color == "#c00000" and shapes["line"].state.line_weight == 3
        assert (shapes["circle"].points, shapes["circle"].radius) == ([(100, 120)], 40)
        assert shapes["box"].state.fill_style == 1
        assert (shapes["text"].text, shapes["text"].state.text_height) == ("HELLO", 30)
        assert shapes["instance"].symbol == "MARK" and shapes["instance"].text is None
        extra = {r.kind: r for r in d.segment("EXTRA").records()}
        assert (extra["arc"].start_angle, extra["arc"].end_angle, extra["arc"].radius) == (0, 90, 20)
        assert extra["point"].state.color == "#000080"
        assert d.segment("MARK").kind == "symbol"
        with pytest.raises(KeyError):
            d.segment("MARK", "layer")


def test_records_are_lazy_and_iterators_keep_their_place(make):
    """Two walks of one segment side by side, and reads of the segment in between, give each
    iterator the records a straight walk gives."""
    with dfdraw.open(make("sample", "plan.drw")) as d:
        walls = d.segment("WALLS")
        straight = [repr(r) for r in walls.records()]
        assert len(straight) > 20
        a, b = walls.records(), walls.records()
        got_a, got_b = [], []
        for n in itertools.count():
            ra, rb = next(a, None), next(b, None)
            if ra is None and rb is None:
                break
            got_a.append(repr(ra))
            got_b.append(repr(rb))
            if n % 7 == 3:
                assert walls.extents is not None and d.extents is not None
                assert d.properties
        assert got_a == got_b == straight
        # one iterator taken partway, the other segments read meanwhile: it goes on in place
        c = walls.records()
        first = [repr(next(c)) for _ in range(5)]
        assert d.check() == []
        assert first + [repr(r) for r in c] == straight


def test_record_indexes_count_every_record(make):
    with dfdraw.open(make("sample", "plan.drw")) as d:
        for seg in d.segments:
            records = list(seg.records())
            assert [r.index for r in records] == list(range(len(records)))
            assert all(r.segment == seg for r in records)
