"""Making and changing current-format drawings: the writers of segments, the changes of records,
the typed drawing properties and new drawings. The extension does the work through the store's
public operations; this module checks and converts the arguments first, so that a bad one
raises (naming it) before anything is written."""
from __future__ import annotations

import operator
import os
import typing as _t

from . import _dfdraw

from ._dfdraw import Drawing as _Drawing
from ._dfdraw import Record as _Record
from ._dfdraw import Segment as _Segment

if _t.TYPE_CHECKING:
    import numpy

PathLike = _t.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Point = _t.Tuple[int, int]
Color = _t.Union[str, int, _t.Tuple[int, int, int]]

# The grid of the current format: layers lie on 0 to 16777215 in both axes; a symbol's records
# are placed relative to its origin, so they may lie as far to either side of it.
GRID_TOP = 0xFFFFFF
INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1
TEXT_LIMIT = 231      # bytes of a text that fit a text record
SYMBOL_LIMIT = 199    # bytes of a symbol name that fit an instance record
SEGMENT_LIMIT = 79    # bytes of a segment name that a save keeps (it cuts longer ones)
NAME_LIMIT, VALUE_LIMIT = 80, 128  # property names and values

SEGMENT_KINDS = {"system": 2, "layer": 3, "symbol": 4}
BOX_KINDS = {"box": 6, "rounded-box": 7, "box-9": 9}

# Colour numbers of the legacy palette (0 to 15), as the store keeps colours: 0x00BBGGRR.
PALETTE = (0x000000, 0x800000, 0x008000, 0x808000, 0x0000C0, 0x800080, 0x004080, 0xC0C0C0,
           0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF)

# The graphic attributes a writer takes as keyword arguments, with the value a record has where
# none is given (the store's reset state).
ATTRIBUTES = ("color", "line_style", "line_weight", "fill_style", "fill_color", "text_height",
              "text_width")
DEFAULTS: _t.Dict[str, Color] = {"color": "#000000", "line_style": 0, "line_weight": 0,
                              "fill_style": 0, "fill_color": "#ffffff", "text_height": 13,
                              "text_width": 8}

# Polyline runs, as the conversion marks them in a line's flags byte.
RUN_MEMBER, RUN_OPEN, RUN_CLOSED, RUN_END = 0x10, 0x02, 0x01, 0x08

# ---------------------------------------------------------------------------------------------
# Arguments


def _int(value: object, name: str, low: int = INT32_MIN, high: int = INT32_MAX) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name}: an integer, not {value!r}")
    try:
        v = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name}: an integer, not {type(value).__name__}") from None
    if not low <= v <= high:
        raise ValueError(f"{name}: {v} lies outside {low} to {high}")
    return v


def _grid(seg: _Segment) -> _t.Tuple[int, int]:
    return (-GRID_TOP, GRID_TOP) if seg.kind == "symbol" else (0, GRID_TOP)


def _point(value: object, name: str, bounds: _t.Tuple[int, int]) -> Point:
    x: _t.Any
    y: _t.Any
    try:
        x, y = value  # type: ignore[misc]
    except (TypeError, ValueError):
        raise TypeError(f"{name}: a point (x, y), not {value!r}") from None
    low, high = bounds
    for axis, v in (("x", x), ("y", y)):
        c = _int(v, f"{name}: {axis}", INT32_MIN, INT32_MAX)
        if not low <= c <= high:
            raise ValueError(f"{name}: {axis} {c} lies outside the coordinate range "
                             f"{low} to {high}")
    return operator.index(x), operator.index(y)


def _points(value: object, name: str, bounds: _t.Tuple[int, int]) -> _t.List[Point]:
    if isinstance(value, (str, bytes)) or not isinstance(value, _t.Iterable):
        raise TypeError(f"{name}: a sequence of points (x, y)")
    return [_point(p, f"{name}[{i}]", bounds) for i, p in enumerate(value)]


def color_value(value: object, name: str = "color") -> int:
    """A colour as the store keeps it (0x00BBGGRR) from "#rrggbb", a palette number (0 to 15)
    or an (r, g, b) tuple."""
    if isinstance(value, str):
        text = value[1:] if value.startswith("#") else ""
        if len(text) != 6 or any(c not in "0123456789abcdefABCDEF" for c in text):
            raise ValueError(f"{name}: a colour \"#rrggbb\", not {value!r}")
        r, g, b = int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16)
        return r | g << 8 | b << 16
    if isinstance(value, tuple):
        if len(value) != 3:
            raise ValueError(f"{name}: a colour (r, g, b), not {value!r}")
        r, g, b = (_int(c, name, 0, 255) for c in value)
        return r | g << 8 | b << 16
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name}: a colour \"#rrggbb\", a palette number or (r, g, b)")
    return PALETTE[_int(value, name, 0, 15)]


def _attrs(kwargs: _t.Dict[str, _t.Any], where: str) -> _t.Tuple[int, ...]:
    for key in kwargs:
        if key not in ATTRIBUTES:
            raise TypeError(f"{where}() got an unexpected keyword argument {key!r}")
    values = []
    for key in ATTRIBUTES:
        v = kwargs.get(key, DEFAULTS[key])
        if key in ("color", "fill_color"):
            values.append(color_value(v, key))
        elif key in ("text_height", "text_width", "line_weight"):
            values.append(_int(v, key, 0, INT32_MAX))
        else:
            values.append(_int(v, key))
    return tuple(values)


def _bytes(value: object, name: str, limit: int) -> bytes:
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, bytes):
        data = value
    else:
        raise TypeError(f"{name}: a text (str), not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{name}: a text holds no NUL character")
    if len(data) > limit:
        raise ValueError(f"{name}: {len(data)} bytes, at most {limit} fit")
    return data


def _angle(value: object, name: str) -> int:
    return _int(value, name)


# ---------------------------------------------------------------------------------------------
# Writers of a segment


def _words(seg: _Segment, kind: int, words: _t.List[int], attrs: _t.Dict[str, _t.Any], where: str,
           text: bytes = b"", flags: int = 0) -> _Record:
    return seg._write(kind, words, _attrs(attrs, where), text, flags)  # type: ignore[attr-defined]


def add_point(self: _Segment, at: Point, **attrs: _t.Any) -> _Record:
    """Appends a point at ``at``."""
    x, y = _point(at, "at", _grid(self))
    return _words(self, 4, [x, y, 0], attrs, "add_point")


def add_line(self: _Segment, start: Point, end: Point, *, rotation: int = 0, flags: int = 0,
             **attrs: _t.Any) -> _Record:
    """Appends a line from ``start`` to ``end`` (``rotation`` turns the end about the start)."""
    g = _grid(self)
    (x1, y1), (x2, y2) = _point(start, "start", g), _point(end, "end", g)
    return _words(self, 5, [x1, y1, x2, y2, _angle(rotation, "rotation")], attrs, "add_line",
                  flags=_int(flags, "flags", 0, 255))


def add_polyline(self: _Segment, points: _t.Sequence[Point], *, closed: bool = False,
                 **attrs: _t.Any) -> _t.List[_Record]:
    """Appends the lines through ``points`` as one run (back to the first point when
    ``closed``), marked in their flags as the conversion marks polylines and polygons: every
    line 0x10, the first also 0x02 (open) or 0x01 (closed), the last also 0x08."""
    pts = _points(points, "points", _grid(self))
    if len(pts) < 2:
        raise ValueError("points: a polyline has at least two points")
    if closed and pts[0] != pts[-1]:
        pts.append(pts[0])
    state = _attrs(attrs, "add_polyline")
    out = []
    n = len(pts) - 1
    for i in range(n):
        flags = RUN_MEMBER | ((RUN_CLOSED if closed else RUN_OPEN) if i == 0 else 0)
        if i == n - 1:
            flags |= RUN_END
        (x1, y1), (x2, y2) = pts[i], pts[i + 1]
        out.append(self._write(5, [x1, y1, x2, y2, 0], state, b"", flags))  # type: ignore[attr-defined]
    return out


def add_box(self: _Segment, corner: Point, opposite: Point, *, rotation: int = 0,
            kind: str = "box", **attrs: _t.Any) -> _Record:
    """Appends a box between two opposite corners; ``kind`` "box", "rounded-box" or "box-9"."""
    if kind not in BOX_KINDS:
        raise ValueError(f"kind: \"box\", \"rounded-box\" or \"box-9\", not {kind!r}")
    g = _grid(self)
    (x1, y1), (x2, y2) = _point(corner, "corner", g), _point(opposite, "opposite", g)
    return _words(self, BOX_KINDS[kind], [x1, y1, x2, y2, _angle(rotation, "rotation")], attrs,
                  "add_box")


def add_circle(self: _Segment, center: Point, radius: int, **attrs: _t.Any) -> _Record:
    """Appends a circle."""
    x, y = _point(center, "center", _grid(self))
    r = _int(radius, "radius", 0, GRID_TOP)
    return _words(self, 8, [x, y, r, 0], attrs, "add_circle")


def add_arc(self: _Segment, center: Point, radius: int, start_angle: int, end_angle: int, *,
            rotation: int = 0, **attrs: _t.Any) -> _Record:
    """Appends an arc from ``start_angle`` to ``end_angle`` (whole degrees, 0 toward +x and 90
    toward -y)."""
    x, y = _point(center, "center", _grid(self))
    r = _int(radius, "radius", 0, GRID_TOP)
    return _words(self, 10, [x, y, r, _angle(start_angle, "start_angle"),
                             _angle(end_angle, "end_angle"), _angle(rotation, "rotation")],
                  attrs, "add_arc")


def add_quad(self: _Segment, points: _t.Sequence[Point], *, param: int = 0, rotation: int = 0,
             **attrs: _t.Any) -> _Record:
    """Appends a four-point figure."""
    pts = _points(points, "points", _grid(self))
    if len(pts) != 4:
        raise ValueError(f"points: a four-point figure has 4 points, {len(pts)} given")
    words = [c for p in pts for c in p] + [_int(param, "param"), _angle(rotation, "rotation")]
    return _words(self, 12, words, attrs, "add_quad")


def add_text(self: _Segment, at: Point, text: str, *, angle: int = 0, **attrs: _t.Any) -> _Record:
    """Appends ``text`` with its insertion point at ``at``, turned by ``angle`` degrees about
    it; its height and width come from ``text_height`` and ``text_width``."""
    x, y = _point(at, "at", _grid(self))
    data = _bytes(text, "text", TEXT_LIMIT)
    return _words(self, 13, [x, y, _angle(angle, "angle")], attrs, "add_text", text=data)


def add_instance(self: _Segment, symbol: str, at: Point, angle: int = 0,
                 scale: _t.Union[float, _t.Tuple[float, float]] = 1.0, **attrs: _t.Any) -> _Record:
    """Places the symbol segment ``symbol`` with its origin at ``at``, turned by ``angle``
    degrees and scaled (one factor, or x and y)."""
    name = _bytes(symbol, "symbol", SYMBOL_LIMIT)
    x, y = _point(at, "at", _grid(self))
    if isinstance(scale, tuple):
        if len(scale) != 2:
            raise ValueError("scale: one factor or two (x, y)")
        sx, sy = scale
    else:
        sx = sy = scale
    for v in (sx, sy):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise TypeError(f"scale: a number, not {type(v).__name__}")
        if not 0 < abs(v) < 1e30:
            raise ValueError(f"scale: {v} is no factor a symbol is placed with")
    return self._write_instance(name, x, y, _angle(angle, "angle"), float(sx), float(sy),  # type: ignore[attr-defined]
                                _attrs(attrs, "add_instance"))


def add_kind36(self: _Segment, start: Point, end: Point, spread: Point = (0, 0), *, mode: int = 0,
               param: int = 0, rotation: int = 0, **attrs: _t.Any) -> _Record:
    """Appends a record of kind 36: two points and a spread by which its box grows."""
    g = _grid(self)
    (x1, y1), (x2, y2) = _point(start, "start", g), _point(end, "end", g)
    dx, dy = _point(spread, "spread", (-GRID_TOP, GRID_TOP))
    words = [_int(mode, "mode"), x1, y1, x2, y2, dx, dy, _int(param, "param"),
             _angle(rotation, "rotation")]
    return _words(self, 36, words, attrs, "add_kind36")


def add_wall(self: _Segment, start: Point, end: Point, width: int, *, param: int = 0,
             rotation: int = 0, **attrs: _t.Any) -> _Record:
    """Appends a wall from ``start`` to ``end``."""
    g = _grid(self)
    (x1, y1), (x2, y2) = _point(start, "start", g), _point(end, "end", g)
    words = [x1, y1, x2, y2, _int(width, "width", 0, GRID_TOP), _int(param, "param"), 0, 0, 0, 0,
             0, _angle(rotation, "rotation")]
    return _words(self, 37, words, attrs, "add_wall")


def add_property(self: _Segment, name: str, value: str) -> _Record:
    """Appends a property record "name=value" to the segment."""
    n = _bytes(name, "name", NAME_LIMIT)
    v = _bytes(value, "value", VALUE_LIMIT)
    if not n:
        raise ValueError("name: a property has a name")
    return self._write_property(n, v)  # type: ignore[attr-defined, no-any-return]


def add_lines(self: _Segment, lines: "numpy.typing.ArrayLike", **attrs: _t.Any) -> int:
    """Appends many lines in one call: ``lines`` of shape (N, 4) (x1, y1, x2, y2) or (N, 2, 2),
    all with the same graphic attributes. Every coordinate is checked before any line is
    written. Returns N."""
    import numpy as np
    a = np.asarray(lines)
    if a.dtype.kind not in "iu":
        raise TypeError(f"lines: an array of integers, not of {a.dtype}")
    if a.ndim == 3 and a.shape[1:] == (2, 2):
        a = a.reshape(len(a), 4)
    if a.ndim != 2 or a.shape[1] != 4:
        raise ValueError(f"lines: an array of shape (N, 4) or (N, 2, 2), not {a.shape}")
    low, high = _grid(self)
    if a.size:
        bad = np.nonzero((a < low) | (a > high))
        if len(bad[0]):
            row, col = int(bad[0][0]), int(bad[1][0])
            raise ValueError(f"lines[{row}]: {'xy'[col % 2]} {int(a[row, col])} lies outside the "
                             f"coordinate range {low} to {high}")
    state = _attrs(attrs, "add_lines")
    return self._write_lines(np.ascontiguousarray(a, dtype=np.int32), state)  # type: ignore[attr-defined, no-any-return]


def points(self: _Segment) -> _t.Tuple["numpy.ndarray[_t.Any, _t.Any]", "numpy.ndarray[_t.Any, _t.Any]"]:
    """Every point of every record in one walk: an (N, 2) int32 array, and the index of each
    point's record (``Record.index``) as an int64 array."""
    return self._points()  # type: ignore[attr-defined, no-any-return]


def kinds(self: _Segment) -> "numpy.ndarray[_t.Any, _t.Any]":
    """The kind number of every record (``Record.kind_number``), as an int32 array."""
    return self._kinds()  # type: ignore[attr-defined, no-any-return]


def colors(self: _Segment) -> "numpy.ndarray[_t.Any, _t.Any]":
    """The colour in force for every record as 0xRRGGBB (``int(rec.state.color[1:], 16)``),
    as an int32 array."""
    return self._colors()  # type: ignore[attr-defined, no-any-return]


def delete_segment(self: _Segment) -> None:
    """Removes the segment and its records (not a system segment, nor a symbol still placed)."""
    self._delete()  # type: ignore[attr-defined]


def clear_segment(self: _Segment) -> None:
    """Forgets every record of the segment."""
    self._clear()  # type: ignore[attr-defined]


def move_segment(self: _Segment, dx: int, dy: int) -> None:
    """Moves every record of the segment by (dx, dy)."""
    self._move_records(_int(dx, "dx"), _int(dy, "dy"))  # type: ignore[attr-defined]


def _reorder(where: str) -> _t.Any:
    def run(self: _Segment) -> None:
        self._reorder(where)  # type: ignore[attr-defined]
    run.__name__ = f"move_{where}"
    run.__doc__ = {"first": "Puts the segment first in the drawing's list.",
                   "last": "Puts the segment last in the drawing's list.",
                   "up": "Moves the segment before the segment of its kind before it.",
                   "down": "Moves the segment after the segment of its kind after it."}[where]
    return run


def copy_segment(self: _Segment, drawing: _Drawing, name: _t.Optional[str] = None) -> _Segment:
    """Copies the segment with its records into ``drawing`` (another one, or the same under
    another ``name``), as a new segment of the same kind; the symbols it places must be there."""
    n = _bytes(self.name if name is None else name, "name", SEGMENT_LIMIT)
    return self._copy_to(drawing, n)  # type: ignore[attr-defined, no-any-return]


# ---------------------------------------------------------------------------------------------
# Changing records

_record_getters = {name: getattr(_Record, name).fget for name in
                   ("points", "text", "rotation", "radius", "start_angle", "end_angle", "scale",
                    "width", "hidden", "selected", "flags", "index")}


def _bounds_of(rec: _Record) -> _t.Tuple[int, int]:
    return _grid(rec.segment)


def _set_points(self: _Record, value: _t.Sequence[Point]) -> None:
    self._set_points(_points(value, "points", _bounds_of(self)))  # type: ignore[attr-defined]


def _set_text(self: _Record, value: str) -> None:
    if self.kind != "text":
        raise TypeError(f"text: a {self.kind} record has no text")
    self._set_text(_bytes(value, "text", TEXT_LIMIT))  # type: ignore[attr-defined]


def _field(name: str, check: _t.Any) -> _t.Any:
    def set_value(self: _Record, value: _t.Any) -> None:
        self._set_field(name, check(value, name))  # type: ignore[attr-defined]
    return property(_record_getters[name], set_value, doc=f"The record's {name}; settable.")


def _scale(value: _t.Any, name: str) -> _t.Tuple[float, float]:
    if isinstance(value, tuple):
        sx, sy = value
    else:
        sx = sy = value
    for v in (sx, sy):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise TypeError(f"{name}: a number, not {type(v).__name__}")
    return float(sx), float(sy)


def _flag(name: str) -> _t.Any:
    def set_value(self: _Record, value: _t.Any) -> None:
        if name == "flags":
            v = _int(value, name, 0, 255)
        elif isinstance(value, bool):
            v = int(value)
        else:
            raise TypeError(f"{name}: True or False")
        self._set_flag(name, v)  # type: ignore[attr-defined]
    return property(_record_getters[name], set_value, doc=f"The record's {name}; settable.")


def _attribute(name: str) -> _t.Any:
    def get(self: _Record) -> _t.Any:
        return getattr(self.state, name)

    def set_value(self: _Record, value: _t.Any) -> None:
        if name in ("color", "fill_color"):
            v = color_value(value, name)
        elif name in ("text_height", "text_width", "line_weight"):
            v = _int(value, name, 0, INT32_MAX)
        else:
            v = _int(value, name)
        self._set_attribute(name, v)  # type: ignore[attr-defined]
    return property(get, set_value, doc=f"The {name} in force for this record alone; settable.")


def record_extents(self: _Record) -> _t.Any:
    """The record's box as the store measures it (None when it has none)."""
    return self._extents()  # type: ignore[attr-defined]


def record_index(self: _Record) -> int:
    return self._index()  # type: ignore[attr-defined, no-any-return]


def delete_record(self: _Record) -> None:
    """Removes the record from its segment."""
    self._delete()  # type: ignore[attr-defined]


def move_record(self: _Record, dx: int, dy: int) -> None:
    """Moves the record by (dx, dy) (an instance's placed box follows)."""
    dx, dy = _int(dx, "dx"), _int(dy, "dy")
    low, high = _bounds_of(self)
    if self.kind not in ("kind-36",):
        for i, (x, y) in enumerate(self.points):
            if not (low <= x + dx <= high and low <= y + dy <= high):
                raise ValueError(f"dx, dy: point {i} would lie outside the coordinate range "
                                 f"{low} to {high}")
    self._move(dx, dy)  # type: ignore[attr-defined]


def copy_record(self: _Record, segment: _Segment) -> _Record:
    """Appends a copy of the record with its graphic state and flags to ``segment`` (of this
    drawing or another) and returns it."""
    return self._copy_to(segment)  # type: ignore[attr-defined, no-any-return]


# ---------------------------------------------------------------------------------------------
# Drawings


def add_segment(self: _Drawing, name: str, kind: str = "layer") -> _Segment:
    """Makes a new empty segment: ``kind`` "layer" (drawn), "symbol" (placed by instances) or
    "system". ValueError when the drawing has one of that name and kind."""
    if kind not in SEGMENT_KINDS:
        raise ValueError(f"kind: \"layer\", \"symbol\" or \"system\", not {kind!r}")
    n = _bytes(name, "name", SEGMENT_LIMIT)
    if not n:
        raise ValueError("name: a segment has a name")
    return self._add_segment(n, SEGMENT_KINDS[kind])  # type: ignore[attr-defined, no-any-return]


def save(self: _Drawing) -> None:
    """Saves the drawing through the store's save: a complete copy is written and then put in
    place at once, the previous file kept as ".BAK"; a new drawing is written at its path. The
    drawing stays open. A failed save raises and leaves every file as it was."""
    self._save()  # type: ignore[attr-defined]


def save_as(self: _Drawing, path: PathLike) -> None:
    """Writes the drawing to ``path`` (replacing a file there at once, never in part) and goes
    on with it there: the next ``save()`` saves at ``path``."""
    self._save_as(os.fsencode(os.fspath(path)))  # type: ignore[attr-defined]


def new(path: PathLike, title: str = "") -> _Drawing:
    """A new current-format drawing to be saved at ``path``, with the store's default
    properties and ``title`` as its "$name". Nothing is written to ``path`` until ``save()``;
    a drawing closed unsaved leaves nothing behind."""
    t = _bytes(title, "title", VALUE_LIMIT)
    return _dfdraw._new(os.fsencode(os.fspath(path)), t)  # type: ignore[no-any-return]


# ---------------------------------------------------------------------------------------------
# Typed drawing properties

BOOLEAN = {"$blueprint", "$grid", "$snap", "$orthogonal", "$crosshairs"}
INTEGER = {"$background", "$grid.x", "$grid.y", "$grid.threshold", "$snap.x", "$snap.y",
           "$dimtextheight", "$dimtextwidth", "$curvesegments", "$wallwidth", "$houseproperty"}
RECTANGLES = ("$limits", "$paper")
SIDES = ("top", "left", "right", "bottom")
ENUMERATED = {
    "$units": ("none", "english", "metric", "feet", "inches", "decimal"),
    "$paper": ("none", "A", "B", "C", "D", "E", "A0", "A1", "A2", "A3", "A4", "Custom"),
    "$dimmark": ("none", "arrow", "tick"),
}

PropertyValue = _t.Union[str, int, bool]


def property_kind(name: str) -> str:
    """"boolean", "integer", "enumerated" or "text": how the store types the property."""
    if name in BOOLEAN:
        return "boolean"
    if name in ENUMERATED:
        return "enumerated"
    if name in INTEGER:
        return "integer"
    base, _, side = name.rpartition(".")
    if base in RECTANGLES and side in SIDES:
        return "integer"
    return "text"


def _atol(text: str) -> int:
    """The number at the start of a text, as the store reads integer properties."""
    s = text.lstrip()
    n = 0
    sign = 1
    if s[:1] in "+-" and s[:1]:
        sign = -1 if s[0] == "-" else 1
        s = s[1:]
    for c in s:
        if not c.isdigit():
            break
        n = n * 10 + int(c)
    return sign * n


class Properties(_t.MutableMapping[str, PropertyValue]):
    """The drawing properties, typed by their kind: booleans ("$grid", "$snap", ...) read True
    when present and False removes them; integers ("$wallwidth", "$limits.left", ...) are int
    and 0 removes them; enumerated ones ("$units", "$paper", "$dimmark") are names of their
    table (a table index is taken too); every other property is text. Changes are written at
    once (in a drawing that may be changed) and saved with the drawing."""

    def __init__(self, drawing: _Drawing):
        self._drawing = drawing

    def as_text(self) -> _t.Dict[str, str]:
        """Every property as stored: name and value texts, in the order of their names."""
        return _raw_properties(self._drawing)  # type: ignore[no-any-return]

    def __getitem__(self, name: str) -> PropertyValue:
        text = self.as_text()[name]
        kind = property_kind(name)
        if kind == "boolean":
            return True
        if kind == "integer":
            return _atol(text)
        if kind == "enumerated":
            for entry in ENUMERATED[name]:
                if entry.lower() == text.lower():
                    return entry
        return text

    def __setitem__(self, name: str, value: PropertyValue) -> None:
        n = _bytes(name, f"property name {name[:24]!r}", NAME_LIMIT)
        if not n:
            raise ValueError("name: a property has a name")
        kind = property_kind(name)
        if kind == "boolean":
            if not isinstance(value, bool):
                raise TypeError(f"{name}: a boolean property takes True or False")
            if value:
                self._drawing.set_property(name, "1")
            else:
                self._drawing.delete_property(name)
        elif kind == "integer":
            v = _int(value, name)
            if v:
                self._drawing.set_property(name, str(v))
            else:
                self._drawing.delete_property(name)
        elif kind == "enumerated":
            table = ENUMERATED[name]
            if isinstance(value, str):
                match = [e for e in table if e.lower() == value.lower()]
                if not match:
                    raise ValueError(f"{name}: one of {', '.join(table)}, not {value!r}")
                entry = match[0]
            else:
                entry = table[_int(value, name, 0, len(table) - 1)]
            self._drawing.set_property(name, entry)
        else:
            if not isinstance(value, str):
                raise TypeError(f"{name}: a text property takes a str, not "
                                f"{type(value).__name__}")
            _bytes(value, name, VALUE_LIMIT)
            self._drawing.set_property(name, value)

    def __delitem__(self, name: str) -> None:
        if name not in self.as_text():
            raise KeyError(name)
        self._drawing.delete_property(name)

    def __iter__(self) -> _t.Iterator[str]:
        return iter(self.as_text())

    def __len__(self) -> int:
        return len(self.as_text())

    def __repr__(self) -> str:
        if self._drawing.closed:
            return "<dfdraw.Properties of a closed drawing>"
        return f"<dfdraw.Properties {dict(self)!r}>"


_raw_properties = _Drawing.properties.fget  # type: ignore[attr-defined]


def _properties(self: _Drawing) -> Properties:
    if self.closed:
        _raw_properties(self)  # raises ClosedDrawingError
    return Properties(self)


def install() -> None:
    """Puts the writers onto the extension's classes."""
    for name, fn in (("add_point", add_point), ("add_line", add_line),
                     ("add_polyline", add_polyline), ("add_box", add_box),
                     ("add_circle", add_circle), ("add_arc", add_arc), ("add_quad", add_quad),
                     ("add_text", add_text), ("add_instance", add_instance),
                     ("add_kind36", add_kind36), ("add_wall", add_wall),
                     ("add_property", add_property), ("add_lines", add_lines),
                     ("points", points), ("kinds", kinds), ("colors", colors),
                     ("delete", delete_segment), ("clear", clear_segment),
                     ("move", move_segment), ("copy_to", copy_segment)):
        setattr(_Segment, name, fn)
    for where in ("first", "last", "up", "down"):
        setattr(_Segment, f"move_{where}", _reorder(where))
    setattr(_Record, "points", property(_record_getters["points"], _set_points,
                                       doc="The record's points; settable (as many as the "
                                           "kind has)."))
    setattr(_Record, "text", property(_record_getters["text"], _set_text,
                                     doc="The text of a text record; settable."))
    setattr(_Record, "rotation", _field("rotation", _int))
    setattr(_Record, "radius", _field("radius", lambda v, n: _int(v, n, 0, GRID_TOP)))
    setattr(_Record, "start_angle", _field("start_angle", _int))
    setattr(_Record, "end_angle", _field("end_angle", _int))
    setattr(_Record, "scale", _field("scale", _scale))
    setattr(_Record, "width", _field("width", lambda v, n: _int(v, n, 0, GRID_TOP)))
    setattr(_Record, "hidden", _flag("hidden"))
    setattr(_Record, "selected", _flag("selected"))
    setattr(_Record, "flags", _flag("flags"))
    setattr(_Record, "index", property(record_index, doc="Position in the segment, counting "
                                                        "every record but links."))
    for name in ATTRIBUTES:
        setattr(_Record, name, _attribute(name))
    setattr(_Record, "extents", property(record_extents))
    setattr(_Record, "delete", delete_record)
    setattr(_Record, "move", move_record)
    setattr(_Record, "copy_to", copy_record)
    setattr(_Drawing, "add_segment", add_segment)
    setattr(_Drawing, "save", save)
    setattr(_Drawing, "save_as", save_as)
    setattr(_Drawing, "properties", property(_properties, doc=Properties.__doc__))
