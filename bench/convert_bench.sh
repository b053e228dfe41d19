#!/usr/bin/env bash
# Builds the converter and its benchmark (Release) and prints the table: dfconvert against cp
# of the same input and output bytes on generated legacy drawings of 10k, 100k, 1M and 4M
# records, medians of several runs, and the converter's peak memory.
# With --verify (bash bench/convert_bench.sh --verify [RECORDS...]) it prints the cost of the
# proof instead: conversions through the library without and with DF_ConvertOptions::verify.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
command -v /usr/bin/time >/dev/null || { echo "GNU time (package time) is needed"; exit 1; }
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDF_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target dfconvert convert_bench
./build-bench/convert_bench ./build-bench/dfconvert "$@"
