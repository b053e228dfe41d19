"""The checks of python_fuzz (fuzz/python_fuzz.cpp): a drawing of either format from outside,
read through the Python module dfdraw and, when it is a current-format drawing, copied record
by record into a new drawing that is saved and read again.

What must hold:
- opening, reading and checking raise nothing but dfdraw.DrawingError (and its subclasses),
  the module's documented error; every other exception, a text that is not a str, a value of
  the wrong type, stops the run;
- every attribute of the drawing, of each segment, of each record and its graphic state
  reads, and reads the same a second time; no walk meets more records than the file has bytes;
- the bulk reads agree with the records: Segment.kinds() is each record's kind_number,
  Segment.colors() its state.color as 0xRRGGBB, Segment.points() its points in order with the
  record's index beside each;
- a copy through the writing API (add_segment, Record.copy_to; the segments the writers refuse,
  by the documented ValueError, left out, and the system segments "properties" and
  "walljoints", which a save writes anew from the data blocks) saves, opens again and holds
  in each segment exactly the records copied, each with what was read of it: kind, points,
  texts, flags, angles, sizes, parameters and graphic state (a point's rotation excepted,
  which the store's copy does not carry; beside the data blocks that its save writes itself).
  A record of a kind the copy has no writer for (a data block, kind 11) raises TypeError, as
  a state record does.
"""
import os

import dfdraw
from dfdraw import DrawingError

RECORD = ("kind", "kind_number", "index", "points", "text", "symbol", "name", "attribute",
          "value", "hidden", "selected", "flags", "rotation", "radius", "start_angle",
          "end_angle", "width", "scale", "params")
STATE = ("color", "line_style", "line_weight", "fill_style", "fill_color", "text_height",
         "text_width", "text_angle")
# What a copy keeps: all but where the record stands and whether it is selected.
KEPT = tuple(a for a in RECORD if a not in ("index", "selected"))
# The system segments a save writes anew from the drawing's data blocks (df/data_blocks.cpp):
# records written into them are not kept.
STORE_OWN = {("properties", "system"), ("walljoints", "system")}
# The kinds a copy writes (dfdraw/df.h, DF_CopyRecord).
COPIED = {4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 32, 36, 37}
TEXTS = ("text", "symbol", "name", "attribute", "value")


def fail(what):
    raise AssertionError(what)


def typed(d, where):
    for a in TEXTS:
        if d[a] is not None and not isinstance(d[a], str):
            fail(f"{where}: {a} is {type(d[a]).__name__}, not str")
    for a in ("kind_number", "index", "flags"):
        if not isinstance(d[a], int):
            fail(f"{where}: {a} is {type(d[a]).__name__}")
    if not isinstance(d["points"], list) or not all(
            isinstance(p, tuple) and len(p) == 2 and all(isinstance(c, int) for c in p)
            for p in d["points"]):
        fail(f"{where}: points are not a list of (x, y): {d['points']!r}")
    for a in ("color", "fill_color"):
        c = d["state"][STATE.index(a)]
        if not (isinstance(c, str) and len(c) == 7 and c[0] == "#"):
            fail(f"{where}: state.{a} is {c!r}")


def attribute(obj, a, where):
    """obj.a; an exception other than the module's error names the attribute."""
    try:
        return getattr(obj, a)
    except DrawingError:
        raise
    except Exception as e:
        fail(f"{where}: reading {a} raised {type(e).__name__}: {e}")


def read_record(r, where):
    d = {a: attribute(r, a, where) for a in RECORD}
    st = r.state
    d["state"] = tuple(attribute(st, a, where + " state") for a in STATE)
    attribute(r, "__repr__", where)()
    repr(st)
    typed(d, where)
    return d


def read_segment(seg, budget):
    info = (seg.name, seg.kind, seg.kind_number, seg.value, seg.index)
    if info != (seg.name, seg.kind, seg.kind_number, seg.value, seg.index):
        fail(f"segment {info!r} reads otherwise a second time")
    if not isinstance(info[0], str) or not isinstance(info[1], str):
        fail(f"segment {info!r}: name or kind is no str")
    seg.extents
    repr(seg)
    records = []
    for r in seg.records():
        records.append(read_record(r, f"segment {info[4]} record {len(records)}"))
        if len(records) > budget:
            fail(f"segment {info[4]}: the walk meets more records than the file has bytes")
    return info, records


def check_bulk(seg, records, where):
    kinds = [int(k) for k in seg.kinds()]
    if kinds != [r["kind_number"] for r in records]:
        fail(f"{where}: kinds() {kinds} are not the records' {[r['kind_number'] for r in records]}")
    colors = [int(c) for c in seg.colors()]
    want = [int(r["state"][0][1:], 16) for r in records]
    if colors != want:
        fail(f"{where}: colors() {colors} are not the records' {want}")
    pts, owners = seg.points()
    got = [(int(p[0]), int(p[1]), int(o)) for p, o in zip(pts.tolist(), owners.tolist())]
    want = [(x, y, r["index"]) for r in records for (x, y) in r["points"]]
    if len(pts) != len(owners) or got != want:
        fail(f"{where}: points() {got[:8]}... are not the records' {want[:8]}...")


def read_drawing(d, size):
    head = (d.format, d.version, d.tag, d.file_size, d.title, d.limits, d.properties)
    if head != (d.format, d.version, d.tag, d.file_size, d.title, d.limits, d.properties):
        fail("the drawing's attributes read otherwise a second time")
    if d.format not in ("legacy", "current"):
        fail(f"format {d.format!r}")
    d.extents
    d.reports
    for p in d.check():
        str(p)
    segments = []
    for seg in d.segments:
        info, records = read_segment(seg, size)
        segments.append((seg, info, records))
    return segments


def copy(segments, out):
    """The drawing's segments and records copied into a new drawing at `out`; what each
    copied segment (by its name and kind) should hold."""
    n = dfdraw.new(out)
    made = {}
    for seg, info, _ in segments:
        if (info[0], info[1]) in STORE_OWN:
            continue
        try:
            made[info[4]] = n.add_segment(info[0], info[1])
        except ValueError:
            pass  # no name, too long, a kind the writers do not make, or made already
    want = {}
    for seg, info, records in segments:
        if info[4] not in made:
            continue
        target = made[info[4]]
        copied = []
        for r, d in zip(seg.records(), records):
            try:
                r.copy_to(target)
            except TypeError:
                if d["attribute"] is None and d["kind_number"] in COPIED:
                    raise
                continue  # a state record goes with the records it applies to; a data block
                # (kinds 45, 46) and kind 11 have no writer
            except ValueError:
                if d["kind"] != "instance":
                    raise
                continue  # an instance of a symbol that is not there or holds the target
            except DrawingError:
                continue  # a damaged record of the source
            if d["attribute"] is None:
                copied.append(kept(d))
        want[(info[0], info[1])] = copied
    n.save()
    n.close()
    return want


def kept(d):
    """What a copy keeps of a record read as `d`: a point's rotation word is not written by the
    store's copy (DF_WritePoint has none; a point has no orientation), so it reads 0."""
    k = {a: d[a] for a in KEPT}
    k["state"] = d["state"]
    if d["kind"] == "point":
        k["rotation"] = 0
    return k


def compare(out, want):
    with dfdraw.open(out) as d:
        for seg in d.segments:
            key = (seg.name, seg.kind)
            if key not in want:
                continue
            got = []
            for r in seg.records():
                g = read_record(r, f"copy segment {seg.index}")
                # (the data blocks in a copy are those its save wrote)
                if g["attribute"] is None and g["kind_number"] in COPIED:
                    got.append(kept(g))
            w = want.pop(key)
            if len(got) != len(w):
                fail(f"copy segment {key} holds {len(got)} records, {len(w)} were copied")
            for i, (a, b) in enumerate(zip(got, w)):
                if a != b:
                    diff = {k: (a[k], b[k]) for k in a if a[k] != b[k]}
                    fail(f"copy segment {key} record {i} (a {b['kind']}) reads back "
                         f"otherwise: {diff}")
        # A save writes the store's own system segments of data blocks only when there are some.
        lost = [k for k, w in want.items() if w or k[1] != "system"]
        if lost:
            fail(f"the copy lost segments {sorted(lost)}, holds "
                 f"{[(s.name, s.kind, s.index) for s in d.segments]}")


def one(path, scratch):
    size = os.path.getsize(path)
    try:
        d = dfdraw.open(path)
    except DrawingError:
        return
    with d:
        try:
            segments = read_drawing(d, size)
        except DrawingError:
            return
        for seg, info, records in segments:
            try:
                check_bulk(seg, records, f"segment {info[4]}")
            except DrawingError:
                pass
        if d.format != "current":
            return
        out = os.path.join(scratch, "copy.drw")
        want = copy(segments, out)
    compare(out, want)
