"""Changing drawings: edits while walking, records found again after deletions, copies between
drawings, segments reordered and deleted, typed properties, saves that fail or are never made,
and threads writing drawings of their own."""
import hashlib
import os
import threading

import pytest

import dfdraw
from conftest import dfinfo_json


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def palette(i):
    """Palette colour i as "#rrggbb"."""
    bgr = dfdraw._write.PALETTE[i]
    return f"#{bgr & 0xff:02x}{bgr >> 8 & 0xff:02x}{bgr >> 16:02x}"


def items(seg):
    return [r for r in seg.records() if r.attribute is None]


def test_recolour_while_walking(converted):
    path = converted("sample", "plan.drw")
    with dfdraw.open(path) as d:
        before = {s.name: [(r.kind, r.points, r.text, r.state.color) for r in items(s)]
                  for s in d.segments}
    with dfdraw.open(path, "rw") as d:
        seen = []
        for seg in d.segments:
            for r in seg.records():
                seen.append((seg.name, r.index, r.kind, r.attribute is None))
                if r.kind == "text":
                    r.color = "#123456"
                    assert r.color == "#123456" and r.state.color == "#123456"
        # the indexes the walk gave are those of the stream as it now stands (the edited texts
        # themselves moved on by the state record put in front of each)
        fresh = {(s.name, r.index): r.kind for s in d.segments for r in s.records()}
        for name, index, kind, item in seen:
            if kind not in ("text", "color"):
                assert fresh[(name, index)] == kind, (name, index)
        d.save()
    with dfdraw.open(path) as d:
        assert d.check() == []
        for s in d.segments:
            after = [(r.kind, r.points, r.text, r.state.color) for r in items(s)]
            assert [a[:3] for a in after] == [b[:3] for b in before[s.name]]
            for (kind, _, _, colour), (_, _, _, old) in zip(after, before[s.name]):
                assert colour == ("#123456" if kind == "text" else old)


def test_records_found_again_after_deletions(tmp_path):
    with dfdraw.new(tmp_path / "d.drw") as d:
        seg = d.add_segment("L")
        for i in range(20):
            seg.add_line((i, 0), (i, 100), color=i % 16)
        taken = items(seg)
        taken[3].delete()
        taken[0].delete()
        taken[10].points = [(500, 0), (500, 50)]  # now the 9th line of the segment
        for r in list(seg.records()):  # deleting while walking: every other line goes
            if r.kind == "line" and r.points[0][0] % 2 == 1:
                r.delete()
        left = [(r.points[0][0], r.state.color) for r in items(seg)]
        assert left == [(x, palette(i % 16)) for x, i in
                        ((2, 2), (4, 4), (6, 6), (8, 8), (500, 10), (12, 12), (14, 14), (16, 16),
                         (18, 18))]
        for gone in (taken[0], taken[3], taken[1]):
            with pytest.raises(dfdraw.DrawingError, match="deleted"):
                gone.points = [(1, 1), (2, 2)]
        taken[12].color = "#ff0000"  # x 12, found past three deletions before it
        assert [r.state.color for r in items(seg) if r.points[0][0] == 12] == ["#ff0000"]
        d.save()
        assert d.check() == []


def test_copies_between_drawings(converted, tmp_path):
    src = converted("sample", "plan.drw")
    with dfdraw.open(src) as s, dfdraw.new(tmp_path / "n.drw") as d:
        layer = d.add_segment("COPY")
        texts = [r for seg in s.segments for r in seg.records() if r.kind == "text"]
        copy = texts[0].copy_to(layer)
        assert (copy.text, copy.points, copy.state.color) == \
            (texts[0].text, texts[0].points, texts[0].state.color)
        inst = next(r for seg in s.segments if seg.kind == "layer" for r in seg.records()
                    if r.kind == "instance")
        with pytest.raises(ValueError, match="no symbol segment"):
            inst.copy_to(layer)
        assert [r.kind for r in items(layer)] == ["text"]  # nothing written by the refusal
        s.segment(inst.symbol, "symbol").copy_to(d)
        placed = inst.copy_to(layer)
        assert placed.symbol == inst.symbol and placed.extents == inst.extents
        walls = s.segment("WALLS").copy_to(d, "WALLS-2")
        assert [r.points for r in items(walls)] == [r.points for r in items(s.segment("WALLS"))]
        with pytest.raises(dfdraw.DrawingError) as refused:
            copy.copy_to(s.segment("WALLS"))  # into a drawing open to be read
        assert refused.value.code == 5
        d.save()
    with dfdraw.open(tmp_path / "n.drw") as d:
        assert d.check() == []


# A current-format drawing whose system segments hold data blocks (the input python_fuzz found
# the fault with).
WITH_BLOCKS = os.path.join(os.path.dirname(__file__), "..", "..", "fuzz", "regressions",
                           "python_fuzz", "copy-of-a-data-block")


def test_records_without_a_writer_are_refused(tmp_path):
    # The data blocks (kinds 45 and 46) are the store's own: its copy writes nothing for them,
    # so copy_to refuses them rather than hand back a record that is not there.
    with dfdraw.open(WITH_BLOCKS) as s, dfdraw.new(tmp_path / "n.drw") as d:
        blocks = [r for seg in s.segments for r in seg.records() if r.kind_number in (45, 46)]
        assert blocks
        layer = d.add_segment("COPY")
        for r in blocks:
            with pytest.raises(TypeError, match="no writer"):
                r.copy_to(layer)
        assert items(layer) == []


def test_repr_of_texts_that_are_not_utf8(tmp_path):
    with dfdraw.new(tmp_path / "n.drw") as d:
        layer = d.add_segment("L\udcff")
        text = layer.add_text((10, 10), "caf\udce9")
        assert "caf\udce9" in repr(text) and "L\udcff" in repr(layer)


def test_segments_reordered_and_deleted(tmp_path):
    path = tmp_path / "r.drw"
    with dfdraw.new(path) as d:
        a, b, c = (d.add_segment(n) for n in "ABC")
        sym = d.add_segment("S", "symbol")
        sym.add_point((0, 0))
        c.add_instance("S", (10, 10))
        layers = lambda: [s.name for s in d.segments if s.kind == "layer"]  # noqa: E731
        c.move_first()
        assert layers() == ["C", "A", "B"]
        c.move_down()
        assert layers() == ["A", "C", "B"]
        a.move_last()
        assert layers() == ["C", "B", "A"]
        b.move_up()
        assert layers() == ["B", "C", "A"]
        assert a.name == "A" and a.index == [s.name for s in d.segments].index("A")
        with pytest.raises(ValueError, match="placed 1 times"):
            sym.delete()
        with pytest.raises(ValueError, match="system segment"):
            d.segment("attributes").delete()
        with pytest.raises(ValueError, match="already"):
            d.add_segment("A")
        b.delete()
        assert layers() == ["C", "A"]
        with pytest.raises(dfdraw.DrawingError, match="deleted"):
            b.name
        d.save()
    lines, _ = dfinfo_json(path)
    assert [s["name"] for s in lines[0]["segments"] if s["kind"] == "layer"] == ["C", "A"]
    with dfdraw.open(path) as d:
        assert d.check() == []


@pytest.mark.parametrize("name, value, stored, read", [
    ("$name", "Ground floor", "Ground floor", "Ground floor"),
    ("$project", "North wing", "North wing", "North wing"),
    ("$wallwidth", 25, "25", 25),
    ("$limits.left", -5, "-5", -5),
    ("$wallwidth", 0, None, None),           # 0 removes an integer property
    ("$blueprint", True, "1", True),
    ("$grid", False, None, None),            # false removes a boolean one
    ("$units", "METRIC", "metric", "metric"),
    ("$paper", 10, "A4", "A4"),              # a table index
    ("$dimmark", "tick", "tick", "tick"),
])
def test_typed_properties(tmp_path, name, value, stored, read):
    path = tmp_path / "p.drw"
    with dfdraw.new(path) as d:
        d.properties[name] = value
        assert d.properties.get(name) == read
        d.save()
    (info,), _ = dfinfo_json(path)
    assert {p["name"]: p["value"] for p in info["properties"]}.get(name) == stored


@pytest.mark.parametrize("name, value, error", [
    ("$grid", 1, TypeError),
    ("$wallwidth", "10", TypeError),
    ("$wallwidth", 2 ** 31, ValueError),
    ("$units", "parsecs", ValueError),
    ("$units", 9, ValueError),
    ("$project", 5, TypeError),
    ("$project", "v" * 129, ValueError),
    ("$" + "n" * 80, "x", ValueError),
])
def test_typed_properties_refused(tmp_path, name, value, error):
    with dfdraw.new(tmp_path / "p.drw") as d:
        before = d.properties.as_text()
        with pytest.raises(error, match=r"\$"):
            d.properties[name] = value
        assert d.properties.as_text() == before


def test_an_exception_or_a_failed_save_leaves_the_file(converted, tmp_path, monkeypatch):
    path = converted("sample", "plan.drw")
    before = digest(path)
    with pytest.raises(KeyError):
        with dfdraw.open(path, "rw") as d:
            d.segment("WALLS").clear()
            d.properties["$name"] = "Half done"
            raise KeyError("interrupted")
    assert digest(path) == before and not path.with_suffix(".BAK").exists()
    # a save that cannot make its copy fails as a whole, and the drawing stays usable
    with dfdraw.open(path, "rw") as d:
        d.properties["$name"] = "Saved later"
        monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
        with pytest.raises(dfdraw.DrawingError, match="saving failed"):
            d.save()
        assert digest(path) == before
        assert sorted(os.listdir(tmp_path)) == ["plan.dro", "plan.drw", "tmp"]
        monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
        d.save()
    assert digest(path.with_suffix(".BAK")) == before
    with dfdraw.open(path) as d:
        assert d.title == "Saved later" and d.check() == []


def build(path, n):
    np = pytest.importorskip("numpy")
    with dfdraw.new(path, title=path.stem) as d:
        seg = d.add_segment("L")
        for i in range(n):
            seg.add_text((100 + i, 200), f"room {i}", color=i % 16)
        seg.add_lines(np.arange(n * 4).reshape(n, 4) + 1000)
        d.save()


def test_threads_write_drawings_of_their_own(tmp_path):
    names = [tmp_path / f"t{i}.drw" for i in range(6)]
    errors = []

    def run(p):
        try:
            build(p, 3000)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(p,)) for p in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    (tmp_path / "alone").mkdir()
    for p in names:
        alone = tmp_path / "alone" / p.name
        build(alone, 3000)
        assert p.read_bytes() == alone.read_bytes()


def test_delete_and_replace_while_walking_lazily(tmp_path):
    with dfdraw.new(tmp_path / "w.drw") as d:
        seg = d.add_segment("L")
        for i in range(30):
            seg.add_text((10 * i, 10), f"t{i}", color=i % 3)
        walked = []
        for r in seg.records():
            walked.append((r.index, r.kind, r.text))
            if r.kind != "text":
                continue
            n = int(r.text[1:])
            if n % 4 == 0:
                r.delete()
            elif n % 4 == 1:
                r.text = f"renamed {n}"
            elif n % 4 == 2:
                r.text_height = 40
        assert [t for _, k, t in walked if k == "text"] == [f"t{i}" for i in range(30)]
        texts = [(r.text, r.state.text_height, r.state.color) for r in items(seg)]
        expect = []
        for i in range(30):
            if i % 4 == 0:
                continue
            expect.append((f"renamed {i}" if i % 4 == 1 else f"t{i}", 40 if i % 4 == 2 else 13,
                           palette(i % 3)))
        assert texts == expect
        d.save()
        assert d.check() == []
