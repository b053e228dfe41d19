#!/usr/bin/env bash
# The Debian packages as a release makes them: builds the project from SOURCE_DIR as a release
# with shared libraries (programs and libraries only) in a scratch folder, makes the packages
# with CPack, checks them with lintian (no error, no warning), unpacks them into a scratch root
# (dpkg -x) and, from there, runs the programs on a copy of the sample drawing and builds the C
# consumer against the packaged headers: with clang against the static libraries (which must
# hold machine code, not only GCC's link-time bytecode) and with gcc against the shared ones.
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR SANITIZED(0/1). Exit 77: skipped.
set -euo pipefail
src=$1 sanitized=$3
if [ "$sanitized" = 1 ]; then
  echo "skipped: a sanitizer build is not packaged"
  exit 77
fi
for tool in lintian dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (bash scripts/setup.sh)"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DDF_BUILD_TESTS=OFF -DDF_BUILD_PYTHON=OFF -DDF_BUILD_BENCHMARKS=OFF -DDF_BUILD_PROGRAMS=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure"; }
cmake --build "$scratch/build" -j"$(nproc)" >"$scratch/build.log" 2>&1 ||
  { tail -50 "$scratch/build.log"; fail "build"; }
(cd "$scratch/build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^project(dfdraw VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
soversion=${version%.*}
libs=libdfdraw$soversion
debs=()
for package in "$libs" libdfdraw-dev dfdraw-tools; do
  deb=$scratch/out/${package}_${version}_amd64.deb
  [ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$scratch/out")"
  debs+=("$deb")
done
echo "made ${debs[*]##*/}"

# lintian: no error and no warning on any package.
lintian --fail-on error,warning --display-level ">=warning" "${debs[@]}" >"$scratch/lintian.log" 2>&1 ||
  { grep -v '^running with root' "$scratch/lintian.log"; fail "lintian"; }

# What each package holds and depends on.
field() { dpkg-deb --field "$1" "$2"; }
[ "$(field "${debs[0]}" Section)" = libs ] || fail "$libs: section $(field "${debs[0]}" Section)"
grep -q 'libc6' <<<"$(field "${debs[0]}" Depends)" || fail "$libs depends on: $(field "${debs[0]}" Depends)"
[ "$(field "${debs[1]}" Depends)" = "$libs (= $version)" ] ||
  fail "libdfdraw-dev depends on: $(field "${debs[1]}" Depends)"
grep -q 'libcairo2' <<<"$(field "${debs[2]}" Depends)" || fail "dfdraw-tools depends on: $(field "${debs[2]}" Depends)"
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "$libs has no ldconfig trigger"
contents() { dpkg-deb --contents "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=/usr/lib/$multiarch
expect() { # expect DEB PATH...: each path is in the package
  local deb=$1 have
  shift
  have=$(contents "$deb")
  for f in "$@"; do grep -qx "$f" <<<"$have" || fail "not in $(basename "$deb"): $f"; done
}
expect "${debs[0]}" "$lib/libdfdraw.so.$version" "$lib/libdflegacy.so.$version" \
  "$lib/libdfconvert.so.$version" "/usr/share/doc/$libs/copyright" "/usr/share/doc/$libs/changelog.gz"
expect "${debs[1]}" /usr/include/dfdraw/df.h /usr/include/dfdraw/legacy.h /usr/include/dfdraw/convert.h \
  "$lib/libdfdraw.a" "$lib/libdfdraw.so" "$lib/pkgconfig/dfdraw.pc" "$lib/cmake/dfdraw/dfdrawConfig.cmake"
expect "${debs[2]}" /usr/bin/dfconvert /usr/bin/dfinfo /usr/bin/dfrender \
  /usr/share/man/man1/dfconvert.1.gz /usr/share/man/man1/dfinfo.1.gz /usr/share/man/man1/dfrender.1.gz
if contents "${debs[0]}" | grep -E '\.a$|\.so$|/include/|/bin/'; then fail "$libs holds more than the libraries"; fi

# Unpacked into a scratch root: the programs run from there.
root=$scratch/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
mkdir "$scratch/work"
cp "$src/samples/plan.drw" "$scratch/work/plan.drw"
out=$("$root/usr/bin/dfconvert" --verbose "$scratch/work/plan.drw") || fail "dfconvert exited $?"
grep -q "4 segments" <<<"$out" || fail "dfconvert printed: $out"
head -c 24 "$scratch/work/plan.drw" | grep -qx "DF V2.0 3-D Drawing File" || fail "not converted"
cmp -s "$src/samples/plan.drw" "$scratch/work/plan.dro" || fail "the legacy drawing was not kept"
out=$("$root/usr/bin/dfinfo" "$scratch/work/plan.drw") || fail "dfinfo exited $?"
grep -q "WALLS" <<<"$out" || fail "dfinfo printed: $out"
"$root/usr/bin/dfconvert" --version | grep -q "^dfconvert " || fail "dfconvert --version"
zcat "$root/usr/share/man/man1/dfconvert.1.gz" | grep -q '^\.TH' || fail "the manual page"

# The C consumer against the packaged headers and libraries.
consumer=$src/tests/package/consumer/drawing.c
expected=$'layer WALLS: 348 lines, 4 others'
run_consumer() { # run_consumer HOW PROGRAM [ENV...]
  cp "$src/samples/plan.drw" "$scratch/work/c.drw"
  out=$(env "${@:3}" "$2" "$scratch/work/plan.drw" "$src/samples/plan.drw" "$scratch/work/c.drw") ||
    fail "$1: the consumer exited $?"
  if ! grep -qx "$expected" <<<"$out" || ! grep -q '^converted 1: 4 segments' <<<"$out"; then
    fail "$1: the consumer printed:"$'\n'"$out"
  fi
  rm -f "$scratch/work/c.drw" "$scratch/work/c.dro"
}
cc_flags=(-std=c11 -pedantic -Wall -Wextra -Werror -I"$root/usr/include")
if command -v clang >/dev/null; then
  clang "${cc_flags[@]}" -c -o "$scratch/drawing.o" "$consumer"
  clang++ -o "$scratch/drawing-static" "$scratch/drawing.o" \
    "$root$lib/libdfconvert.a" "$root$lib/libdflegacy.a" "$root$lib/libdfdraw.a" -lpthread
  run_consumer "clang, static libraries" "$scratch/drawing-static"
fi
gcc "${cc_flags[@]}" -o "$scratch/drawing-shared" "$consumer" -L"$root$lib" -ldfconvert -ldflegacy -ldfdraw
run_consumer "gcc, shared libraries" "$scratch/drawing-shared" LD_LIBRARY_PATH="$root$lib"
echo "the packages pass lintian; the packaged programs and libraries work"
