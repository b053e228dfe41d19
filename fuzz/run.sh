#!/usr/bin/env bash
# fuzz/run.sh -- runs the fuzz targets of a clang build (see fuzz/README.md).
#
#   fuzz/run.sh TARGET SECONDS [BUILD]   a campaign: TARGET fuzzed for SECONDS with one job per
#                                        processor (-fork), starting from its kept corpus and
#                                        regressions; new finds (cut to 16 KB) are merged into
#                                        fuzz/corpus/TARGET (-merge=1) at the end, crashes are
#                                        left in BUILD/fuzz/crashes/TARGET
#   fuzz/run.sh --ci SECONDS [BUILD [TARGET...]]
#                                        every target (or those named): its corpus and
#                                        regressions replayed, then about SECONDS of fuzzing
#                                        from them in a scratch folder (the kept corpus is not
#                                        touched); fails on the first crash, hang, leak or
#                                        broken property, its input left in
#                                        BUILD/fuzz/crashes/TARGET
#
# BUILD is the build folder (default build-fuzz).
#
# The CI run is repeatable: the fuzzing is bounded by a count of runs (SECONDS times the
# target's rate in ci_rate below, measured on one core here), not by the clock; it starts from
# a fixed seed, from copies of the kept inputs made in name order on a memory file system (so
# that libFuzzer meets them in the same order on every clone), with address randomization off.
# A target whose runs depend on no thread and no temporary file's name then tries the same
# inputs wherever it runs: what CI finds there is found again by the same command.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
targets=(legacy_fuzz drawing_fuzz inspect_fuzz render_fuzz convert_fuzz files_from_fuzz dxf_fuzz
    catalog_fuzz summary_fuzz python_fuzz)

export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
common=(-timeout=20 -rss_limit_mb=2560 -max_len=200000 -print_final_stats=1)

usage() {
    sed -n '4,24p' "$0" >&2
    exit 2
}

[ $# -ge 2 ] || usage
build="$(cd "${3:-build-fuzz}" && pwd)"
if [ "$1" = --ci ] && [ $# -gt 3 ]; then
    targets=("${@:4}")
fi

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

# Runs a second of CI fuzzing stands for, per target: about its rate on one busy core of this
# machine with the sanitizers (the inputs of a drawing run take milliseconds, those of an
# archive run or a picture tens of them).
ci_rate() {
    case "$1" in
        legacy_fuzz) echo 400 ;;
        drawing_fuzz | inspect_fuzz) echo 300 ;;
        *) echo 100 ;;
    esac
}

# Runs COMMAND... with address randomization off when the system allows it (addresses reach
# the fuzzer's coverage through hash tables of pointers).
fixed_addresses() {
    if setarch "$(uname -m)" -R true 2> /dev/null; then
        setarch "$(uname -m)" -R "$@"
    else
        "$@"
    fi
}

if [ "$1" = --ci ]; then
    seconds="$2"
    case "$seconds" in '' | *[!0-9]*) usage ;; esac
    # A memory file system lists a folder's files in the order they were made.
    shm=/dev/shm
    [ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
    scratch="$(mktemp -d "$shm/dffuzz.XXXXXX")"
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
        # libFuzzer counts the kept inputs it runs first among the runs.
        count=$(find "${kept[@]}" -type f | wc -l)
        runs=$((count + seconds * $(ci_rate "$t")))
        echo "== $t: fuzzing for $((runs - count)) runs (about $seconds s) after the kept inputs"
        crashes="$build/fuzz/crashes/$t"
        seeds="$scratch/$t.seeds"
        mkdir -p "$scratch/$t" "$seeds" "$crashes"
        # Copies of the kept inputs, made in name order: the corpus, then the regressions.
        n=0
        while IFS= read -r -d '' f; do
            n=$((n + 1))
            cp "$f" "$seeds/$(printf '%06d' "$n")"
        done < <(for d in "${kept[@]}"; do find "$d" -type f -print0 | LC_ALL=C sort -z; done)
        (cd "$scratch" && fixed_addresses "$b" "${common[@]}" "$(dict_of "$t")" -seed=1 \
            -runs="$runs" -artifact_prefix="$crashes/" "$scratch/$t" "$seeds" \
            > "$scratch/$t.log" 2>&1) || {
            tail -n 60 "$scratch/$t.log"
            echo "run.sh: $t failed; the input is in $crashes (once fixed, keep it as fuzz/regressions/$t/NAME)" >&2
            exit 1
        }
        # The last status line (coverage, features, corpus) tells two runs apart.
        grep -E '^#[0-9]+' "$scratch/$t.log" | tail -n 1 || true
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
