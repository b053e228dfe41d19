#!/usr/bin/env bash
# Benchmark of dfconvert over an archive: 2,000 small drawings (the sample plan and generated
# ones, in folders of 100) converted with one job and with one job per core; prints drawings per
# second for each and the speed-up. A benchmark, not a test: the figures depend on the machine.
# Usage: bash bench/archive_bench.sh [COUNT] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000}
build=${2:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target dfconvert make_corpus >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

run() { # JOBS: converts a fresh copy of the archive, prints drawings/s
  local jobs=$1
  rm -rf "$work/arch" "$work/tmp"
  mkdir -p "$work/tmp"
  cp -r "$work/master" "$work/arch"
  sync
  local start end
  start=$(date +%s.%N)
  TMPDIR="$work/tmp" "$build/dfconvert" -q -r -j"$jobs" "$work/arch"
  end=$(date +%s.%N)
  awk -v n="$count" -v a="$start" -v b="$end" 'BEGIN { print n / (b - a) }'
}

"$build/tests/make_corpus" "$work/master" "$count"
echo "archive: $count drawings, $(du -sh "$work/master" | cut -f1); $cores cores"
one=$(run 1)
many=$(run "$cores")
printf -- '-j1:  %8.1f drawings/s\n' "$one"
printf -- '-j%d: %8.1f drawings/s\n' "$cores" "$many"
awk -v a="$one" -v b="$many" 'BEGIN { printf "speed-up: %.2fx\n", b / a }'
