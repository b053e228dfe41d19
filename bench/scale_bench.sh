#!/usr/bin/env bash
# The figures behind the README's "At internet scale": an archive of COUNT small drawings
# (tests/support/make_corpus: about 2k records each, in folders of 100) converted on the local
# disk and on a simulated slow file system, and what a drawing costs in processor time, bytes,
# syncs and calls to the file system. A benchmark, not a test: the figures depend on the machine.
#
#   bash bench/scale_bench.sh [COUNT] [BUILD_DIR] [DELAY_US...]   (default 2000 build-rel 1000 5000)
#
# Prints, medians of three runs each:
# - the bytes of a drawing before and after (the legacy file stays as the .dro hard link);
# - dfconvert -j1 and -j(all cores) on the local disk: wall time, drawings per second, and
#   processor time (user + system) per drawing, whose inverse is drawings per second per core;
# - fsync of a new file of the mean converted size and of its folder on the local disk
#   (bench/scale_run --fsync);
# - the calls one drawing makes to the file system, by class (scale_run --calls, -j1), and the
#   system calls of the walk alone (a shard that holds no drawing of the archive; by strace);
# - the same conversion with every such call made to wait DELAY_US first (scale_run DELAY_US:
#   the test support's pf_fault_delay, which holds up the allocations of blocks as well) over
#   COUNT/10 drawings, with 1 job, one per core and four per core: the effective wait of one
#   call (the time added at -j1 over the calls made) and drawings per second.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000}
build=${2:-build-rel}
shift $(( $# < 2 ? $# : 2 ))
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(1000 5000)
cores=$(nproc)
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDF_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(( cores < 6 ? cores : 6 ))" --target dfconvert make_corpus scale_run >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() { # MASTER: a fresh copy of the archive as $work/arch
  rm -rf "$work/arch"
  cp -r "$1" "$work/arch"
  sync
}

# COMMAND...: "WALL CPU" in seconds (CPU: user + system), by GNU time.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@"
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$work/time"
}

median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

# MASTER JOBS COMMAND...: median wall and CPU seconds of three runs over fresh copies.
measure() {
  local master=$1 jobs=$2
  shift 2
  local w=() c=() t
  for _ in 1 2 3; do
    fresh "$master"
    t=$(timed "$@" -q -r -j"$jobs" "$work/arch")
    w+=("${t% *}")
    c+=("${t#* }")
  done
  echo "$(median3 "${w[@]}") $(median3 "${c[@]}")"
}

"$build/tests/make_corpus" "$work/master" "$count"
slow_count=$(( count / 10 > 0 ? count / 10 : 1 ))
"$build/tests/make_corpus" "$work/slow" "$slow_count"

echo "machine: $cores cores, $(uname -sr); local file system: $(stat -f -c %T "$work")"
fresh "$work/master"
in_bytes=$(find "$work/arch" -name '*.drw' -printf '%s\n' | awk '{ s += $1 } END { print s }')
"$build/dfconvert" -q -r "$work/arch"
out_bytes=$(find "$work/arch" -name '*.drw' -printf '%s\n' | awk '{ s += $1 } END { print s }')
awk -v n="$count" -v i="$in_bytes" -v o="$out_bytes" 'BEGIN {
  printf "%d drawings: %.0f bytes a drawing before, %.0f after (%.2f times)\n", n, i / n, o / n, o / i }'

echo
echo "local disk, medians of three:"
printf '%6s %9s %12s %14s %16s\n' jobs wall drawings/s "cpu ms/drawing" "drawings/s/core"
for jobs in 1 "$cores"; do
  read -r wall cpu < <(measure "$work/master" "$jobs" "$build/dfconvert")
  awk -v j="$jobs" -v w="$wall" -v c="$cpu" -v n="$count" 'BEGIN {
    printf "%6s %8.2fs %12.0f %14.2f %16.0f\n", "-j" j, w, n / w, 1000 * c / n, n / c }'
done

echo
"$build/scale_run" --fsync "$work" 200 $(( out_bytes / count ))
rm -f "$work"/f[0-9]*

echo
echo "calls to the file system of one drawing (-j1, $slow_count drawings):"
total=0
for class in open read write sync meta alloc; do
  fresh "$work/slow"
  n=$("$build/scale_run" --calls "$class" -q -r -j1 "$work/arch")
  total=$(( total + n ))
  awk -v c="$class" -v n="$n" -v d="$slow_count" 'BEGIN { printf "  %-6s %6.2f\n", c, n / d }'
done
awk -v n="$total" -v d="$slow_count" 'BEGIN { printf "  all    %6.2f (the allocations included)\n", n / d }'
# The walk's calls (the folder listings) do not go through the platform layer, so the delay does
# not hold them up: strace counts them, where it is installed.
walk_calls() { # FOLDER: the system calls of the walk over it that reach the file system
  strace -f -c -o "$work/strace" "$build/dfconvert" -q -r --shard 0/1000000000 "$1"
  awk '$NF ~ /^(openat|getdents64|newfstatat|statx|fstat)$/ { t += $4 } END { print t + 0 }' "$work/strace"
}
if command -v strace >/dev/null; then
  mkdir -p "$work/empty"
  folders=$(find "$work/master" -mindepth 1 -type d | wc -l)
  awk -v a="$(walk_calls "$work/master")" -v b="$(walk_calls "$work/empty")" -v f="$folders" \
    -v n="$count" 'BEGIN { printf "  the walk alone (a shard holding none of the %d drawings, %d folders): %.1f calls a folder (opens, listings, stats)\n", n, f, (a - b) / f }'
fi

echo
echo "slow file system ($slow_count drawings), medians of three:"
printf '%9s %6s %9s %12s %20s\n' "delay" jobs wall drawings/s "wait of one call"
read -r base _ < <(measure "$work/slow" 1 "$build/scale_run" 0)
for delay in "${delays[@]}"; do
  for jobs in 1 "$cores" $(( 4 * cores )); do
    read -r wall _ < <(measure "$work/slow" "$jobs" "$build/scale_run" "$delay")
    if [ "$jobs" = 1 ]; then
      each=$(awk -v w="$wall" -v b="$base" -v n="$total" 'BEGIN { printf "%.2f ms", 1000 * (w - b) / n }')
    else
      each=""
    fi
    awk -v d="$delay" -v j="$jobs" -v w="$wall" -v n="$slow_count" -v e="$each" 'BEGIN {
      printf "%7d us %6s %8.2fs %12.1f %20s\n", d, "-j" j, w, n / w, e }'
  done
done
