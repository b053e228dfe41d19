#!/usr/bin/env bash
# Builds the Python module and the test drawing maker (Release, build-bench/) and prints how
# many records per second a walk from Python takes, for a legacy drawing of 1M records and its
# conversion (python_walk_bench.py; another size as the first argument), then the same walk
# into NumPy arrays against the walk one record at a time, and lines written in bulk
# (python_numpy_bench.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDF_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j4 --target _dfdraw make_test_drawing
PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_walk_bench.py \
  build-bench/python/make_test_drawing "$@"
PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_numpy_bench.py \
  build-bench/python/make_test_drawing "$@"
