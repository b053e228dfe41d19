#!/usr/bin/env bash
# The Debian package: makes it from this build with CPack, unpacks it into a scratch root
# (dpkg -x) and runs the programs from there on a copy of the sample drawing.
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR SANITIZED(0/1). Exit 77: skipped.
set -euo pipefail
src=$1 build=$2 sanitized=$3
if [ "$sanitized" = 1 ]; then
  echo "skipped: a sanitizer build is not packaged"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/dfdraw_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single dfdraw_*.deb: ${debs[*]}"
deb=${debs[0]}
echo "made $(basename "$deb")"

info=$(dpkg-deb --field "$deb" Package Depends)
grep -qx 'Package: dfdraw' <<<"$info" || fail "package fields: $info"
grep -q 'libc6' <<<"$info" || fail "no dependency on libc6: $info"

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/dfconvert usr/bin/dfinfo usr/share/man/man1/dfconvert.1 \
         usr/share/man/man1/dfinfo.1 usr/include/dfdraw/df.h usr/include/dfdraw/convert.h; do
  [ -e "$root/$f" ] || fail "not in the package: $f"
done
for f in 'libdfdraw.*' 'libdflegacy.*' 'libdfconvert.*' dfdraw.pc dfdrawConfig.cmake; do
  find "$root/usr" -name "$f" | grep -q . || fail "not in the package: $f"
done

mkdir "$scratch/work"
cp "$src/samples/plan.drw" "$scratch/work/plan.drw"
out=$(TMPDIR=$scratch "$root/usr/bin/dfconvert" --verbose "$scratch/work/plan") || fail "dfconvert exited $?"
grep -q "4 segments" <<<"$out" || fail "dfconvert printed: $out"
head -c 24 "$scratch/work/plan.drw" | grep -qx "DF V2.0 3-D Drawing File" || fail "not converted"
cmp -s "$src/samples/plan.drw" "$scratch/work/plan.dro" || fail "the legacy drawing was not kept"
out=$("$root/usr/bin/dfinfo" "$scratch/work/plan.drw") || fail "dfinfo exited $?"
grep -q "WALLS" <<<"$out" || fail "dfinfo printed: $out"
"$root/usr/bin/dfconvert" --version | grep -q "^dfconvert " || fail "dfconvert --version"
echo "the packaged programs convert and show the sample"
