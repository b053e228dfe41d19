"""Converting whole archives: dfconvert over folders, on worker threads, with its report."""
from __future__ import annotations

import json
import os
import tempfile
import dataclasses
import typing as _t

from . import _dfdraw
from ._types import DrawingError

PathArg = _t.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclasses.dataclass
class TreeSummary:
    """What :func:`convert_tree` did.

    ``records`` holds one dict per drawing, the lines of the program's JSON Lines report
    (``path``, ``status`` -- "converted", "already-converted", "failed", "would-convert" or
    "skipped-link" (a symbolic link to a drawing outside the folders walked) --,
    ``message``, ``segments``, ``records_read``, ``records_written``, ``dropped``, ``damage``,
    ``bytes_in``, ``bytes_out``, ``ms``), in the order the drawings ended.
    """

    converted: int = 0
    already_converted: int = 0
    failed: int = 0
    would_convert: int = 0
    skipped_link: int = 0
    status: int = 0  # dfconvert's exit status: 0 all done, 1 any failed, 2 memory ran out
    records: _t.List[_t.Dict[str, _t.Any]] = dataclasses.field(default_factory=list)
    messages: _t.List[str] = dataclasses.field(default_factory=list)  # what dfconvert shows on standard error
    report: _t.Optional[str] = None  # the report file, when one was asked for

    @property
    def ok(self) -> bool:
        """True when no drawing failed."""
        return self.status == 0


def convert_tree(paths: _t.Union[PathArg, _t.Iterable[PathArg]], *, recursive: bool = False,
                 jobs: int = 0, report: _t.Optional[PathArg] = None, salvage: bool = False,
                 dry_run: bool = False, follow_links: bool = False) -> TreeSummary:
    """Converts every legacy drawing (``*.drw``, any case) that ``paths`` stand for, as
    ``dfconvert`` does with folders: a folder by its entries in name order (subfolders too
    with ``recursive``), drawings found converted already counted as such, ``jobs``
    conversions at once (0: one per CPU this process may use), the JSON Lines report written to
    ``report`` when given. A symbolic link to a drawing outside the folders walked is skipped
    (``skipped_link``) unless ``follow_links``. A drawing that fails is counted and recorded, not raised; a run that cannot start
    (an unusable temporary folder, a report that cannot be written) raises
    :class:`DrawingError`. The GIL is released while the run goes on.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    names = [os.fsencode(os.fspath(p)) for p in paths]
    if jobs < 0:
        raise ValueError("jobs must be 0 (one per core) or more")
    scratch = None
    if report is None:
        scratch = tempfile.TemporaryDirectory(prefix="dfdraw-report-")
        report_path = os.path.join(scratch.name, "report.jsonl")
    else:
        given = os.fspath(report)
        report_path = os.fsdecode(given) if isinstance(given, bytes) else given
    try:
        status, errors = _dfdraw._convert_tree(names, recursive, jobs, os.fsencode(report_path),
                                               salvage, dry_run, follow_links)
        records: _t.List[_t.Dict[str, _t.Any]] = []
        if os.path.exists(report_path):
            with open(report_path, encoding="utf-8", errors="replace") as f:
                records = [json.loads(line) for line in f if line.strip()]
    finally:
        if scratch is not None:
            scratch.cleanup()
    summary = TreeSummary(status=status, records=records,
                          messages=[line for line in errors.splitlines() if line],
                          report=None if scratch is not None else report_path)
    for r in records:
        key = r.get("status", "failed").replace("-", "_")
        setattr(summary, key, getattr(summary, key) + 1)
    if status != 0 and summary.failed == 0:
        text = summary.messages[-1] if summary.messages else "the conversion could not run"
        if text.startswith("dfconvert: "):
            text = text[len("dfconvert: "):]
        shown = ", ".join(os.fsdecode(n) for n in names)
        raise DrawingError(shown, 0, text, summary.messages)
    return summary
