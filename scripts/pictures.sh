#!/usr/bin/env bash
# Makes the pictures of the sample in docs/: the legacy drawing, its conversion, both overlaid
# and side by side, drawn by dfrender from a converted copy of samples/plan.drw.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j4 --target dfconvert dfrender
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/plan.drw "$work/plan.drw"
cd "$work"
TMPDIR="$work" "$root/build/dfconvert" plan
mkdir -p "$root/docs"
"$root/build/dfrender" plan.dro --size 900 -o "$root/docs/plan-legacy.png"
"$root/build/dfrender" plan.drw --size 900 -o "$root/docs/plan-converted.png"
"$root/build/dfrender" plan.dro --compare plan.drw --overlay --size 900 -o "$root/docs/plan-overlay.png"
"$root/build/dfrender" plan.dro --compare plan.drw --size 1400 -o "$root/docs/plan-compare.png"
"$root/build/dfrender" plan.dro -o "$root/docs/plan-legacy.svg"
ls -l "$root/docs"
