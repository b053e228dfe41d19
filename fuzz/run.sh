#!/usr/bin/env bash
# fuzz/run.sh -- runs the fuzz targets of a clang build (see fuzz/README.md).
#
#   fuzz/run.sh TARGET SECONDS [BUILD]   a campaign: TARGET fuzzed for SECONDS with one job per
#                                        processor (-fork), starting from its kept corpus and
#                                        regressions; new finds (cut to 16 KB) are merged into
#                                        fuzz/corpus/TARGET (-merge=1) at the end, crashes are
#                                        left in BUILD/fuzz/crashes/TARGET
#   fuzz/run.sh --ci SECONDS [BUILD]     every target: its corpus and regressions replayed,
#                                        then SECONDS of fuzzing from them in a scratch folder
#                                        (the kept corpus is not touched); fails on the first
#                                        crash, hang, leak or broken property, its input left in
#                                        BUILD/fuzz/crashes/TARGET
#
# BUILD is the build folder (default build-fuzz).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
targets=(legacy_fuzz drawing_fuzz inspect_fuzz render_fuzz convert_fuzz files_from_fuzz dxf_fuzz
    catalog_fuzz summary_fuzz python_fuzz)

export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
common=(-timeout=20 -rss_limit_mb=2560 -max_len=200000 -print_final_stats=1)

usage() {
    sed -n '4,15p' "$0" >&2
    exit 2
}

[ $# -ge 2 ] || usage
build="$(cd "${3:-build-fuzz}" && pwd)"

# The dictionary of the format a target reads (its tokens help the mutations reach deep).
dict_of() {
    case "$1" in
        legacy_fuzz | convert_fuzz) echo "-dict=$here/legacy.dict" ;;
        drawing_fuzz) echo "-dict=$here/current.dict" ;;
        files_from_fuzz) echo "-dict=$here/list.dict" ;;
        catalog_fuzz) echo "-dict=$here/catalog.dict" ;;
        summary_fuzz) echo "-dict=$here/summary.dict" ;;
        *) echo "-dict=$here/drawing.dict" ;;
    esac
}

binary() {
    local b="$build/fuzz/$1"
    [ -x "$b" ] || { echo "run.sh: no $b (build with -DDF_FUZZ=ON)" >&2; exit 2; }
    echo "$b"
}

if [ "$1" = --ci ]; then
    seconds="$2"
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    for t in "${targets[@]}"; do
        b="$(binary "$t")"
        kept=("$here/corpus/$t")
        [ -d "$here/regressions/$t" ] && kept+=("$here/regressions/$t")
        echo "== $t: replaying $(find "${kept[@]}" -type f | wc -l) kept inputs"
        (cd "$scratch" && "$b" "${common[@]}" -runs=0 "${kept[@]}" > "$scratch/$t.replay" 2>&1) || {
            tail -n 60 "$scratch/$t.replay"
            echo "run.sh: $t failed on a kept input" >&2
            exit 1
        }
        echo "== $t: fuzzing for $seconds s"
        crashes="$build/fuzz/crashes/$t"
        mkdir -p "$scratch/$t" "$crashes"
        # A fixed seed: the same build and corpus try the same inputs first, so that what CI
        # finds can be found again (campaigns, below, take a new seed each time).
        (cd "$scratch" && "$b" "${common[@]}" "$(dict_of "$t")" -seed=1 -max_total_time="$seconds" \
            -artifact_prefix="$crashes/" "$scratch/$t" "${kept[@]}" > "$scratch/$t.log" 2>&1) || {
            tail -n 60 "$scratch/$t.log"
            echo "run.sh: $t failed; the input is in $crashes (once fixed, keep it as fuzz/regressions/$t/NAME)" >&2
            exit 1
        }
        grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$scratch/$t.log" || true
    done
    echo "fuzz: ${#targets[@]} passed, 0 failed"
    exit 0
fi

t="$1"
seconds="$2"
b="$(binary "$t")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
crashes="$build/fuzz/crashes/$t"
mkdir -p "$here/corpus/$t" "$crashes"
kept=("$here/corpus/$t")
[ -d "$here/regressions/$t" ] && kept+=("$here/regressions/$t")
jobs="$(nproc)"
echo "== $t: $seconds s on $jobs jobs"
(cd "$work" && "$b" "${common[@]}" "$(dict_of "$t")" -fork="$jobs" -ignore_crashes=1 \
    -max_total_time="$seconds" \
    -artifact_prefix="$crashes/" "$work" "${kept[@]}") || true
echo "== $t: merging new finds into fuzz/corpus/$t"
(cd "$work" && "$b" "${common[@]}" -max_len=16384 -merge=1 "$here/corpus/$t" "$work")
echo "crashes: $(find "$crashes" -type f | wc -l) in $crashes"
