"""The exceptions and small value types of dfdraw, made by the extension as well."""
from __future__ import annotations

import os
import dataclasses
import typing as _t


class DrawingError(Exception):
    """A drawing could not be read, converted or drawn.

    ``file`` names the drawing (or picture), ``code`` is the library's error code (``DF_Error``:
    4 out of memory, 5 file access, 6 read, 8 not a drawing, 9 closed handle; 0 when the library
    gave none), ``text`` says what went wrong and ``reports`` holds what the libraries reported
    on the way, one ``"TITLE: TEXT"`` line each.
    """

    def __init__(self, file: str, code: int, text: str, reports: _t.Optional[_t.List[str]] = None):
        super().__init__(f"{file}: {text}")
        self.file = file
        self.code = code
        self.text = text
        self.reports = list(reports or [])


class ConversionError(DrawingError):
    """A conversion failed; ``result`` holds what the run did (a :class:`ConvertResult`)."""

    result: _t.Optional["ConvertResult"] = None


class ClosedDrawingError(DrawingError, ValueError):
    """The drawing was closed: its segments and records can no longer be used."""


class DrawingMemoryError(DrawingError, MemoryError):
    """Memory ran out reading or converting a drawing."""


class _ConversionMemoryError(DrawingMemoryError, ConversionError):
    pass


class _FileSystemError(DrawingError):
    def __init__(self, file: str, code: int, text: str, errno: int,
                 reports: _t.Optional[_t.List[str]] = None):
        OSError.__init__(self, errno, os.strerror(errno) if errno else text, file)
        self.file = file
        self.code = code
        self.text = text
        self.reports = list(reports or [])

    def __str__(self) -> str:
        return f"{self.file}: {self.text}"


class DrawingFileNotFoundError(_FileSystemError, FileNotFoundError):
    """The drawing does not exist (``errno`` ENOENT)."""


class DrawingPermissionError(_FileSystemError, PermissionError):
    """The drawing may not be read (``errno`` EACCES or EPERM)."""


class DrawingIsADirectoryError(_FileSystemError, IsADirectoryError):
    """A folder was named where a drawing belongs (``errno`` EISDIR)."""


class DrawingOSError(_FileSystemError, OSError):
    """The file system refused the drawing for another reason (``errno`` says which)."""


class _ConversionFileNotFoundError(DrawingFileNotFoundError, ConversionError):
    pass


class _ConversionPermissionError(DrawingPermissionError, ConversionError):
    pass


class _ConversionOSError(DrawingOSError, ConversionError):
    pass


def make_error(cause: str, file: str, code: int, text: str, errno: int,
               reports: _t.List[str], converting: bool = False) -> DrawingError:
    """The exception for one failure (called by the extension)."""
    import errno as codes
    if cause == "os":
        if converting:
            kind = {codes.ENOENT: _ConversionFileNotFoundError, codes.EACCES: _ConversionPermissionError,
                    codes.EPERM: _ConversionPermissionError}.get(errno, _ConversionOSError)
        else:
            kind = {codes.ENOENT: DrawingFileNotFoundError, codes.EACCES: DrawingPermissionError,
                    codes.EPERM: DrawingPermissionError,
                    codes.EISDIR: DrawingIsADirectoryError}.get(errno, DrawingOSError)
        return kind(file, code, text, errno, reports)
    kinds = {"closed": ClosedDrawingError, "conversion": ConversionError,
             "memory": _ConversionMemoryError if converting else DrawingMemoryError}
    return kinds.get(cause, DrawingError)(file, code, text, reports)


class Box(_t.NamedTuple):
    """A rectangle in drawing units; ``left``/``top`` are the minima (y grows down the page)."""

    left: int
    top: int
    right: int
    bottom: int

    @property
    def width(self) -> int:
        return self.right - self.left

    @property
    def height(self) -> int:
        return self.bottom - self.top


class Problem(_t.NamedTuple):
    """One problem found by :meth:`Drawing.check`: where it is and what it is."""

    where: str
    text: str

    def __str__(self) -> str:
        return f"{self.where}: {self.text}"


@dataclasses.dataclass
class ConvertResult:
    """What one conversion did (the fields of the program's report)."""

    path: str          # the legacy drawing as named (".drw" added when it had no extension)
    target: str        # the file converted: ``path`` with symbolic links resolved
    backup: str        # where the legacy file went (".dro")
    completed: bool
    segments: int      # legacy segments walked
    primitives: int    # primitive records read
    written: int       # records written into the new drawing
    dropped: _t.Dict[str, object]  # records left out by cause, "properties" by property name
    damage: int        # distinct problems met reading the legacy drawing
    first_damage: str
    out_of_memory: bool
    message: str       # the run's own report when it failed or salvaged
    already_converted: bool = False  # refused: the drawing is in the current format already
    bytes_in: int = 0  # size of the legacy drawing
    bytes_out: int = 0  # size of the converted drawing (0 in a dry run)
    reports: _t.List[str] = dataclasses.field(default_factory=list)  # every report of the run
