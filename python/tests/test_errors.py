"""Failures: the exceptions and what they carry, drawings used after they are closed, damage
met by a walk, and a module that prints nothing of its own."""
import errno
import os
import shutil
import subprocess
import sys

import pytest

import dfdraw
from conftest import DFINFO, program


@pytest.mark.parametrize("what, expected, code", [
    ("missing", dfdraw.DrawingFileNotFoundError, 5),
    ("folder", dfdraw.DrawingError, 5),
    ("fifo", dfdraw.DrawingError, 5),
    ("text", dfdraw.DrawingError, 8),
    ("empty", dfdraw.DrawingError, 8),
    ("cut legacy header", dfdraw.DrawingError, 6),
])
def test_open_refuses(tmp_path, make, what, expected, code):
    path = tmp_path / "d.drw"
    if what == "folder":
        path.mkdir()
    elif what == "fifo":
        os.mkfifo(path)  # no writer: an open that waited on it would hang the test
    elif what == "text":
        path.write_text("not a drawing\n")
    elif what == "empty":
        path.write_bytes(b"")
    elif what == "cut legacy header":
        path.write_bytes(make("shapes", "s.drw").read_bytes()[:100])
    with pytest.raises(expected) as caught:
        dfdraw.open(path)
    e = caught.value
    assert isinstance(e, dfdraw.DrawingError)
    assert e.file == str(path) and e.text and str(path) in str(e)
    assert e.code == code
    if what == "missing":
        assert isinstance(e, FileNotFoundError) and e.errno == errno.ENOENT
        assert e.filename == str(path)


def test_open_refuses_other_modes(make):
    path = make("shapes", "s.drw")
    with pytest.raises(ValueError, match="mode"):
        dfdraw.open(path, mode="w")
    with dfdraw.open(path) as d:
        assert not d.writable


@pytest.mark.parametrize("call, bits", [
    ("dfdraw.open(path)", 0o000),           # a file that may not be read
    ("dfdraw.open(path, 'rw')", 0o444),     # a file that may not be written
    ("dfdraw.convert(path)", 0o555),        # a folder that takes no new file
])
def test_what_the_file_system_refuses_is_a_permission_error(make, converted, tmp_path, call,
                                                             bits):
    if call.startswith("dfdraw.convert"):
        (tmp_path / "ro").mkdir()
        path = make("sample", "ro/plan.drw")
        target = path.parent
    else:
        path = target = converted("shapes", "s.drw")
    code = ("import dfdraw, sys\n"
            "path = sys.argv[1]\n"
            "try:\n    " + call + "\n"
            "except PermissionError as e:\n"
            "    assert isinstance(e, dfdraw.DrawingError) and e.errno == 13, repr(e)\n"
            "    print('refused', e.file)\n")
    argv = [sys.executable, "-c", code, str(path)]
    if os.geteuid() == 0:
        # the superuser may do anything: the check runs without that power
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv")
        argv = [setpriv, "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all"] + argv
    os.chmod(target, bits)
    try:
        out = subprocess.run(argv, capture_output=True, text=True)
    finally:
        os.chmod(target, 0o755)
    assert out.returncode == 0, out.stderr
    assert out.stdout == f"refused {path}\n"
    if call.startswith("dfdraw.convert"):
        assert [p.name for p in path.parent.iterdir()] == ["plan.drw"]  # nothing left behind


def test_use_after_close_raises(make):
    d = dfdraw.open(make("sample", "plan.drw"))
    seg = d.segment("WALLS")
    it = seg.records()
    rec = next(it)
    state = rec.state
    d.close()
    assert d.closed
    for use in (lambda: rec.points, lambda: rec.kind, lambda: rec.state, lambda: rec.segment,
                lambda: next(it), lambda: seg.records(), lambda: seg.name, lambda: seg.extents,
                lambda: d.title, lambda: d.segments, lambda: d.check(), lambda: d.properties,
                lambda: d.render("x.svg"), lambda: list(d.records())):
        with pytest.raises(dfdraw.ClosedDrawingError) as caught:
            use()
        assert caught.value.code == 9 and isinstance(caught.value, ValueError)
    assert state.color.startswith("#")  # a copy: it stays
    d.close()  # a second close does nothing
    assert "closed" in repr(d) and "closed" in repr(seg)


def test_drawing_closes_with_the_block_and_stays_open_for_its_records(make):
    path = make("sample", "plan.drw")
    with dfdraw.open(path) as d:
        assert not d.closed
    assert d.closed
    # without close, what is still referenced keeps the drawing open
    records = dfdraw.open(path).segment("WALLS").records()
    del d
    assert len(list(records)) > 20


def test_damage_ends_a_walk_with_an_error_after_the_records_before_it(make):
    with dfdraw.open(make("broken-link", "bad.drw")) as d:
        assert any("Internal Error" in r for r in d.reports)
        got = []
        with pytest.raises(dfdraw.DrawingError) as caught:
            for r in d.segment("L").records():
                got.append(r.kind)
        assert got == ["line"]
        e = caught.value
        assert e.code == 0
        assert e.text.startswith("segment 0 (L) record 1: walk stopped:")
        # the symbol after the damaged layer reads as usual
        assert [r.kind for r in d.segment("S").records()] == ["line"]


@pytest.mark.parametrize("kind", ["broken-link", "missing-symbol", "current-cut", "sample"])
def test_check_lists_what_dfinfo_check_lists(make, kind):
    path = make(kind, "d.drw")
    out = subprocess.run([program("dfinfo", DFINFO), "--check", str(path)],
                         capture_output=True, text=True)
    lines = [line for line in out.stdout.splitlines() if not line.endswith(" problems")
             and not line.endswith("no problems found")]
    with dfdraw.open(path) as d:
        problems = d.check()
    assert [f"{path}: {p}" for p in problems] == lines
    assert (out.returncode == 0) == (problems == [])
    if kind == "missing-symbol":
        assert problems == [dfdraw.Problem("segment 0 (L) record 1",
                                           'instance of the missing symbol "NOPE"')]


def test_nothing_is_printed(make, capfd, tmp_path):
    """Failures, damage and conversions report through exceptions and results only."""
    bad = make("broken-link", "bad.drw")
    with dfdraw.open(bad) as d:
        d.check()
        with pytest.raises(dfdraw.DrawingError):
            list(d.records())
        d.render(tmp_path / "bad.svg")
    with pytest.raises(dfdraw.ConversionError):
        dfdraw.convert(bad)
    with pytest.raises(FileNotFoundError):
        dfdraw.convert(tmp_path / "none.drw")
    with pytest.raises(dfdraw.DrawingError):
        dfdraw.open(tmp_path / "tmp")
    summary = dfdraw.convert_tree(tmp_path)
    assert summary.failed == 1 and summary.messages
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")
