"""The type stubs describe the package as it is: every public name and every member of the
extension's classes on both sides."""
import ast
import os

import dfdraw


def stub_tree():
    with open(os.path.join(os.path.dirname(dfdraw.__file__), "__init__.pyi")) as f:
        return ast.parse(f.read())


def test_stub_classes_match_the_extension():
    tree = stub_tree()
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    assert set(classes) == {"GraphicState", "Record", "RecordIterator", "Segment", "Drawing"}
    for name, node in classes.items():
        stubbed = {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
        runtime = {m for m in dir(getattr(dfdraw, name)) if not m.startswith("_")}
        assert {m for m in stubbed if not m.startswith("_")} == runtime, name


def test_stub_names_match_the_package():
    tree = stub_tree()
    names = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    for node in tree.body:
        if isinstance(node, ast.ImportFrom) and node.module in ("_tree", "_types"):
            names |= {a.asname or a.name for a in node.names}
    assert names == set(dfdraw.__all__)
    assert all(hasattr(dfdraw, n) for n in dfdraw.__all__)
