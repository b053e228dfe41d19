# Type stubs of the package dfdraw: the functions of the package; the classes the extension
# defines come from dfdraw/_dfdraw.pyi, the exceptions and value types from dfdraw/_types.py,
# convert_tree from dfdraw/_tree.py, the writers' helpers from dfdraw/_write.py.
import os
from typing import Dict, Iterable, Iterator, List, Literal, Optional, Tuple, Union

from ._dfdraw import Drawing as Drawing
from ._dfdraw import GraphicState as GraphicState
from ._dfdraw import Record as Record
from ._dfdraw import RecordIterator as RecordIterator
from ._dfdraw import Segment as Segment
from ._write import Properties as Properties
from ._write import new as new
from ._tree import TreeSummary as TreeSummary
from ._tree import convert_tree as convert_tree
from ._types import Box as Box
from ._types import ClosedDrawingError as ClosedDrawingError
from ._types import ConversionError as ConversionError
from ._types import ConvertResult as ConvertResult
from ._types import DrawingError as DrawingError
from ._types import DrawingFileNotFoundError as DrawingFileNotFoundError
from ._types import DrawingIsADirectoryError as DrawingIsADirectoryError
from ._types import DrawingMemoryError as DrawingMemoryError
from ._types import DrawingOSError as DrawingOSError
from ._types import DrawingPermissionError as DrawingPermissionError
from ._types import Problem as Problem

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


__version__: str

def open(path: PathLike, mode: Literal["r", "rw"] = ...) -> Drawing: ...
def render(drawing: Union[Drawing, PathLike], out: PathLike, *, hidden: bool = ...,
           limits: bool = ..., layers: Optional[Iterable[str]] = ...,
           size: int = ...) -> List[str]: ...
def convert(path: PathLike, *, salvage: bool = ..., dry_run: bool = ...) -> ConvertResult: ...
