#!/usr/bin/env bash
# The DXF export against reading: for generated legacy drawings of 100k and 1M records (or the
# sizes given), the time of `dfrender -f dxf` and of `dfinfo --records --json` over the same
# drawing (both to files, best of three runs), their ratio, and the exporter's peak memory. Fails
# when the export takes more than 3 times as long as the reading.
# Usage: bash bench/dxf_bench.sh [RECORDS...]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v /usr/bin/time >/dev/null || { echo "GNU time (package time) is needed"; exit 1; }
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDF_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target dfrender dfinfo make_dxf_drawings >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
best() { # best NAME COMMAND...: the least wall time of three runs into $work/NAME.s, its
          # peak memory (kB) into $work/NAME.kb
  local name=$1 t
  shift
  rm -f "$work/$name.s"
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    t=$(tail -n 1 "$work/time")
    if [ ! -e "$work/$name.s" ] || awk -v a="${t% *}" -v b="$(cat "$work/$name.s")" 'BEGIN{exit !(a < b)}'; then
      echo "${t% *}" >"$work/$name.s"
      echo "${t#* }" >"$work/$name.kb"
    fi
  done
}
status=0
printf '%10s %12s %12s %7s %12s\n' records "dfinfo (s)" "dxf (s)" ratio "dxf peak MB"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
for n in "${sizes[@]}"; do
  ./build-bench/tests/export/make_dxf_drawings --large "$work/d.drw" "$n"
  best read sh -c "./build-bench/dfinfo --records --json '$work/d.drw' > '$work/records.jsonl'"
  best dxf ./build-bench/dfrender -f dxf "$work/d.drw" -o "$work/d.dxf"
  read_s=$(cat "$work/read.s")
  dxf_s=$(cat "$work/dxf.s")
  ratio=$(awk -v a="$dxf_s" -v b="$read_s" 'BEGIN{printf "%.2f", a / (b > 0 ? b : 0.01)}')
  printf '%10s %12s %12s %7s %12s\n' "$n" "$read_s" "$dxf_s" "$ratio" "$(($(cat "$work/dxf.kb") / 1024))"
  if awk -v r="$ratio" 'BEGIN{exit !(r > 3)}'; then
    echo "the export takes more than 3 times the reading"
    status=1
  fi
done
exit $status
