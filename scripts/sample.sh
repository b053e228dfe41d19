#!/usr/bin/env bash
# Builds dfconvert and runs it on a copy of the shipped sample drawing, then shows what it left.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target dfconvert dfinfo dfrender
work=$(mktemp -d)
cp samples/plan.drw "$work/plan.drw"
echo "converting a copy of samples/plan.drw in $work"
status=0
TMPDIR="$work" ./build/dfconvert --verbose "$work/plan" || status=$?
echo "exit status: $status"
echo "files left:"
ls -l "$work"
echo
./build/dfinfo "$work/plan.drw" || true
./build/dfrender "$work/plan.dro" --compare "$work/plan.drw" --overlay -o "$work/overlay.png"
echo "legacy drawing and conversion overlaid: $work/overlay.png"
