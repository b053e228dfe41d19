#!/usr/bin/env python3
"""DXF exports checked by software no one here wrote.

    dxf_check.py ezdxf    DFRENDER DFINFO MAKE_DRAWINGS
    dxf_check.py librecad DFRENDER DFINFO MAKE_DRAWINGS

ezdxf: the sample plan, the shapes drawing, generated drawings of both formats (every record
kind, symbols nested and turned, hidden records) and a current-format drawing made through the
store (walls, scaled instances, names DXF does not allow) are exported with `dfrender -f dxf`;
ezdxf's recover loader and its auditor must find nothing to fix, and every entity is compared
with `dfinfo --records` of the same drawing: its kind, layer, colour, line type, points (within
1e-9 of the documented transform), texts, and the block, angle and scale of each insert. The
lines of a run marked as a polyline or polygon in a current-format drawing are compared, as a
whole, with the one LWPOLYLINE that stands for them (closed where the run closes). The report's
counts must match what the records give. R12 and --no-hidden exports are read back too.

librecad: LibreCAD prints exports to PDF (`librecad dxf2pdf`) of the sample (also as R12), the
shapes drawing, generated drawings of both formats and the drawing made through the store;
pdftoppm makes pictures of them, and their ink, on a grid of cells laid over the drawing's frame,
must agree with dfrender's PNG of the same drawing. The pictures are kept side by side in the
work folder (DF_KEEP=1 keeps it) for a look.

Exits 77 (skipped) when the outside program is not installed, saying so.
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

SKIP = 77


def need_ezdxf():
    """Imports ezdxf; the Debian package lives in the system interpreter, which may not be the
    one running (then this script runs again under it)."""
    try:
        import ezdxf  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
        probe = subprocess.run([system, "-c", "import ezdxf"], capture_output=True)
        if probe.returncode == 0:
            os.execv(system, [system] + sys.argv)
    print("skipped: ezdxf (python3-ezdxf) is not installed for any Python here")
    sys.exit(SKIP)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()}")
    return r


# ---------------------------------------------------------------------------------------------
# What the records say, by the rules of export/dxf.h

FILLED = ("box", "box-9", "rounded-box", "circle", "arc", "quad", "wall")
STYLES = {1: "DF-DASHED", 2: "DF-DOTTED", 3: "DF-DASHDOT", 4: "DF-DASHDOTDOT", 5: "DF-LONGDASH"}


def rgb_of(text):
    """dfinfo shows colours as "#RRGGBB" (or a number)."""
    if isinstance(text, str) and text.startswith("#"):
        return int(text[1:], 16)
    v = int(text) & 0xFFFFFF
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF)


def turn(q, c, deg):
    if deg == 0:
        return q
    m = deg % 360
    r = math.radians(deg)
    s, k = math.sin(r), math.cos(r)
    if m == 90:
        s, k = 1.0, 0.0
    elif m == 180:
        s, k = 0.0, -1.0
    elif m == 270:
        s, k = -1.0, 0.0
    dx, dy = q[0] - c[0], q[1] - c[1]
    return (c[0] + dx * k + dy * s, c[1] - dx * s + dy * k)


def text_of(raw):
    """The text as the export writes it, read back: control characters, C1 characters and
    characters beyond U+FFFF as '?'."""
    out = []
    for ch in raw:
        c = ord(ch)
        out.append("?" if c < 0x20 or c == 0x7F or 0x80 <= c < 0xA0 or c > 0xFFFF else ch)
    return "".join(out)


RUN_CLOSED, RUN_OPEN, RUN_END, RUN_MEMBER = 0x01, 0x02, 0x08, 0x10


def line_ends(rec):
    a = tuple(map(float, rec["points"][0]))
    return a, turn(tuple(map(float, rec["points"][1])), a, rec.get("rotation", 0))


def gather_runs(recs, fmt, hidden_ok):
    """The records of one segment as the export takes them: [record] alone, or the lines of a
    run marked as a polyline or polygon that one LWPOLYLINE stands for (a current-format
    drawing's lines marked RUN_MEMBER that follow one another, state records aside, hidden or
    not alike, of the same graphic state, each starting where the one before it ended; the first
    marked RUN_OPEN or RUN_CLOSED, RUN_END ending it). A run of one line is a line alone."""
    items, run = [], []

    def end():
        if run:
            items.append(list(run))
            run.clear()

    for r in recs:
        if "attribute" in r:
            items.append([r])
            continue
        member = (fmt == "current" and r["kind"] == "line" and "points" in r
                  and r["flags"] & RUN_MEMBER and (hidden_ok or not r["hidden"]))
        if not member:
            end()
            items.append([r])
            continue
        if not (run and not r["flags"] & (RUN_OPEN | RUN_CLOSED) and r["hidden"] == run[0]["hidden"]
                and r["state"] == run[0]["state"] and line_ends(r)[0] == line_ends(run[-1])[1]):
            end()
        run.append(r)
        if r["flags"] & RUN_END:
            end()
    end()
    return items


def expected_run(run, offset, in_symbol):
    """The LWPOLYLINE of a run of lines: its vertices, closed when the run is marked closed and
    comes back to its first point."""
    ox, oy = offset
    pts = [line_ends(run[0])[0]] + [line_ends(r)[1] for r in run]
    closed = bool(run[0]["flags"] & RUN_CLOSED) and pts[0] == pts[-1]
    if closed:
        pts.pop()
    m = (lambda p: (p[0], -p[1])) if in_symbol else (lambda p: (p[0] - ox, oy - p[1]))
    return {"kind": "line", "type": "LWPOLYLINE", "points": [m(p) for p in pts],
            "bulges": [0] * len(pts), "closed": closed}


def expected_entities(rec, fmt, offset, in_symbol, hidden_ok):
    """(what, details) for one record: ("entity", dict), ("left", reason) or ("state", None)."""
    shape = rec["kind"]
    if "attribute" in rec:
        return "state", None
    if "points" not in rec:
        return "left", "property outside the attributes" if rec["kind"] == "property" else "no drawing meaning"
    if rec["hidden"] and not hidden_ok:
        return "left", "hidden"
    ox, oy = offset

    def m(p):
        return (p[0], -p[1]) if in_symbol else (p[0] - ox, oy - p[1])

    pts = [tuple(map(float, p)) for p in rec["points"]]
    rot = rec.get("rotation", 0)
    e = {"kind": shape}
    if shape == "point":
        e.update(type="POINT", points=[m(pts[0])])
    elif shape in ("line", "kind-36"):
        a, b = pts[0], pts[1]
        if shape == "line":
            b = turn(b, a, rot)
        else:
            c = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
            a, b = turn(a, c, rot), turn(b, c, rot)
        e.update(type="LINE", points=[m(a), m(b)])
    elif shape in ("box", "box-9", "rounded-box"):
        l, t = min(pts[0][0], pts[1][0]), min(pts[0][1], pts[1][1])
        r, b = max(pts[0][0], pts[1][0]), max(pts[0][1], pts[1][1])
        c = ((l + r) / 2, (t + b) / 2)
        k = min(r - l, b - t) / 5 if shape == "rounded-box" else 0
        if k > 0:
            q = math.tan(math.pi / 8)
            v = [(r, t + k), (r - k, t), (l + k, t), (l, t + k), (l, b - k), (l + k, b), (r - k, b), (r, b - k)]
            bulges = [q, 0, q, 0, q, 0, q, 0]
        else:
            v = [(l, t), (r, t), (r, b), (l, b)]
            bulges = [0] * 4
        e.update(type="LWPOLYLINE", points=[m(turn(p, c, rot)) for p in v], bulges=bulges)
    elif shape == "quad":
        c = ((pts[0][0] + pts[1][0]) / 2, (pts[0][1] + pts[1][1]) / 2)
        e.update(type="LWPOLYLINE", points=[m(turn(p, c, rot)) for p in pts[:4]], bulges=[0] * 4)
    elif shape == "wall":
        a = pts[0]
        b = turn(pts[1], a, rot)
        dx, dy = b[0] - a[0], b[1] - a[1]
        n = math.hypot(dx, dy)
        h = abs(rec["width"]) / 2
        if n == 0 or h == 0:
            e.update(type="LINE", points=[m(a), m(b)])
        else:
            nx, ny = -dy / n * h, dx / n * h
            v = [(a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny), (b[0] - nx, b[1] - ny), (a[0] - nx, a[1] - ny)]
            e.update(type="LWPOLYLINE", points=[m(p) for p in v], bulges=[0] * 4)
    elif shape == "circle":
        if rec["radius"] == 0:
            return "left", "no radius"
        e.update(type="CIRCLE", points=[m(pts[0])], radius=abs(rec["radius"]))
    elif shape == "arc":
        s = rec["start_angle"] + rot
        en = rec["end_angle"] + rot
        if s > en:
            s -= 360
        if rec["radius"] == 0:
            return "left", "no radius"
        if s == en:
            return "left", "no span"
        if en - s >= 360:
            e.update(type="CIRCLE", points=[m(pts[0])], radius=abs(rec["radius"]))
        else:
            e.update(type="ARC", points=[m(pts[0])], radius=abs(rec["radius"]),
                     start=s % 360, end=en % 360)
    elif shape == "text":
        st = rec["state"]
        if st["text_height"] <= 0:
            return "left", "no text height"
        if rec["text"] == "":
            return "left", "empty text"
        w = st["text_width"]
        f = 1.0 if w <= 0 else min(max((w / st["text_height"]) / (8 / 13), 0.01), 100.0)
        e.update(type="TEXT", points=[m(pts[0])], height=st["text_height"], rotation=rot % 360,
                 width=f, text=text_of(rec["text"]))
    elif shape == "instance":
        e.update(type="INSERT", points=[m(pts[0])], symbol=rec["symbol"], rotation=rot % 360,
                 scale=rec["scale"])
    else:
        return "left", "no drawing meaning"
    # A filled closed shape: a solid hatch along its outline first (an arc: the slice).
    if rec["state"]["fill_style"] != 0 and shape in FILLED and e["type"] != "LINE":
        if e["type"] == "LWPOLYLINE":
            e["hatch"] = [(x, y, b) for (x, y), b in zip(e["points"], e["bulges"])]
        else:
            cx, cy = e["points"][0]
            rad = e["radius"]
            if e["type"] == "CIRCLE":
                e["hatch"] = [(cx + rad, cy, 1.0), (cx - rad, cy, 1.0)]
            else:
                s0, s1 = rec["start_angle"] + rot, rec["end_angle"] + rot
                if s0 > s1:
                    s0 -= 360
                a0, a1 = math.radians(s0), math.radians(s1)
                e["hatch"] = [(cx, cy, 0.0), (cx + rad * math.cos(a0), cy + rad * math.sin(a0),
                                             math.tan((s1 - s0) * math.pi / 720)),
                              (cx + rad * math.cos(a1), cy + rad * math.sin(a1), 0.0)]
    return "entity", e


# ---------------------------------------------------------------------------------------------
# Reading back with ezdxf


class Failure(AssertionError):
    pass


def close(a, b, what, tol=1e-9):
    if abs(a - b) > tol * max(1.0, abs(a), abs(b)):
        raise Failure(f"{what}: {a!r} != {b!r}")


def angle_close(a, b, what):
    d = (a - b) % 360
    if min(d, 360 - d) > 1e-9:
        raise Failure(f"{what}: angle {a!r} != {b!r}")


def aci_is_nearest(aci, rgb, what):
    from ezdxf.colors import DXF_DEFAULT_COLORS

    if rgb in (0, 0xFFFFFF):
        if aci != 7:
            raise Failure(f"{what}: black or white is colour 7, not {aci}")
        return

    def dist(i):
        p = DXF_DEFAULT_COLORS[i]
        return sum((((p >> s) & 255) - ((rgb >> s) & 255)) ** 2 for s in (16, 8, 0))

    best = min(dist(i) for i in range(1, 256) if i != 7)
    # ezdxf's palette and ours differ by rounding and in the greys 250-255 (palettes of CAD
    # programs disagree there): the chosen colour must be about as near as the nearest.
    if not 1 <= aci <= 255 or aci == 7 or math.sqrt(dist(aci)) > math.sqrt(best) + 40:
        raise Failure(f"{what}: colour {aci} is not the nearest to #{rgb:06X}")


def check_hatch(got, path, st, where):
    if got is None or got.dxftype() != "HATCH":
        raise Failure(f"{where}: the fill's HATCH is missing")
    if not got.has_solid_fill or len(got.paths) != 1:
        raise Failure(f"{where}: the fill is not one solid path")
    rgb = rgb_of(st["fill_color"])
    aci_is_nearest(got.dxf.color, rgb, where + " fill")
    if got.dxf.get("true_color") != rgb:
        raise Failure(f"{where}: fill colour {got.dxf.get('true_color')} != #{rgb:06X}")
    p = got.paths[0]
    v = list(p.vertices)
    if len(v) != len(path) or not p.is_closed:
        raise Failure(f"{where}: fill path of {len(v)} vertices, not {len(path)} closed")
    for k, (g, w) in enumerate(zip(v, path)):
        close(g[0], w[0], f"{where} fill vertex {k} x")
        close(g[1], w[1], f"{where} fill vertex {k} y")
        close(g[2] if len(g) > 2 else 0.0, w[2], f"{where} fill vertex {k} bulge")


def check_entity(got, exp, st, where, r12):
    t = got.dxftype()
    want = exp["type"]
    if r12 and want == "LWPOLYLINE":
        want = "POLYLINE"
    if t != want:
        raise Failure(f"{where}: {t} where {want} was due")
    rgb = rgb_of(st["color"])
    aci_is_nearest(got.dxf.color, rgb, where)
    if not r12 and rgb not in (0, 0xFFFFFF):
        if not got.dxf.hasattr("true_color") or got.dxf.true_color != rgb:
            raise Failure(f"{where}: true colour {got.dxf.get('true_color')} != #{rgb:06X}")
    lt = STYLES.get(st["line_style"], "Continuous")
    if got.dxf.linetype.lower() != lt.lower():
        raise Failure(f"{where}: line type {got.dxf.linetype} != {lt}")
    pts = exp["points"]
    if t == "POINT":
        got_pts = [got.dxf.location]
    elif t == "LINE":
        got_pts = [got.dxf.start, got.dxf.end]
    elif t in ("CIRCLE", "ARC"):
        got_pts = [got.dxf.center]
        close(got.dxf.radius, exp["radius"], where + " radius")
        if t == "ARC":
            angle_close(got.dxf.start_angle, exp["start"], where + " start")
            angle_close(got.dxf.end_angle, exp["end"], where + " end")
    elif t == "LWPOLYLINE":
        if bool(got.closed) != exp.get("closed", True):
            raise Failure(f"{where}: polyline {'' if got.closed else 'not '}closed")
        v = list(got.get_points("xyb"))
        got_pts = [(x, y) for x, y, _ in v]
        if len(v) != len(pts):
            raise Failure(f"{where}: {len(v)} vertices, not {len(pts)}")
        for i, (_, _, b) in enumerate(v):
            close(b, exp["bulges"][i], f"{where} bulge {i}")
    elif t == "POLYLINE":
        if bool(got.is_closed) != exp.get("closed", True):
            raise Failure(f"{where}: polyline {'' if got.is_closed else 'not '}closed")
        got_pts = [vx.dxf.location for vx in got.vertices]
        if len(got_pts) != len(pts):
            raise Failure(f"{where}: {len(got_pts)} vertices, not {len(pts)}")
        for i, vx in enumerate(got.vertices):
            close(vx.dxf.bulge, exp["bulges"][i], f"{where} bulge {i}")
    elif t == "TEXT":
        got_pts = [got.dxf.insert]
        close(got.dxf.height, exp["height"], where + " height")
        close(got.dxf.width, exp["width"], where + " width factor")
        angle_close(got.dxf.rotation, exp["rotation"], where + " rotation")
        # ezdxf reads \U+XXXX as it loads; carets and percent signs stay as written.
        text = got.dxf.text.replace("^ ", "^").replace("%%%", "%")
        want_text = exp["text"]
        if "\ufffd" in want_text:
            # Not UTF-8 (dfinfo shows U+FFFD for what it cannot show, the export reads the text
            # as Latin-1): the ASCII before the first other character must agree.
            keep = want_text[:next(i for i, ch in enumerate(want_text) if ord(ch) > 0x7F)]
            if not text.startswith(keep):
                raise Failure(f"{where}: text {text!r} does not start {keep!r}")
        elif text != want_text:
            raise Failure(f"{where}: text {text!r} != {want_text!r}")
    elif t == "INSERT":
        got_pts = [got.dxf.insert]
        angle_close(got.dxf.rotation, exp["rotation"], where + " rotation")
        close(got.dxf.xscale, exp["scale"][0], where + " x scale")
        close(got.dxf.yscale, exp["scale"][1], where + " y scale")
    else:
        raise Failure(f"{where}: unexpected {t}")
    if len(got_pts) != len(pts):
        raise Failure(f"{where}: {len(got_pts)} points, not {len(pts)}")
    for i, (g, e) in enumerate(zip(got_pts, pts)):
        close(g[0], e[0], f"{where} point {i} x")
        close(g[1], e[1], f"{where} point {i} y")


R12_QUIRKS = set()
# The report's JSON Schema, when python3-jsonschema is there to hold the reports to it.
SCHEMA = None


def load_schema():
    global SCHEMA
    try:
        import jsonschema  # noqa: F401
    except ImportError:
        print("note: python3-jsonschema is not installed: the reports are not checked against their schema")
        return
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "export", "dxf_report.schema.json")) as f:
        SCHEMA = json.load(f)


def learn_r12_quirks(work):
    """What ezdxf's recover loader says of an R12 file ezdxf itself wrote (a closed polyline in
    a block): those messages, and only those, are not held against our R12 exports."""
    import ezdxf
    from ezdxf import recover

    doc = ezdxf.new("R12")
    doc.blocks.new("B").add_polyline2d([(0, 0), (1, 0), (1, 1)], close=True)
    doc.modelspace().add_blockref("B", (0, 0))
    own = os.path.join(work, "ezdxf-own-r12.dxf")
    doc.saveas(own)
    _, auditor = recover.readfile(own)
    R12_QUIRKS.update(quirk(f.message) for f in auditor.fixes)


def quirk(message):
    """A message without the handles in it (those ezdxf gives the objects it makes)."""
    return re.sub(r"#[0-9A-Fa-f]+", "#", str(message))


def self_placing(symbol_segs, by_seg):
    """The names of the symbols that place themselves, directly or through others, and of every
    symbol that places one of them: a block cannot hold itself."""
    places = {s["name"]: [r["symbol"] for r in by_seg.get(s["index"], []) if r["kind"] == "instance"]
              for s in symbol_segs}
    unsafe = set()
    for start in places:
        # `start` is unsafe when a walk from it comes back to a symbol already on its path.
        stack, seen = [(start, (start,))], set()
        while stack:
            name, path = stack.pop()
            for nxt in places.get(name, []):
                if nxt not in places:
                    continue
                if nxt in path:
                    unsafe.add(start)
                    stack.clear()
                    break
                if (nxt, path[-1]) not in seen:
                    seen.add((nxt, path[-1]))
                    stack.append((nxt, path + (nxt,)))
    return unsafe


def check_drawing(path, tools, work, hidden_ok=True, r12=False):
    """Exports `path`, reads it back, compares. Returns a one-line summary."""
    from ezdxf import recover
    from ezdxf.lldxf.validator import is_valid_layer_name, is_valid_block_name

    dfrender, dfinfo = tools
    tag = os.path.basename(os.path.dirname(path)) + "-" + os.path.basename(path)[:-4]
    tag += "" if hidden_ok else "-nohidden"
    tag += "-r12" if r12 else ""
    out = os.path.join(work, tag + ".dxf")
    cmd = [dfrender, "-f", "dxf", path, "-o", out, "--json"]
    if not hidden_ok:
        cmd.append("--no-hidden")
    if r12:
        cmd += ["--dxf-version", "R12"]
    report = json.loads(run(cmd).stdout)
    if SCHEMA is not None:
        import jsonschema
        jsonschema.validate(report, SCHEMA)
    elif report["schema"] != "dfdraw-dxf-report" or report["version"] != 1:
        raise Failure(f"{tag}: the report's schema is {report['schema']} {report['version']}")
    lines = run([dfinfo, "--json", "--records", path]).stdout.splitlines()
    info = json.loads(lines[0])
    records = [json.loads(x) for x in lines[1:]]

    doc, auditor = recover.readfile(out)
    fixes = [f for f in auditor.fixes if not (r12 and quirk(f.message) in R12_QUIRKS)]
    if auditor.has_errors or fixes:
        raise Failure(f"{tag}: recover met {len(auditor.errors)} errors, {len(fixes)} fixes: "
                      f"{[str(e.message) for e in auditor.errors + fixes][:3]}")
    audit = doc.audit()
    if audit.has_errors or audit.has_fixes:
        raise Failure(f"{tag}: audit found {len(audit.errors)} errors, {len(audit.fixes)} fixes: "
                      f"{[str(e.message) for e in audit.errors + audit.fixes][:3]}")
    want_version = "AC1009" if r12 else "AC1015"
    if doc.dxfversion != want_version and not (r12 and doc.dxfversion > "AC1009"):
        raise Failure(f"{tag}: version {doc.dxfversion}")

    segs = info["segments"]
    offset = (0, 0)
    if info["format"] == "current" and info["limits"]:
        offset = (info["limits"]["left"], info["limits"]["top"])
    if tuple(report["offset"]) != offset:
        raise Failure(f"{tag}: offset {report['offset']} != {offset}")
    if not r12:
        close(doc.header["$INSUNITS"], {"english": 1, "inches": 1, "feet": 2, "metric": 4}.get(
            next((p["value"].lower() for p in info["properties"] if p["name"] == "$units"), ""), 0),
            tag + " INSUNITS")
    ext = info["extents"]
    if ext:
        close(doc.header["$EXTMIN"][0], ext["left"] - offset[0], tag + " EXTMIN x")
        close(doc.header["$EXTMAX"][1], offset[1] - ext["top"], tag + " EXTMAX y")

    # The tables: layer segments in order (frozen layers are the hidden records'), then blocks.
    layers = [l for l in doc.layers if l.dxf.name not in ("0", "Defpoints")]
    names = [l.dxf.name for l in layers]
    if len({n.lower() for n in names}) != len(names) or not all(is_valid_layer_name(n) for n in names):
        raise Failure(f"{tag}: layer names not legal and unique: {names}")
    plain = [l for l in layers if not l.is_frozen()]
    layer_segs = [s for s in segs if s["kind"] == "layer"]
    symbol_segs = [s for s in segs if s["kind"] == "symbol"]
    if len(plain) != len(layer_segs):
        raise Failure(f"{tag}: {len(plain)} layers for {len(layer_segs)} layer segments")
    blocks = [b for b in doc.blocks if not b.name.lower().startswith(("*model_space", "*paper_space", "$model_space", "$paper_space"))]
    if len(blocks) != len(symbol_segs):
        raise Failure(f"{tag}: {len(blocks)} blocks for {len(symbol_segs)} symbols")
    renamed = {(r["segment"], r["name"]) for r in report["renamed"]}

    def same_name(seg_name, dxf_name, kind):
        if r12:
            return dxf_name.upper() == dxf_name  # R12 names are made capitals
        if seg_name == dxf_name:
            return True
        if (seg_name, dxf_name) not in renamed and "\ufffd" not in seg_name:
            raise Failure(f"{tag}: {kind} {seg_name!r} became {dxf_name!r} without a word")
        return True

    layer_of = {}
    for s, l in zip(layer_segs, plain):
        same_name(s["name"], l.dxf.name, "layer")
        layer_of[s["index"]] = l.dxf.name
    block_of = {}
    for s, b in zip(symbol_segs, blocks):
        same_name(s["name"], b.name, "block")
        if not is_valid_block_name(b.name):
            raise Failure(f"{tag}: block name {b.name!r} not legal")
        block_of[s["index"]] = b.name
    block_by_symbol = {s["name"]: block_of[s["index"]] for s in symbol_segs}

    # Entity by entity, in record order.
    by_seg = {}
    for r in records:
        by_seg.setdefault(r["segment"], []).append(r)
    unsafe = self_placing(symbol_segs, by_seg)
    written, left = {}, {}
    fills = fills_left = 0
    polylines = polyline_lines = 0
    msp = list(doc.modelspace())
    pos = {"msp": 0}
    for s in segs:
        if s["kind"] not in ("layer", "symbol"):
            continue
        in_symbol = s["kind"] == "symbol"
        ents = list(doc.blocks.get(block_of[s["index"]])) if in_symbol else msp
        i = 0 if in_symbol else pos["msp"]
        for item in gather_runs(by_seg.get(s["index"], []), info["format"], hidden_ok):
            r = item[0]
            if len(item) > 1:
                what, e = "entity", expected_run(item, offset, in_symbol)
                polylines += 1
                polyline_lines += len(item)
            else:
                what, e = expected_entities(r, info["format"], offset, in_symbol, hidden_ok)
            if what == "state":
                continue
            where = f"{tag}: segment {s['index']} record {r['index']} ({r['kind']})"
            if what == "entity" and e["type"] == "INSERT" and e["symbol"] not in block_by_symbol:
                what, e = "left", "missing symbol"
            if what == "left":
                left.setdefault(r["kind"], {}).setdefault(e, 0)
                left[r["kind"]][e] += 1
                continue
            if e["type"] == "INSERT" and e["symbol"] in unsafe:
                left.setdefault(r["kind"], {}).setdefault("symbol places itself", 0)
                left[r["kind"]]["symbol places itself"] += 1
                continue
            if i >= len(ents):
                raise Failure(f"{where}: no entity left for it")
            if "hatch" in e:
                if r12:
                    fills_left += 1
                else:
                    check_hatch(ents[i] if i < len(ents) else None, e["hatch"], r["state"], where)
                    fills += 1
                    i += 1
            if i >= len(ents):
                raise Failure(f"{where}: no entity left for it")
            got = ents[i]
            if e["type"] == "INSERT" and got.dxf.name != block_by_symbol[e["symbol"]]:
                raise Failure(f"{where}: insert of {got.dxf.name}, not {block_by_symbol[e['symbol']]}")
            i += 1
            check_entity(got, e, r["state"], where, r12)
            want_layer = "0" if in_symbol else layer_of[s["index"]]
            if r["hidden"]:
                lay = doc.layers.get(got.dxf.layer)
                if not lay.is_frozen() or not got.dxf.layer.lower().startswith(want_layer.lower()[:20]):
                    raise Failure(f"{where}: hidden record on {got.dxf.layer}, not a frozen layer of its own")
            elif got.dxf.layer != want_layer:
                raise Failure(f"{where}: on layer {got.dxf.layer}, not {want_layer}")
            written[r["kind"]] = written.get(r["kind"], 0) + len(item)
        if in_symbol:
            if i != len(ents):
                raise Failure(f"{tag}: block {block_of[s['index']]} has {len(ents) - i} entities too many")
        else:
            pos["msp"] = i
    if pos["msp"] != len(msp):
        raise Failure(f"{tag}: model space has {len(msp) - pos['msp']} entities too many")
    if report["written"] != written:
        raise Failure(f"{tag}: report says written {report['written']}, the file holds {written}")
    if report["left_out"] != left:
        raise Failure(f"{tag}: report says left out {report['left_out']}, the records give {left}")
    if (report["polylines"], report["polyline_lines"]) != (polylines, polyline_lines):
        raise Failure(f"{tag}: report says {report['polylines']} polylines of {report['polyline_lines']} lines, "
                      f"the records give {polylines} of {polyline_lines}")
    if report["entities"] != sum(written.values()) - polyline_lines + polylines:
        raise Failure(f"{tag}: report says {report['entities']} entities")
    if (report["fills"], report["fills_left_out"]) != (fills, fills_left):
        raise Failure(f"{tag}: report says {report['fills']} fills and {report['fills_left_out']} left out, "
                      f"the file holds {fills} and {fills_left} were due")
    nstate = sum(1 for r in records if "attribute" in r and segs[r["segment"]]["kind"] in ("layer", "symbol"))
    if report["state_records"] != nstate:
        raise Failure(f"{tag}: {report['state_records']} state records reported, {nstate} met")
    return tag, sum(written.values()), sum(sum(v.values()) for v in left.values()), polylines


def main_ezdxf(tools, make):
    need_ezdxf()
    work = tempfile.mkdtemp(prefix="dxf-check-")
    try:
        run([make, work, "25"])
        learn_r12_quirks(work)
        load_schema()
        drawings = []
        for fmt in ("legacy", "current"):
            folder = os.path.join(work, fmt)
            drawings += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".drw"))
        jobs = [(d, True, False) for d in drawings]
        # Hidden records left out, and R12, on a few of each format.
        few = [d for d in drawings if os.path.basename(d) in ("plan.drw", "shapes.drw", "native.drw")]
        few += [d for d in drawings if "g0" in os.path.basename(d)][:4]
        jobs += [(d, False, False) for d in few] + [(d, True, True) for d in few]
        failures = []
        totals = [0, 0, 0]

        def one(job):
            try:
                return check_drawing(job[0], tools, work, job[1], job[2])
            except Exception as e:  # noqa: BLE001 -- every failure is listed
                return e

        with ThreadPoolExecutor(max_workers=max(2, min(8, os.cpu_count() or 2))) as pool:
            for job, res in zip(jobs, pool.map(one, jobs)):
                if isinstance(res, Exception):
                    failures.append(f"{job[0]}: {res}")
                else:
                    totals[0] += res[1]
                    totals[1] += res[2]
                    totals[2] += res[3]
        print(f"{len(jobs)} exports of {len(drawings)} drawings read back: {totals[0]} entities "
              f"compared, {totals[1]} records left out as reported, {totals[2]} polylines joined from runs of lines")
        for f in failures:
            print("FAIL", f)
        return 1 if failures else 0
    finally:
        if not os.environ.get("DF_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)


# ---------------------------------------------------------------------------------------------
# LibreCAD: ink against dfrender's pictures


def read_png(path):
    """(width, height, rows of grey values) of an 8-bit PNG (grey, RGB or RGBA, no palette)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (0, 2, 4, 6), (path, depth, ctype)
            bpp = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if bpp >= 3:
            grey = []
            for x in range(w):
                r, g, bl = line[x * bpp], line[x * bpp + 1], line[x * bpp + 2]
                alpha = line[x * bpp + 3] if bpp == 4 else 255
                v = min(r, g, bl)
                grey.append(255 - (255 - v) * alpha // 255)
        else:
            grey = [line[x * bpp] for x in range(w)]
        rows.append(grey)
    return w, h, rows


def ink(path):
    """The picture's size and its ink: pixels well off white."""
    w, h, rows = read_png(path)
    return w, h, [(x, y) for y in range(h) for x in range(w) if rows[y][x] < 200]


def cells(points, box, grid):
    """The cells that hold ink of a grid of square cells laid over `box` (left, top, right,
    bottom in pixels), `grid` of them along its longer side."""
    l, t, r, b = box
    side = max(r - l, b - t) / grid
    out = set()
    for x, y in points:
        if l <= x < r and t <= y < b:
            out.add((int((x - l) / side), int((y - t) / side)))
    return out


def shared(a, b):
    """The share of the cells of `a` that have ink of `b` in the same cell or next to it."""
    if not a:
        return 1.0
    hit = sum(1 for (x, y) in a if any((x + dx, y + dy) in b for dx in (-1, 0, 1) for dy in (-1, 0, 1)))
    return hit / len(a)


def frame_of(dfrender, drawing, work):
    """dfrender's page in the drawing's coordinates, as its SVG of the drawing states it: the
    page's origin in drawing units (df:origin-x, df:origin-y) and its view box."""
    svg = os.path.join(work, "frame.svg")
    run([dfrender, drawing, "-o", svg, "--size", "600"])
    head = open(svg, encoding="utf-8").read(4096)
    ox = float(re.search(r'df:origin-x="([^"]+)"', head).group(1))
    oy = float(re.search(r'df:origin-y="([^"]+)"', head).group(1))
    l, t, w, h = (float(v) for v in re.search(r'viewBox="([^"]+)"', head).group(1).split())
    return ox + l, oy + t, ox + l + w, oy + t + h


def with_markers(dxf, out, box):
    """A copy of the export with a small cross at each corner of `box` (DXF coordinates), which
    lies around everything, so that LibreCAD's fit of the page is known exactly. The export
    itself is copied byte for byte; the crosses go at the end of its ENTITIES section."""
    x0, y0, x1, y1 = box
    arm = (x1 - x0) * 0.005
    lines = []
    for cx, cy in ((x0, y0), (x0, y1), (x1, y0), (x1, y1)):
        for (ax, ay, bx, by) in ((cx - arm, cy, cx + arm, cy), (cx, cy - arm, cx, cy + arm)):
            lines.append(f"  0\nLINE\n  8\n0\n 62\n7\n 10\n{ax!r}\n 20\n{ay!r}\n 30\n0\n"
                         f" 11\n{bx!r}\n 21\n{by!r}\n 31\n0\n")
    text = open(dxf).read()
    at = text.index("  0\nENDSEC\n", text.index("  2\nENTITIES\n"))
    open(out, "w").write(text[:at] + "".join(lines) + text[at:])
    return x0 - arm, y0 - arm, x1 + arm, y1 + arm


def main_librecad(tools, make):
    librecad = shutil.which("librecad")
    pdftoppm = shutil.which("pdftoppm")
    if not librecad or not pdftoppm:
        print(f"skipped: {'librecad' if not librecad else 'pdftoppm'} is not installed")
        return SKIP
    need_ezdxf()
    import ezdxf
    from ezdxf import bbox

    dfrender, dfinfo = tools
    work = tempfile.mkdtemp(prefix="dxf-librecad-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=work, HOME=work)
    try:
        run([make, work, "8"])
        grid = 32
        # Generated drawings whose picture holds enough ink to compare (at least 40 cells of
        # dfrender's): in the others the records are smaller than a pixel of the picture
        # (a few texts in a page thousands of units tall), which CAD programs draw all the same.
        generated = []
        for n in sorted(f[:-4] for f in os.listdir(os.path.join(work, "legacy")) if f.startswith("g")):
            png = os.path.join(work, n + "-probe.png")
            run([dfrender, os.path.join(work, "legacy", n + ".drw"), "-o", png, "--size", "600"])
            w, h, pts = ink(png)
            if len(cells(pts, (0, 0, w, h), grid)) >= 40 and len(generated) < 5:
                generated.append(n)
        drawings = [os.path.join(work, "legacy", n + ".drw") for n in ["plan", "shapes"] + generated]
        drawings += [os.path.join(work, "current", n + ".drw") for n in generated]
        drawings.append(os.path.join(work, "current", "native.drw"))
        runs = [(d, []) for d in drawings]
        runs.append((os.path.join(work, "legacy", "plan.drw"), ["--dxf-version", "R12"]))
        failures, lines = [], []
        for d, extra in runs:
            tag = os.path.basename(os.path.dirname(d)) + "-" + os.path.basename(d)[:-4]
            tag += "-r12" if extra else ""
            dxf = os.path.join(work, tag + ".dxf")
            marked = os.path.join(work, tag + "-marked.dxf")
            pdf = marked[:-4] + ".pdf"  # dxf2pdf names its PDF after the DXF
            run([dfrender, "-f", "dxf", d, "-o", dxf] + extra)
            info = json.loads(run([dfinfo, "--json", d]).stdout.splitlines()[0])
            off = (0, 0)
            if info["format"] == "current" and info["limits"]:
                off = (info["limits"]["left"], info["limits"]["top"])
            fl, ft, fr, fb = frame_of(dfrender, d, work)
            frame = (fl - off[0], off[1] - fb, fr - off[0], off[1] - ft)  # DXF: y up
            ext = bbox.extents(ezdxf.readfile(dxf).modelspace())
            x0, y0 = min(frame[0], ext.extmin.x), min(frame[1], ext.extmin.y)
            x1, y1 = max(frame[2], ext.extmax.x), max(frame[3], ext.extmax.y)
            grow = 0.15 * max(x1 - x0, y1 - y0)
            mx0, my0, mx1, my1 = with_markers(dxf, marked, (x0 - grow, y0 - grow, x1 + grow, y1 + grow))
            r = subprocess.run([librecad, "dxf2pdf", "-a", "-o", pdf, marked], capture_output=True,
                               text=True, env=env, timeout=120)
            if r.returncode != 0 or not os.path.exists(pdf):
                if "could not connect to display" in r.stderr or "platform plugin" in r.stderr:
                    print(f"skipped: LibreCAD cannot start here: {r.stderr.strip()[:200]}")
                    return SKIP
                failures.append(f"{tag}: librecad dxf2pdf failed ({r.returncode}): {r.stderr.strip()[:300]}")
                continue
            run([pdftoppm, "-png", "-singlefile", "-gray", "-scale-to", "1200", pdf, os.path.join(work, tag + "-librecad")])
            run([dfrender, d, "-o", os.path.join(work, tag + "-dfrender.png"), "--size", "600"])
            lw, lh, lcad = ink(os.path.join(work, tag + "-librecad.png"))
            dw, dh, ours = ink(os.path.join(work, tag + "-dfrender.png"))
            if not lcad:
                failures.append(f"{tag}: LibreCAD's page is blank")
                continue
            # The crosses are the outermost ink: they give LibreCAD's placement of the page.
            u0, u1 = min(p[0] for p in lcad), max(p[0] for p in lcad)
            v0, v1 = min(p[1] for p in lcad), max(p[1] for p in lcad)
            def px(X, Y):
                return (u0 + (X - mx0) / (mx1 - mx0) * (u1 - u0), v0 + (my1 - Y) / (my1 - my0) * (v1 - v0))
            pl, pt = px(frame[0], frame[3])
            pr, pb = px(frame[2], frame[1])
            a = cells(lcad, (pl, pt, pr, pb), grid)
            b = cells(ours, (0, 0, dw, dh), grid)
            if not a:
                failures.append(f"{tag}: LibreCAD's page holds no ink inside the drawing's frame")
                continue
            score = min(shared(a, b), shared(b, a))
            # The drawing made through the store is mostly wide texts, which the two programs
            # draw in fonts of their own and at their own size (dfrender takes the text height
            # as the font size, CAD programs as the height of capitals): a looser bound there.
            bound = 0.75 if tag == "current-native" else 0.9
            lines.append(f"{tag}: {len(a)} and {len(b)} ink cells, {score:.3f} shared (at least {bound})")
            if score < bound:
                failures.append(f"{tag}: only {score:.3f} of the ink cells shared")
        for line in lines:
            print(line)
        for f in failures:
            print("FAIL", f)
        return 1 if failures else 0
    finally:
        if not os.environ.get("DF_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("ezdxf", "librecad"):
        print(__doc__)
        return 2
    tools = (sys.argv[2], sys.argv[3])
    if sys.argv[1] == "ezdxf":
        return main_ezdxf(tools, sys.argv[4])
    return main_librecad(tools, sys.argv[4])


if __name__ == "__main__":
    sys.exit(main())
