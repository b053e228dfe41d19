"""Conversions: one drawing as dfconvert converts it, failures that change nothing, and whole
folders with the program's report."""
import hashlib
import json
import os
import threading
import time

import pytest

import dfdraw
from conftest import copy, run_dfconvert


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_convert_makes_what_dfconvert_makes(make, tmp_path):
    src = make("sample", "src.drw")
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    mine, theirs = copy(src, tmp_path / "a/plan.drw"), copy(src, tmp_path / "b/plan.drw")
    result = dfdraw.convert(tmp_path / "a/plan")  # ".drw" added, as the program adds it
    out = run_dfconvert("--verbose", "plan", cwd=tmp_path / "b")
    assert out.returncode == 0, out.stderr
    assert digest(mine) == digest(theirs)
    assert digest(tmp_path / "a/plan.dro") == digest(src)
    assert result.completed and not result.already_converted
    assert result.path == str(mine) and result.backup == str(tmp_path / "a/plan.dro")
    assert f"{result.segments} segments, {result.primitives} primitive records read, " \
           f"{result.written} records converted" in out.stdout
    assert result.bytes_in == src.stat().st_size and result.bytes_out == mine.stat().st_size
    assert result.dropped["properties"] == {"$wallwidth": 1}
    with dfdraw.open(mine) as d:
        assert d.format == "current" and d.title == "Sample floor plan"


def test_dry_run_changes_nothing(make, tmp_path):
    path = make("sample", "plan.drw")
    before = digest(path)
    result = dfdraw.convert(path, dry_run=True)
    assert result.completed and result.written > 0 and result.bytes_out == 0
    assert digest(path) == before and not (tmp_path / "plan.dro").exists()


@pytest.mark.parametrize("case", ["already converted", "damaged", "missing"])
def test_failed_conversion_raises_and_changes_nothing(make, tmp_path, case):
    path = tmp_path / "d.drw"
    if case == "already converted":
        make("shapes", "d.drw")
        dfdraw.convert(path)
        (tmp_path / "d.dro").unlink()
    elif case == "damaged":
        make("broken-link", "d.drw")
    before = sorted(p.name for p in tmp_path.iterdir())
    content = digest(path) if path.exists() else None
    with pytest.raises(dfdraw.ConversionError) as caught:
        dfdraw.convert(path)
    e = caught.value
    assert e.file == str(path) and e.result is not None and not e.result.completed
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    if content is not None:
        assert digest(path) == content
    if case == "already converted":
        assert e.result.already_converted and "converted" in e.text
    elif case == "damaged":
        assert e.result.damage == 1 and e.text.startswith("DF Convert Error: damaged drawing")
        assert e.reports[-1] == e.text
        salvaged = dfdraw.convert(path, salvage=True)
        assert salvaged.completed and salvaged.damage == 1
        assert salvaged.message.startswith("damaged drawing salvaged")
    else:
        assert isinstance(e, FileNotFoundError) and e.code == 5


def tree(make, tmp_path):
    root = tmp_path / "archive"
    make("sample", "archive/plan.drw")
    make("shapes", "archive/sub/shapes.DRW")
    make("broken-link", "archive/sub/deeper/bad.drw")
    make("sample", "archive/done.drw")
    dfdraw.convert(root / "done.drw")
    (root / "notes.txt").write_text("not a drawing, not named like one\n")
    return root


def test_convert_tree_counts_and_reports_as_dfconvert(make, tmp_path):
    root = tree(make, tmp_path)
    shallow = dfdraw.convert_tree(root)
    assert (shallow.converted, shallow.already_converted, shallow.failed) == (1, 1, 0)
    assert shallow.status == 0 and shallow.ok and shallow.report is None
    report = tmp_path / "r.jsonl"
    deep = dfdraw.convert_tree(root, recursive=True, jobs=4, report=report)
    assert (deep.converted, deep.already_converted, deep.failed) == (1, 2, 1)
    assert deep.status == 1 and not deep.ok
    lines = [json.loads(line) for line in report.read_text().splitlines()]
    assert deep.records == lines and deep.report == str(report)
    by_path = {r["path"]: r["status"] for r in lines}
    assert by_path == {str(root / "plan.drw"): "already-converted",
                       str(root / "done.drw"): "already-converted",
                       str(root / "sub/shapes.DRW"): "converted",
                       str(root / "sub/deeper/bad.drw"): "failed"}
    assert any("damaged drawing" in m for m in deep.messages)
    # the program over a fresh copy of the same archive says the same
    make("sample", "again/plan.drw")
    make("broken-link", "again/sub/bad.drw")
    ours = dfdraw.convert_tree(tmp_path / "again", recursive=True)
    make("sample", "again2/plan.drw")
    make("broken-link", "again2/sub/bad.drw")
    out = run_dfconvert("-r", "--report", tmp_path / "p.jsonl", tmp_path / "again2")
    assert out.returncode == ours.status == 1
    theirs = [json.loads(line) for line in (tmp_path / "p.jsonl").read_text().splitlines()]
    strip = lambda r: {k: v for k, v in r.items() if k not in ("path", "ms")}  # noqa: E731
    assert sorted(map(json.dumps, map(strip, ours.records))) == \
        sorted(map(json.dumps, map(strip, theirs)))


def test_convert_tree_that_cannot_run_raises(make, tmp_path):
    root = tree(make, tmp_path)
    (tmp_path / "ro").mkdir()
    with pytest.raises(dfdraw.DrawingError, match="report"):
        dfdraw.convert_tree(root, report=tmp_path / "no-such-folder" / "r.jsonl")
    with pytest.raises(ValueError):
        dfdraw.convert_tree(root, jobs=-1)


@pytest.mark.parametrize("work", ["convert", "render"])
def test_long_work_lets_other_threads_run(make, tmp_path, work):
    """While a large drawing converts or is drawn, the interpreter goes on in another thread.
    A call that kept the GIL would stop the watching loop for the whole call; released, the
    loop's longest pause stays a small part of it (the interpreter's switch interval)."""
    # sizes that take a fraction of a second each (cairo draws far fewer records a second)
    path = make("large", "big.drw", 400000 if work == "convert" else 20000)
    outcome = {}

    def run():
        start = time.perf_counter()
        if work == "convert":
            outcome["done"] = dfdraw.convert(path).completed
        else:
            outcome["done"] = dfdraw.render(path, tmp_path / "big.png", size=200) == []
        outcome["took"] = time.perf_counter() - start

    t = threading.Thread(target=run)
    last = time.perf_counter()
    longest = 0.0
    t.start()
    while t.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    t.join()
    assert outcome["done"]
    assert longest < outcome["took"] / 2, (longest, outcome["took"])


def test_convert_tree_skips_links_out_of_the_tree_unless_asked(make, tmp_path):
    make("sample", "elsewhere/plan.drw")
    (tmp_path / "archive").mkdir()
    os.symlink(tmp_path / "elsewhere" / "plan.drw", tmp_path / "archive" / "linked.drw")
    skipped = dfdraw.convert_tree(tmp_path / "archive")
    assert (skipped.skipped_link, skipped.converted, skipped.status) == (1, 0, 0)
    assert [r["status"] for r in skipped.records] == ["skipped-link"]
    assert not (tmp_path / "elsewhere" / "plan.dro").exists()
    followed = dfdraw.convert_tree(tmp_path / "archive", follow_links=True)
    assert (followed.skipped_link, followed.converted) == (0, 1)
    assert (tmp_path / "elsewhere" / "plan.dro").exists()
