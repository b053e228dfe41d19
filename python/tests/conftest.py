"""Fixtures of the dfdraw tests: drawings written by make_test_drawing (the test support's
builders), converted copies, and the programs the module is compared with."""
import json
import os
import shutil
import subprocess

import pytest

import dfdraw

MAKE = os.environ.get("DF_MAKE_TEST_DRAWING")
DFINFO = os.environ.get("DF_INFO_PROGRAM")
DFCONVERT = os.environ.get("DF_CONVERT_PROGRAM")


@pytest.fixture(autouse=True)
def own_tmpdir(tmp_path, monkeypatch):
    """Every test in its own folder, with the conversions' working files there too."""
    work = tmp_path / "tmp"
    work.mkdir()
    monkeypatch.setenv("TMPDIR", str(work))
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def make(tmp_path):
    """make(KIND, NAME[, records]) writes a test drawing and returns its path."""
    if not MAKE:
        pytest.skip("DF_MAKE_TEST_DRAWING names no drawing maker (run through ctest)")

    def build(kind, name, records=None):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        args = [MAKE, kind] + ([str(records)] if records is not None else []) + [str(path)]
        subprocess.run(args, check=True)
        return path

    return build


@pytest.fixture
def converted(make):
    """converted(KIND, NAME) the current-format conversion of a legacy test drawing."""

    def build(kind, name):
        path = make(kind, name)
        dfdraw.convert(path)
        return path

    return build


def program(name, path):
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not built here (run through ctest)")
    return path


def dfinfo_json(path, *extra):
    """The JSON documents dfinfo --json prints for `path`, one per line."""
    out = subprocess.run([program("dfinfo", DFINFO), "--json", *extra, str(path)],
                         capture_output=True, text=True)
    return [json.loads(line) for line in out.stdout.splitlines()], out.returncode


def run_dfconvert(*args, cwd=None):
    return subprocess.run([program("dfconvert", DFCONVERT), *map(str, args)],
                          capture_output=True, text=True, cwd=cwd)


def copy(src, dst):
    shutil.copyfile(src, dst)
    return dst
