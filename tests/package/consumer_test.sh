#!/usr/bin/env bash
# The installed face of the project, as a program that uses it sees it: installs this build into
# a scratch prefix, converts the sample there with the installed dfconvert, and builds and runs
# the consumer in tests/package/consumer (segments, a conversion, and an archive run from plain
# C) three ways: find_package against the installed tree, pkg-config against it, and
# add_subdirectory of the sources with shared libraries (whose exported symbols and SONAME are
# checked too: exactly the public names, as kept in tests/package/abi).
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
[ "$headers" = "./dfdraw/archive.h ./dfdraw/convert.h ./dfdraw/df.h ./dfdraw/export.h ./dfdraw/legacy.h ./dfdraw/report_summary.h ./dfdraw/types.h " ] ||
  fail "installed headers: $headers"
# The libraries in the folder the build names (lib/x86_64-linux-gnu, the multiarch folder, unless
# the build was told otherwise).
libdir=$prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for f in bin/dfconvert bin/dfinfo share/man/man1/dfconvert.1.gz share/man/man1/dfinfo.1.gz \
         "${libdir#"$prefix/"}"/pkgconfig/dfdraw.pc "${libdir#"$prefix/"}"/pkgconfig/dflegacy.pc \
         "${libdir#"$prefix/"}"/pkgconfig/dfconvert.pc "${libdir#"$prefix/"}"/cmake/dfdraw/dfdrawConfig.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for lib in dfdraw dflegacy dfconvert; do
  [ -e "$libdir/lib$lib.a" ] || [ -e "$libdir/lib$lib.so" ] || fail "not installed: lib$lib"
done

# A converted drawing, and what the consumer must print for it.
mkdir "$scratch/work"
cp "$src/samples/plan.drw" "$scratch/work/plan.drw"
TMPDIR=$scratch "$prefix/bin/dfconvert" "$scratch/work/plan" || fail "installed dfconvert"
expected=$'attributes 10\nDOOR 3\nWALLS 352\nROOMS 8\nproperties 0'
expected_c=$'layer WALLS: 348 lines, 4 others\nlayer ROOMS: 0 lines, 8 others\ndefault text height 13
legacy attributes: 11 records\nlegacy DOOR: 3 records\nlegacy WALLS: 352 records\nlegacy ROOMS: 8 records
legacy damage 0\nconverted 1: 4 segments, 373 written, 1 dropped, verified 1, old named'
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
  # The three libraries from C11.
  cp "$src/samples/plan.drw" "$scratch/work/c.drw"
  out=$("$2/drawing" "$scratch/work/plan.drw" "$src/samples/plan.drw" "$scratch/work/c.drw") ||
    fail "$1: drawing exited $?"
  [ "$out" = "$expected_c" ] || fail "$1: drawing printed:"$'\n'"$out"
  rm -f "$scratch/work/c.drw" "$scratch/work/c.dro"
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

# find_package, against the installed tree: built by g++, by g++ without link-time
# optimization, and by clang.
cmake -S "$consumer" -B "$scratch/fp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/fp" -j4 >/dev/null
check find_package "$scratch/fp"
cmake -S "$consumer" -B "$scratch/nolto" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_FLAGS=-fno-lto -DCMAKE_C_FLAGS=-fno-lto >/dev/null
cmake --build "$scratch/nolto" -j4 >/dev/null
check "find_package, g++ -fno-lto" "$scratch/nolto"
if command -v clang++ >/dev/null && command -v clang >/dev/null; then
  cmake -S "$consumer" -B "$scratch/clang" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
  cmake --build "$scratch/clang" -j4 >/dev/null
  check "find_package, clang" "$scratch/clang"
fi

# pkg-config, against the installed tree: the flags name the installed folders plainly.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --cflags dfdraw | xargs)" = "-I$prefix/include" ] ||
  fail "pkg-config --cflags dfdraw: $(pkg-config --cflags dfdraw)"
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
# The C consumer compiled as C11 by the C compiler, linked by the C++ one.
# shellcheck disable=SC2046
cc -std=c11 -pedantic -Wall -Wextra -Werror -c -o "$scratch/pc/drawing.o" "$consumer/drawing.c" \
  $(pkg-config --cflags dfconvert dflegacy)
# shellcheck disable=SC2046
c++ -o "$scratch/pc/drawing" "$scratch/pc/drawing.o" $(pkg-config --libs --static dfconvert dflegacy)
LD_LIBRARY_PATH=$libdir check pkg-config "$scratch/pc" # for a shared build

# add_subdirectory of the sources, shared libraries: only what the consumer needs is built.
cmake -S "$consumer" -B "$scratch/sub" -DDFDRAW_SOURCE_DIR="$src" -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$scratch/sub" -j4 >/dev/null
check add_subdirectory "$scratch/sub"
lib=$scratch/sub/dfdraw/libdfdraw.so
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname == libdfdraw.so.* && -e $scratch/sub/dfdraw/$soname ]] ||
  fail "SONAME of libdfdraw.so: '$soname'"
# Each shared library exports exactly the names its public headers declare, each in the version
# node of this release: the lists kept in tests/package/abi, so that an accidental change of the
# interface fails here (a deliberate one updates the list).
declared=$(cat "$src"/include/dfdraw/*.h | grep -oE '\b(DF|Legacy)[A-Za-z0-9_]*\b' | sort -u)
for name in dfdraw dflegacy dfconvert; do
  so=$scratch/sub/dfdraw/lib$name.so
  [ -e "$so" ] || fail "no lib$name.so"
  now=$(nm -D --defined-only --with-symbol-versions "$so" | awk '$3 !~ /^DFDRAW_/ {print $3}' | sort)
  diff <(echo "$now") "$src/tests/package/abi/lib$name.symbols" >"$scratch/abi.diff" ||
    fail "lib$name.so exports other names than tests/package/abi/lib$name.symbols:"$'\n'"$(cat "$scratch/abi.diff")"
  while read -r symbol; do
    plain=$(c++filt <<<"${symbol%%@*}" | sed 's/[[(:].*//')
    grep -qx "$plain" <<<"$declared" || fail "lib$name.so exports $plain, which no public header declares"
    [[ $symbol == *@@DFDRAW_0.1 ]] || fail "lib$name.so: $symbol is not in the version node DFDRAW_0.1"
  done <<<"$now"
done
echo "shared libraries: SONAME $soname, only the public names exported, each at DFDRAW_0.1"
