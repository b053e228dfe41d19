"""Drawings opened "rw": property changes seen at once, saves that keep what was read valid,
changes that are discarded unsaved, and refusals."""
import hashlib

import pytest

import dfdraw
from conftest import dfinfo_json


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_properties_change_and_save(converted, tmp_path):
    path = converted("sample", "plan.drw")
    before = digest(path)
    with dfdraw.open(path, mode="rw") as d:
        assert d.writable and not d.modified
        segments = d.segments
        walls = d.segment("WALLS").records()
        first = next(walls)
        d.set_property("$name", "Ground floor")
        d.set_property("$project", "North wing")
        d.delete_property("$wallwidth")
        assert d.modified and d.title == "Ground floor"
        props = d.properties
        assert props["$project"] == "North wing" and "$wallwidth" not in props
        assert list(props) == sorted(props)  # kept in order of their names
        d.save()
        assert not d.modified
        # what was taken before the save goes on
        assert segments[2].name == "WALLS" and next(walls).index == first.index + 1
    assert digest(tmp_path / "plan.BAK") == before  # the save in place keeps the file before
    (info,), _ = dfinfo_json(path)
    assert info["title"] == "Ground floor"
    names = {p["name"]: p["value"] for p in info["properties"]}
    assert names["$project"] == "North wing" and "$wallwidth" not in names
    with dfdraw.open(path) as d:
        assert d.check() == []
        assert sum(1 for _ in d.records()) > 300


def test_unsaved_changes_are_discarded(converted):
    path = converted("sample", "plan.drw")
    before = digest(path)
    with dfdraw.open(path, "rw") as d:
        d.set_property("$name", "Never saved")
    assert digest(path) == before
    with dfdraw.open(path) as d:
        assert d.title == "Sample floor plan"


@pytest.mark.parametrize("case, code", [
    ("legacy", 20),
    ("read-only handle", 5),
    ("name too long", 16),
    ("value too long", 17),
])
def test_changes_refused(make, converted, case, code):
    path = make("sample", "legacy.drw") if case == "legacy" else converted("sample", "plan.drw")
    before = digest(path)
    with pytest.raises(dfdraw.DrawingError) as caught:
        if case == "legacy":
            dfdraw.open(path, "rw")
        elif case == "read-only handle":
            with dfdraw.open(path) as d:
                d.set_property("$name", "x")
        else:
            with dfdraw.open(path, "rw") as d:
                name, value = ("$" + "n" * 90, "1") if case == "name too long" else ("$n", "v" * 200)
                try:
                    d.set_property(name, value)
                finally:
                    assert d.title == "Sample floor plan"  # nothing changed
                    d.save()
    assert caught.value.code == code and caught.value.file == str(path)
    if case != "name too long" and case != "value too long":
        assert digest(path) == before
