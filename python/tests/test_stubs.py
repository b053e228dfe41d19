"""The type stubs describe the package as it is: every public name and every member of the
extension's classes on both sides, mypy's stubtest finding nothing, and the examples passing
mypy --strict against them."""
import ast
import os
import shutil
import subprocess
import sys

import pytest

import dfdraw

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
PACKAGE = os.path.dirname(dfdraw.__file__)


def stub_tree(name):
    with open(os.path.join(PACKAGE, name)) as f:
        return ast.parse(f.read())


def test_stub_classes_match_the_extension():
    tree = stub_tree("_dfdraw.pyi")
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    assert set(classes) == {"GraphicState", "Record", "RecordIterator", "Segment", "Drawing"}
    for name, node in classes.items():
        stubbed = {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
        runtime = {m for m in dir(getattr(dfdraw, name)) if not m.startswith("_")}
        assert {m for m in stubbed if not m.startswith("_")} == runtime, name


def test_stub_names_match_the_package():
    tree = stub_tree("__init__.pyi")
    names = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    for node in tree.body:
        if isinstance(node, ast.ImportFrom) and node.module in ("_tree", "_types", "_dfdraw",
                                                                "_write"):
            names |= {a.asname or a.name for a in node.names}
    assert names == set(dfdraw.__all__)
    assert all(hasattr(dfdraw, n) for n in dfdraw.__all__)


def mypy_or_skip():
    probe = subprocess.run([sys.executable, "-m", "mypy", "--version"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("mypy is not installed for this Python (Debian: python3-mypy)")


def test_stubtest_finds_nothing(tmp_path):
    mypy_or_skip()
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
    out = subprocess.run([sys.executable, "-m", "mypy.stubtest", "dfdraw", "--allowlist",
                          os.path.join(HERE, "stubtest_allowlist.txt")],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


def test_examples_pass_mypy_strict(tmp_path):
    mypy_or_skip()
    examples = sorted(os.path.join(EXAMPLES, n) for n in os.listdir(EXAMPLES) if n.endswith(".py"))
    assert examples
    env = dict(os.environ, MYPYPATH=os.path.dirname(PACKAGE))
    out = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir",
                          str(tmp_path / "cache"), *examples],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr
