#!/usr/bin/env bash
# The installed face of the project, as a program that uses it sees it: installs this build into
# a scratch prefix, converts the sample there with the installed dfconvert, and builds and runs
# the consumer in tests/package/consumer (segments, a conversion, and an archive run from plain
# C) three ways: find_package against the installed tree, pkg-config against it, and
# add_subdirectory of the sources with shared libraries (whose exported symbols and SONAME are
# checked too).
# Usage: consumer_test.sh SOURCE_DIR BUILD_DIR SANITIZED(0/1). Exit 77: skipped.
set -euo pipefail
src=$1 build=$2 sanitized=$3
if [ "$sanitized" = 1 ]; then
  echo "skipped: a sanitizer build hands instrumented libraries to the consumer"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
consumer=$src/tests/package/consumer
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The public headers and nothing else of the sources.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./dfdraw/archive.h ./dfdraw/convert.h ./dfdraw/df.h ./dfdraw/export.h ./dfdraw/legacy.h ./dfdraw/types.h " ] ||
  fail "installed headers: $headers"
for f in bin/dfconvert bin/dfinfo share/man/man1/dfconvert.1 share/man/man1/dfinfo.1 \
         lib/pkgconfig/dfdraw.pc lib/pkgconfig/dflegacy.pc lib/pkgconfig/dfconvert.pc \
         lib/cmake/dfdraw/dfdrawConfig.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for lib in dfdraw dflegacy dfconvert; do
  [ -e "$prefix/lib/lib$lib.a" ] || [ -e "$prefix/lib/lib$lib.so" ] || fail "not installed: lib$lib"
done

# A converted drawing, and what the consumer must print for it.
mkdir "$scratch/work"
cp "$src/samples/plan.drw" "$scratch/work/plan.drw"
TMPDIR=$scratch "$prefix/bin/dfconvert" "$scratch/work/plan" || fail "installed dfconvert"
expected=$'attributes 10\nDOOR 3\nWALLS 352\nROOMS 8\nproperties 0'
check() { # check HOW BIN_DIR
  local out
  out=$("$2/segments" "$scratch/work/plan.drw") || fail "$1: segments exited $?"
  [ "$out" = "$expected" ] || fail "$1: segments printed:"$'\n'"$out"
  cp "$src/samples/plan.drw" "$scratch/work/again.drw"
  out=$(cd "$scratch/work" && TMPDIR=$scratch "$2/convert" again missing) && fail "$1: convert of a missing drawing succeeded"
  [ "$out" = "again.drw: 4 segments"$'\n'"report: [DF Convert Error] File access error"$'\n'"missing: failed (The file cannot be opened)" ] ||
    fail "$1: convert printed:"$'\n'"$out"
  [ "$("$2/segments" "$scratch/work/again.drw")" = "$expected" ] || fail "$1: the drawing it converted"
  rm -f "$scratch/work/again.drw" "$scratch/work/again.dro"
  # An archive: two drawings in a folder and its subfolder and a file that is no drawing, then
  # the same again, everything found converted. Each run writes its report.
  rm -rf "$scratch/work/arch"
  mkdir -p "$scratch/work/arch/sub"
  cp "$src/samples/plan.drw" "$scratch/work/arch/plan.drw"
  cp "$src/samples/plan.drw" "$scratch/work/arch/sub/more.drw"
  printf 'junk' >"$scratch/work/arch/junk.drw"
  local junk="  arch/junk.drw: DF Convert Error: Cannot read block"
  out=$(cd "$scratch/work" && DF_REPORT=r1.jsonl "$2/archive" arch) && fail "$1: archive with a failure exited 0"
  [ "$out" = "arch/junk.drw: failed, 0 segments"$'\n'"$junk"$'\n'"arch/plan.drw: converted, 4 segments"$'\n'"arch/sub/more.drw: converted, 4 segments"$'\n'"3 outcomes, 3 progress; 2 converted, 0 already converted, 1 failed; status 1" ] ||
    fail "$1: archive printed:"$'\n'"$out"
  [ "$("$2/segments" "$scratch/work/arch/sub/more.drw")" = "$expected" ] || fail "$1: the archive's drawing"
  [ "$(wc -l <"$scratch/work/r1.jsonl")" = 3 ] || fail "$1: the archive's report"
  out=$(cd "$scratch/work" && DF_REPORT=r2.jsonl "$2/archive" arch) && fail "$1: archive with a failure exited 0"
  [ "$out" = "arch/junk.drw: failed, 0 segments"$'\n'"$junk"$'\n'"arch/plan.drw: already-converted, 0 segments"$'\n'"arch/sub/more.drw: already-converted, 0 segments"$'\n'"3 outcomes, 3 progress; 0 converted, 2 already converted, 1 failed; status 1" ] ||
    fail "$1: archive again printed:"$'\n'"$out"
  grep -q '"path":"arch/plan.drw","status":"already-converted"' "$scratch/work/r2.jsonl" ||
    fail "$1: the second report"
  echo "$1: ok"
}

# find_package, against the installed tree.
cmake -S "$consumer" -B "$scratch/fp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/fp" -j4 >/dev/null
check find_package "$scratch/fp"

# pkg-config, against the installed tree.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
mkdir "$scratch/pc"
# shellcheck disable=SC2046
c++ -o "$scratch/pc/segments" "$consumer/segments.cpp" $(pkg-config --cflags --libs dfdraw)
# shellcheck disable=SC2046
c++ -o "$scratch/pc/convert" "$consumer/convert.cpp" $(pkg-config --cflags --libs dfconvert)
# The archive run compiled by the C compiler, linked with the C++ one (the libraries need its
# runtime); --static for a static build's threads.
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror -c -o "$scratch/pc/archive.o" "$consumer/archive.c" \
  $(pkg-config --cflags dfconvert)
# shellcheck disable=SC2046
c++ -o "$scratch/pc/archive" "$scratch/pc/archive.o" $(pkg-config --libs --static dfconvert)
LD_LIBRARY_PATH=$prefix/lib check pkg-config "$scratch/pc" # for a shared build

# add_subdirectory of the sources, shared libraries: only what the consumer needs is built.
cmake -S "$consumer" -B "$scratch/sub" -DDFDRAW_SOURCE_DIR="$src" -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$scratch/sub" -j4 >/dev/null
check add_subdirectory "$scratch/sub"
lib=$scratch/sub/dfdraw/libdfdraw.so
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname == libdfdraw.so.* && -e $scratch/sub/dfdraw/$soname ]] ||
  fail "SONAME of libdfdraw.so: '$soname'"
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
grep -q "^DF_Open(" <<<"$exported" || fail "DF_Open is not exported"
grep -qx DF_Error <<<"$exported" || fail "DF_Error is not exported"
# The archive run under its C name (the list taken whole first: grep -q stopping early would
# end nm with SIGPIPE, which pipefail counts as a failure).
converting=$(nm -D --defined-only "$scratch/sub/dfdraw/libdfconvert.so" | awk '{print $3}')
grep -qx DF_ArchiveConvert <<<"$converting" ||
  fail "DF_ArchiveConvert is not exported from libdfconvert.so"
# Nothing declared in the store's internal header.
internal=$(grep -o '\biDF_[A-Za-z0-9_]*' "$src/df/df_internal.h" | sort -u)
leaked=$(grep -oE '\biDF_[A-Za-z0-9_]*' <<<"$exported" | sort -u | comm -12 - <(echo "$internal"))
[ -z "$leaked" ] || fail "libdfdraw.so exports internal symbols: $leaked"
echo "shared libdfdraw: SONAME $soname, $(wc -l <<<"$exported") symbols exported"
