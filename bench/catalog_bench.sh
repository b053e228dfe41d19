#!/usr/bin/env bash
# Benchmark of dfcatalog: COUNT generated floor plans (tests/catalog's archive: walls, doors,
# rooms, desks, in folders by building) catalogued on two cores with two jobs, then catalogued
# again unchanged (the re-run reads nothing), then one drawing in a hundred touched. Prints the
# time of each and the site's size. A benchmark, not a test: the figures depend on the machine.
# Usage: bash bench/catalog_bench.sh [COUNT] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000}
build=${2:-build}
cmake -S . -B "$build" -DDF_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dfcatalog make_catalog_archive >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpus=0,1
[ "$(nproc)" -ge 2 ] || cpus=0

timed() { # LABEL COMMAND...: prints the wall time of the command
  local label=$1 start end
  shift
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v l="$label" -v a="$start" -v b="$end" -v n="$count" \
    'BEGIN { printf "%-22s %7.2f s  %8.1f drawings/s\n", l, b - a, n / (b - a) }'
}

"$build/tests/catalog/make_catalog_archive" "$work/arch" "$count" "$work/manifest.json"
echo "archive: $count drawings, $(du -sh "$work/arch" | cut -f1); cores $cpus"
timed "first run" taskset -c "$cpus" "$build/dfcatalog" -q -j 2 -r "$work/arch" -o "$work/site"
timed "unchanged" taskset -c "$cpus" "$build/dfcatalog" -q -j 2 -r "$work/arch" -o "$work/site"
find "$work/arch" -name '*.drw' | awk 'NR % 100 == 0' | xargs touch
timed "1 in 100 touched" taskset -c "$cpus" "$build/dfcatalog" -q -j 2 -r "$work/arch" -o "$work/site"
echo "site: $(du -sh "$work/site" | cut -f1), $(find "$work/site/drawings" -type f | wc -l) files"
