"""Reading, making, changing, converting and drawing architectural drawing files.

    import dfdraw
    with dfdraw.open("plan.drw") as d:          # either format, read-only unless mode="rw"
        print(d.format, d.version, d.title, d.extents)
        for seg in d.segments:                  # layers, symbols, system segments
            for rec in seg.records():           # one at a time, decoded
                print(rec.kind, rec.points, rec.state.color)
    with dfdraw.new("new.drw", title="Shed") as d:   # a new current-format drawing
        walls = d.add_segment("WALLS")
        walls.add_line((1000, 1000), (5000, 1000), color="#c00000", line_weight=4)
        d.save()                                # nothing is at new.drw before this
    dfdraw.convert("plan.drw")                  # as dfconvert does it
    dfdraw.render("plan.drw", "plan.svg")       # or .png / .pdf

Failures raise :class:`DrawingError` (with ``FileNotFoundError`` or ``PermissionError``
where the file system is the cause); the module itself prints nothing.
"""
from __future__ import annotations

import os
from typing import Iterable, Iterator, List, Optional, Union

from . import _dfdraw
from ._dfdraw import Drawing, GraphicState, Record, RecordIterator, Segment
from ._types import (Box, ClosedDrawingError, ConversionError, ConvertResult, DrawingError,
                     DrawingFileNotFoundError, DrawingIsADirectoryError, DrawingMemoryError,
                     DrawingOSError, DrawingPermissionError, Problem)
from ._tree import TreeSummary, convert_tree
from . import _write
from ._write import Properties, new

__version__: str = _dfdraw.__version__

__all__ = [
    "Box", "ClosedDrawingError", "ConversionError", "ConvertResult", "Drawing", "DrawingError",
    "DrawingFileNotFoundError", "DrawingIsADirectoryError", "DrawingMemoryError",
    "DrawingOSError", "DrawingPermissionError", "GraphicState", "Problem", "Properties",
    "Record", "RecordIterator", "Segment", "TreeSummary", "convert", "convert_tree", "new",
    "open", "render",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _path(path: PathLike) -> bytes:
    return os.fsencode(os.fspath(path))


def open(path: PathLike, mode: str = "r") -> Drawing:  # noqa: A001 - the module's entry point
    """Opens the drawing at ``path`` (legacy or current format) to read it.

    With ``mode="rw"`` a current-format drawing is opened to be changed as well: its
    properties (``set_property``, ``delete_property``), saved in place by ``save()`` (the file
    before kept as ".BAK"); changes not saved are discarded by ``close()``. A legacy drawing
    is converted before it is changed (``convert``). Raises :class:`DrawingFileNotFoundError`
    / :class:`DrawingPermissionError` when the file cannot be opened so, :class:`DrawingError`
    when it is no drawing or cannot be read.
    """
    return _dfdraw._open(_path(path), mode)


def render(drawing: Union[Drawing, PathLike], out: PathLike, *, hidden: bool = False,
           limits: bool = False, layers: Optional[Iterable[str]] = None,
           size: int = 1200) -> List[str]:
    """Draws ``drawing`` (an open drawing or a path) into ``out``: SVG, PNG or PDF by its name.

    ``hidden`` draws hidden records faded, ``limits`` makes the page the drawing's "$limits",
    ``layers`` draws only the layers named, ``size`` is the longer side in pixels (PNG) or
    points (PDF, SVG). Returns the warnings (instances of missing symbols and the like).
    The GIL is released while the picture is made.
    """
    chosen = [os.fsencode(name) for name in layers] if layers is not None else []
    if isinstance(drawing, Drawing):
        return _dfdraw._render(drawing, _path(out), hidden, limits, chosen, size)
    with open(drawing) as d:
        return _dfdraw._render(d, _path(out), hidden, limits, chosen, size)


def convert(path: PathLike, *, salvage: bool = False, dry_run: bool = False) -> ConvertResult:
    """Converts the legacy drawing at ``path`` in place, as ``dfconvert`` does.

    ".drw" is added to a name without an extension; the legacy file stays beside the result
    as ".dro". ``salvage`` converts a damaged drawing anyway; ``dry_run`` reads and converts
    in memory only and changes nothing. Returns what the run did; a run that fails raises
    :class:`ConversionError` (its ``result`` says what the run did) and changes nothing on
    disk. The GIL is released while the run goes on.
    """
    return _dfdraw._convert(_path(path), salvage, dry_run)


def _enter(self: Drawing) -> Drawing:
    return self


def _exit(self: Drawing, *exc: object) -> None:
    self.close()


def _repr(self: Drawing) -> str:
    if self.closed:
        return f"<dfdraw.Drawing {self.path!r} closed>"
    return f"<dfdraw.Drawing {self.path!r} {self.format} {self.version}>"


def _segment(self: Drawing, name: str, kind: Optional[str] = None) -> Segment:
    """The first segment called ``name`` (of ``kind`` when given); KeyError when none."""
    for seg in self.segments:
        if seg.name == name and (kind is None or seg.kind == kind):
            return seg
    raise KeyError(name)


def _records(self: Drawing) -> Iterator[Record]:
    """Every record of every segment, segment after segment."""
    for seg in self.segments:
        yield from seg.records()


def _render_method(self: Drawing, out: PathLike, **options: object) -> List[str]:
    """Draws this drawing into ``out``; see :func:`dfdraw.render`."""
    return render(self, out, **options)  # type: ignore[arg-type]


_drawing_extents = Drawing.extents.fget  # type: ignore[attr-defined]
_segment_extents = Segment.extents.fget  # type: ignore[attr-defined]


def _extents(self: Drawing) -> Optional[Box]:
    """Of every layer; None when nothing is drawn. Placed symbols are measured as they stand."""
    if self.writable and not self.closed:
        self._settle()  # type: ignore[attr-defined]
    return _drawing_extents(self)  # type: ignore[no-any-return]


def _seg_extents(self: Segment) -> Optional[Box]:
    """None when the segment draws nothing. Placed symbols are measured as they stand."""
    d = self._drawing_of()  # type: ignore[attr-defined]
    if d is not None:
        d._settle()
    return _segment_extents(self)  # type: ignore[no-any-return]


_write.install()
Drawing.extents = property(_extents)  # type: ignore[assignment]
Segment.extents = property(_seg_extents)  # type: ignore[assignment]
Drawing.__enter__ = _enter  # type: ignore[attr-defined]
Drawing.__exit__ = _exit  # type: ignore[attr-defined]
Drawing.__repr__ = _repr  # type: ignore[assignment]
Drawing.segment = _segment  # type: ignore[attr-defined]
Drawing.records = _records  # type: ignore[attr-defined]
Drawing.render = _render_method  # type: ignore[attr-defined]
