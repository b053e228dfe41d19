# Type stubs of the package dfdraw: the classes the extension defines and the functions of the
# package. The exceptions and value types come from dfdraw/_types.py, convert_tree from
# dfdraw/_tree.py.
import os
from typing import Dict, Iterable, Iterator, List, Literal, Optional, Tuple, Union

from ._tree import TreeSummary as TreeSummary
from ._tree import convert_tree as convert_tree
from ._types import Box as Box
from ._types import ClosedDrawingError as ClosedDrawingError
from ._types import ConversionError as ConversionError
from ._types import ConvertResult as ConvertResult
from ._types import DrawingError as DrawingError
from ._types import DrawingFileNotFoundError as DrawingFileNotFoundError
from ._types import DrawingMemoryError as DrawingMemoryError
from ._types import DrawingOSError as DrawingOSError
from ._types import DrawingPermissionError as DrawingPermissionError
from ._types import Problem as Problem

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class GraphicState:
    """The graphic state in force for a record."""
    @property
    def color(self) -> str: ...  # "#rrggbb"
    @property
    def line_style(self) -> int: ...
    @property
    def line_weight(self) -> int: ...
    @property
    def fill_style(self) -> int: ...
    @property
    def fill_color(self) -> str: ...  # "#rrggbb"
    @property
    def text_height(self) -> int: ...
    @property
    def text_width(self) -> int: ...
    @property
    def text_angle(self) -> Optional[int]: ...  # legacy drawings only

class Record:
    """One record of a segment, decoded; usable while its drawing is open."""
    @property
    def kind(self) -> str: ...  # "line", "box", "circle", "text", "instance", "color", ...
    @property
    def kind_number(self) -> int: ...
    @property
    def segment(self) -> Segment: ...
    @property
    def index(self) -> int: ...  # position in the segment, counting every record but links
    @property
    def points(self) -> List[Tuple[int, int]]: ...
    @property
    def text(self) -> Optional[str]: ...  # texts
    @property
    def symbol(self) -> Optional[str]: ...  # instances: the symbol placed
    @property
    def name(self) -> Optional[str]: ...  # property records
    @property
    def attribute(self) -> Optional[str]: ...  # state records: the attribute set
    @property
    def value(self) -> Optional[str]: ...  # property and state records
    @property
    def hidden(self) -> bool: ...
    @property
    def selected(self) -> bool: ...
    @property
    def flags(self) -> int: ...
    @property
    def rotation(self) -> Optional[int]: ...  # drawn records, whole degrees
    @property
    def radius(self) -> Optional[int]: ...  # circles and arcs
    @property
    def start_angle(self) -> Optional[int]: ...  # arcs
    @property
    def end_angle(self) -> Optional[int]: ...
    @property
    def width(self) -> Optional[int]: ...  # walls (and kind 36 in legacy drawings)
    @property
    def scale(self) -> Optional[Tuple[float, float]]: ...  # instances
    @property
    def params(self) -> List[int]: ...
    @property
    def state(self) -> GraphicState: ...

class RecordIterator(Iterator[Record]):
    def __iter__(self) -> RecordIterator: ...
    def __next__(self) -> Record: ...

class Segment:
    """One segment of a drawing."""
    @property
    def name(self) -> str: ...
    @property
    def kind(self) -> str: ...  # "layer", "symbol", "system" (or "kind-N")
    @property
    def kind_number(self) -> int: ...
    @property
    def value(self) -> int: ...
    @property
    def index(self) -> int: ...
    @property
    def extents(self) -> Optional[Box]: ...  # None when the segment draws nothing
    def records(self) -> RecordIterator: ...

class Drawing:
    """A drawing of either format, open to be read."""
    @property
    def path(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    @property
    def format(self) -> Literal["legacy", "current"]: ...
    @property
    def version(self) -> str: ...  # "V0.3", "V1.0", "V2.0"
    @property
    def tag(self) -> str: ...
    @property
    def file_size(self) -> int: ...
    @property
    def title(self) -> str: ...  # the "$name" property, "" when none
    @property
    def extents(self) -> Optional[Box]: ...  # of every layer; None when nothing is drawn
    @property
    def limits(self) -> Optional[Box]: ...  # "$limits" as stored; None when absent
    @property
    def properties(self) -> Dict[str, str]: ...
    @property
    def segments(self) -> List[Segment]: ...
    @property
    def reports(self) -> List[str]: ...  # what the readers reported, "TITLE: TEXT"
    @property
    def writable(self) -> bool: ...  # opened with mode "rw"
    @property
    def modified(self) -> bool: ...  # changed since it was opened or saved
    # Changes of a drawing opened "rw" (current format); saved by save(), discarded by close().
    def set_property(self, name: str, value: str) -> None: ...
    def delete_property(self, name: str) -> None: ...
    def save(self) -> None: ...  # in place, the file before kept as ".BAK"
    def segment(self, name: str, kind: Optional[str] = ...) -> Segment: ...
    def records(self) -> Iterator[Record]: ...
    def check(self) -> List[Problem]: ...
    def render(self, out: PathLike, *, hidden: bool = ..., limits: bool = ...,
               layers: Optional[Iterable[str]] = ..., size: int = ...) -> List[str]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Drawing: ...
    def __exit__(self, *exc: object) -> None: ...

def open(path: PathLike, mode: Literal["r", "rw"] = ...) -> Drawing: ...
def render(drawing: Union[Drawing, PathLike], out: PathLike, *, hidden: bool = ...,
           limits: bool = ..., layers: Optional[Iterable[str]] = ...,
           size: int = ...) -> List[str]: ...
def convert(path: PathLike, *, salvage: bool = ..., dry_run: bool = ...) -> ConvertResult: ...
