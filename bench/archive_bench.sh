#!/usr/bin/env bash
# Benchmark of dfconvert over archives beside the I/O floor (bench/io_floor.cpp: only the reads
# and writes a conversion must make, run with xargs -P N over the same files): a small archive
# (COUNT drawings of about 2k records, the sample plan and generated ones, in folders of 100)
# and a medium one (COUNT/50 drawings of 100k records, in folders of 10), each converted with
# -j N and floored with -P N for each N; prints medians of three runs, drawings per second and
# the ratio to the floor. A benchmark, not a test: the figures depend on the machine.
# Usage: bash bench/archive_bench.sh [COUNT] [BUILD_DIR] [JOBS...]  (jobs: 1 2 4 8 and all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000}
build=${2:-build}
shift $(( $# < 2 ? $# : 2 ))
cores=$(nproc)
jobs_list=("$@")
[ ${#jobs_list[@]} -gt 0 ] || jobs_list=(1 2 4 8 "$cores")
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDF_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$cores" --target dfconvert make_corpus io_floor convert_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() { # MASTER: a fresh copy of the archive as $work/arch
  rm -rf "$work/arch" "$work/tmp"
  mkdir -p "$work/tmp"
  cp -r "$1" "$work/arch"
  sync
}

seconds() { # COMMAND...: its wall time
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

convert() { TMPDIR="$work/tmp" "$build/dfconvert" -q -r -j"$1" "$work/arch"; }

floor() { # JOBS: the floor over the sizes list, 20 drawings a process
  sed "s|^|$work/arch/|" "$work/sizes" | tr '\n' ' ' | xargs -n 40 -P "$1" "$build/io_floor"
}

bench() { # NAME MASTER
  local name=$1 master=$2
  # The size of each drawing's conversion, for the floor.
  fresh "$master"
  convert "$cores"
  (cd "$work/arch" && find . -name '*.drw' -printf '%P %s\n' | sort) > "$work/sizes"
  local n
  n=$(wc -l < "$work/sizes")
  echo "$name archive: $n drawings, $(du -sh "$master" | cut -f1); $cores cores"
  printf '%6s %10s %10s %8s %12s\n' jobs "dfconvert" "floor" ratio "drawings/s"
  for jobs in "${jobs_list[@]}"; do
    local c=() f=()
    for _ in 1 2 3; do
      fresh "$master"
      c+=("$(seconds convert "$jobs")")
      fresh "$master"
      f+=("$(seconds floor "$jobs")")
    done
    local cm fm
    cm=$(median3 "${c[@]}")
    fm=$(median3 "${f[@]}")
    awk -v j="$jobs" -v c="$cm" -v f="$fm" -v n="$n" \
      'BEGIN { printf "%6s %9.3fs %9.3fs %8.2f %12.1f\n", "-j" j, c, f, c / f, n / c }'
  done
}

"$build/tests/make_corpus" "$work/small" "$count"
medium=$(( count / 50 > 0 ? count / 50 : 1 ))
"$build/convert_bench" --write 100000 "$work/medium.drw"
for i in $(seq 0 $(( medium - 1 ))); do
  mkdir -p "$work/medium/m$(( i / 10 ))"
  cp "$work/medium.drw" "$work/medium/m$(( i / 10 ))/d$i.drw"
done
bench small "$work/small"
bench medium "$work/medium"
