"""New drawings and every writer: the bytes against the same calls made in C++, the records
as dfinfo --json reads them back, checks that find nothing, and the boxes of placed symbols."""
import os
import subprocess

import pytest

import dfdraw
from conftest import dfinfo_json, program

MAKE_SAME = os.environ.get("DF_MAKE_SAME_DRAWING")


def make_same(*args):
    subprocess.run([program("make_same_drawing", MAKE_SAME), *map(str, args)], check=True)


def write_everything(path):
    """One record of every writer; make_same_drawing "writers" makes the same calls."""
    np = pytest.importorskip("numpy")
    with dfdraw.new(path, title="Writers") as d:
        door = d.add_segment("DOOR", "symbol")
        door.add_line((-45, 0), (45, 0), line_weight=2)
        door.add_arc((-45, 0), 90, 0, 90, color="#808080")
        p = d.add_segment("PLAN")
        p.add_point((1000, 1000))
        p.add_line((1000, 1000), (2000, 1000), rotation=15, color="#ff0000", line_style=2,
                   line_weight=3)
        p.add_polyline([(100, 100), (300, 100), (300, 300)], closed=True, color=9)
        p.add_box((500, 500), (700, 650), rotation=30, fill_style=1, fill_color=(0, 255, 0))
        p.add_box((800, 500), (900, 650), kind="rounded-box")
        p.add_box((1000, 500), (1100, 650), kind="box-9")
        p.add_circle((1500, 1500), 250, line_weight=5)
        p.add_arc((1500, 1500), 300, 45, 270, rotation=10)
        p.add_quad([(0, 0), (100, 0), (120, 80), (10, 90)], param=7, rotation=5)
        p.add_text((2000, 2000), "Kitchen", angle=90, text_height=30, text_width=12)
        p.add_instance("DOOR", (2500, 1000), 370, (1.5, 2.0))
        p.add_kind36((3000, 3000), (3100, 3100), (5, 6), mode=2, param=9)
        p.add_wall((4000, 4000), (5000, 4000), 20, param=3)
        p.add_property("ROOM", "12")
        assert p.add_lines(np.array([[[10, 10], [20, 20]], [[30, 30], [40, 40]]]),
                           color="#0000ff") == 2
        d.properties["$wallwidth"] = 25
        assert not os.path.exists(path)  # nothing is written before the save
        d.save()


def edit_everything(path):
    """The edits make_same_drawing "edits" makes."""
    with dfdraw.open(path, "rw") as d:
        plan = d.segment("PLAN")
        items = [r for r in plan.records() if r.attribute is None]
        assert [r.kind for r in items] == [
            "point", "line", "line", "line", "line", "box", "rounded-box", "box-9", "circle", "arc",
            "quad", "text", "instance", "kind-36", "wall", "property", "line", "line"]
        items[1].color = "#00ff00"
        items[1].points = [(1100, 1000), (2100, 1100)]
        items[11].text = "Big kitchen"
        items[8].hidden = True
        items[9].radius = 350
        items[12].move(100, 50)
        items[0].delete()
        items[10].copy_to(d.segment("DOOR", "symbol"))  # the symbol grows: its instance too
        extra = d.add_segment("EXTRA")
        items[5].copy_to(extra)
        extra.move_first()
        d.properties["$grid"] = False
        d.properties["$project"] = "North"
        d.save()


def test_writers_make_the_bytes_of_the_same_calls(tmp_path):
    write_everything(tmp_path / "py.drw")
    make_same("writers", tmp_path / "cpp.drw")
    assert (tmp_path / "py.drw").read_bytes() == (tmp_path / "cpp.drw").read_bytes()
    assert sorted(os.listdir(tmp_path / "tmp")) == []  # the scratch drawing is gone
    for name in ("py.drw", "cpp.drw"):
        (tmp_path / name).with_suffix(".BAK").unlink(missing_ok=True)
    # the edits, each on its own copy of the same drawing
    edit_everything(tmp_path / "py.drw")
    make_same("edits", tmp_path / "cpp.drw")
    assert (tmp_path / "py.drw").read_bytes() == (tmp_path / "cpp.drw").read_bytes()
    assert (tmp_path / "py.BAK").exists()


def test_written_records_read_back_as_written(tmp_path):
    path = tmp_path / "w.drw"
    write_everything(path)
    (info,), status = dfinfo_json(path)
    assert status == 0 and info["title"] == "Writers"
    lines, status = dfinfo_json(path, "--records")
    by_kind = {}
    for j in lines:
        if j.get("type") == "record" and j["segment_name"] == "PLAN" and "attribute" not in j:
            by_kind.setdefault(j["kind"], []).append(j)
    line = by_kind["line"][0]
    assert line["points"] == [[1000, 1000], [2000, 1000]] and line["rotation"] == 15
    assert line["state"]["color"] == "#ff0000" and line["state"]["line_style"] == 2
    assert line["state"]["line_weight"] == 3
    assert [r["flags"] for r in by_kind["line"][1:4]] == [0x11, 0x10, 0x18]
    assert {r["state"]["color"] for r in by_kind["line"][1:4]} == {"#0000ff"}  # palette 9
    assert by_kind["box"][0]["state"]["fill_style"] == 1
    assert by_kind["box"][0]["state"]["fill_color"] == "#00ff00"
    text = by_kind["text"][0]
    assert (text["text"], text["rotation"], text["points"]) == ("Kitchen", 90, [[2000, 2000]])
    assert (text["state"]["text_height"], text["state"]["text_width"]) == (30, 12)
    inst = by_kind["instance"][0]
    assert (inst["symbol"], inst["rotation"], inst["scale"]) == ("DOOR", 10, [1.5, 2.0])
    assert by_kind["arc"][0]["start_angle"] == 45 and by_kind["arc"][0]["end_angle"] == 270
    assert by_kind["wall"][0]["width"] == 20
    assert by_kind["property"][0]["name"] == "ROOM" and by_kind["property"][0]["value"] == "12"
    assert by_kind["line"][-1]["points"] == [[30, 30], [40, 40]]
    # the module reads what dfinfo reads
    with dfdraw.open(path) as d:
        assert d.check() == []
        assert d.properties["$wallwidth"] == 25 and d.properties["$units"] == "english"
        records = [r for r in d.segment("PLAN").records()]
        assert [r.index for r in records] == [j["index"] for j in lines
                                             if j.get("segment_name") == "PLAN"]


def test_written_drawings_check_clean_after_edits(tmp_path):
    path = tmp_path / "w.drw"
    write_everything(path)
    edit_everything(path)
    out = subprocess.run([program("dfinfo", os.environ.get("DF_INFO_PROGRAM")), "--check",
                          str(path)], capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    with dfdraw.open(path) as d:
        assert [s.name for s in d.segments if s.kind == "layer"][:1] == ["EXTRA"]
        plan = [r for r in d.segment("PLAN").records() if r.attribute is None]
        assert plan[0].kind == "line" and plan[0].points == [(1100, 1000), (2100, 1100)]
        assert plan[0].state.color == "#00ff00"
        assert plan[10].text == "Big kitchen" and plan[10].state.text_height == 30
        assert plan[7].hidden and plan[8].radius == 350
        assert "$grid" not in d.properties and d.properties["$project"] == "North"


def test_instance_boxes_follow_their_symbol(tmp_path):
    path = tmp_path / "boxes.drw"
    with dfdraw.new(path) as d:
        sym = d.add_segment("S", "symbol")
        sym.add_line((0, 0), (100, 0))
        lay = d.add_segment("L")
        placed = lay.add_instance("S", (5000, 5000))
        turned = lay.add_instance("S", (8000, 5000), angle=90, scale=2)
        assert placed.extents == dfdraw.Box(5000, 5000, 5100, 5000)
        assert d.extents == dfdraw.Box(5000, 4800, 8000, 5000)
        sym.add_line((0, 0), (0, 300))  # the symbol grows after it was placed
        assert placed.extents == dfdraw.Box(5000, 5000, 5100, 5300)
        assert turned.extents == dfdraw.Box(8000, 4800, 8600, 5000)
        assert lay.extents == d.extents == dfdraw.Box(5000, 4800, 8600, 5300)
        d.save()
    with dfdraw.open(path) as d:
        recs = [r for r in d.segment("L").records() if r.kind == "instance"]
        assert [r.extents for r in recs] == [dfdraw.Box(5000, 5000, 5100, 5300),
                                             dfdraw.Box(8000, 4800, 8600, 5000)]
        assert d.extents == dfdraw.Box(5000, 4800, 8600, 5300)
    (info,), _ = dfinfo_json(path)
    assert info["extents"] == {"left": 5000, "top": 4800, "right": 8600, "bottom": 5300}


def test_new_drawing_unsaved_leaves_nothing(tmp_path):
    path = tmp_path / "never.drw"
    with pytest.raises(RuntimeError):
        with dfdraw.new(path, title="Never") as d:
            d.add_segment("L").add_line((0, 0), (10, 10))
            assert d.path == str(path) and d.writable and d.title == "Never"
            raise RuntimeError("stop")
    assert not path.exists() and os.listdir(tmp_path / "tmp") == []
    d = dfdraw.new(path)
    del d  # dropped unsaved
    assert not path.exists() and os.listdir(tmp_path / "tmp") == []


def test_save_as_goes_on_at_the_new_name(tmp_path, converted):
    src = converted("sample", "plan.drw")
    before = src.read_bytes()
    with dfdraw.open(src, "rw") as d:
        walls = d.segment("WALLS")
        walls.add_line((8388000, 8388000), (8388100, 8388000))
        d.save_as(tmp_path / "copy.drw")
        assert d.path == str(tmp_path / "copy.drw") and not d.modified
        walls.add_circle((8388000, 8388000), 50)  # the segment taken before goes on
        d.save()
    assert src.read_bytes() == before
    assert (tmp_path / "copy.BAK").exists()
    with dfdraw.open(tmp_path / "copy.drw") as d:
        kinds = [r.kind for r in d.segment("WALLS").records()]
        assert kinds[-2:] == ["line", "circle"] and d.check() == []


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


def run_example(name, *args, cwd):
    env = dict(os.environ)
    return subprocess.run([__import__("sys").executable, os.path.join(EXAMPLES, name), *args],
                          capture_output=True, text=True, cwd=cwd, env=env)


def test_floor_plan_example(tmp_path):
    out = run_example("floor_plan.py", "house.drw", "house.png", cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert "0 problems found" in out.stdout
    assert (tmp_path / "house.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with dfdraw.open(tmp_path / "house.drw") as d:
        assert d.title == "Garden house" and d.properties["$units"] == "metric"
        assert [r.symbol for r in d.segment("WALLS").records() if r.kind == "instance"] == \
            ["DOOR", "DOOR"]


def test_recolour_example(make, converted, tmp_path):
    converted("sample", "archive/a.drw")
    make("sample", "archive/sub/b.drw")  # legacy: converted by the example first
    out = run_example("recolour_texts.py", "archive", "#00aa00", "2", cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    for path in (tmp_path / "archive/a.drw", tmp_path / "archive/sub/b.drw"):
        with dfdraw.open(path) as d:
            texts = [r for s in d.segments if s.kind == "layer" for r in s.records()
                     if r.kind == "text"]
            assert texts and {r.state.color for r in texts} == {"#00aa00"}
            assert d.check() == []
