#!/usr/bin/env bash
# pip builds the package from a copy of the sources (setup.py runs the project's CMake) and
# installs it into a scratch folder; the installed package, and nothing from the build tree,
# then reads a drawing, its stubs beside it.
# Usage: pip_install_test.sh PYTHON SOURCE_DIR WORK_DIR MAKE_TEST_DRAWING SANITIZE
set -euo pipefail
python=$1 source=$2 work=$3 make=$4 sanitize=$5
if [ "$sanitize" = 1 ]; then
  echo "skipped: the sanitizer build's libraries need the sanitizer runtimes"
  exit 77
fi
if ! "$python" -m pip --version >/dev/null 2>&1; then
  echo "skipped: pip is not installed for $python"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/src"
# The sources without build folders: the build writes beside setup.py.
tar -C "$source" --exclude='./build*' --exclude=./.git --exclude='./python/build' -cf - . |
  tar -C "$work/src" -xf -
"$python" -m pip install --quiet --root-user-action=ignore --no-build-isolation --no-deps --no-index \
  --target "$work/site" "$work/src/python"
test -f "$work/site/dfdraw/__init__.pyi"
test -f "$work/site/dfdraw/py.typed"
"$make" shapes "$work/shapes.drw"
cd "$work"
PYTHONPATH="$work/site" "$python" -c '
import dfdraw, sys
assert dfdraw.__file__.startswith(sys.argv[1]), dfdraw.__file__
with dfdraw.open("shapes.drw") as d:
    assert (d.format, d.title) == ("legacy", "Shapes")
    kinds = [r.kind for r in d.segment("SHAPES").records()]
    assert "circle" in kinds, kinds
print("installed package reads", d.path)
' "$work/site"
