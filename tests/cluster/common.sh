# tests/cluster/common.sh -- what the Slurm and SSH tests share: a scratch folder, the daemons
# they start (stopped by their process ids on every way out), free ports, the README's recipes
# and the checks of the merged reports. Sourced by slurm_test.sh and ssh_test.sh with
#   SOURCE_DIR BIN_DIR MAKE_CORPUS JOBS_PROBE
# as their arguments.
set -euo pipefail

SOURCE_DIR=$1
BIN_DIR=$2
MAKE_CORPUS=$3
export JOBS_PROBE=$4 # for the tests that ask it inside their tasks

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/dfcluster.XXXXXX")
chmod 700 "$SCRATCH"
DAEMONS=()   # process ids to stop, latest first
BEFORE_STOP=() # commands run before the daemons are stopped

note() { echo "${0##*/}: $*"; }
LOGS=()      # the daemons' logs, shown when the test fails
fail() {
  note "FAIL: $*"
  local log
  for log in "${LOGS[@]}"; do
    [ -f "$log" ] && { echo "  $log:"; tail -n 15 "$log" | sed 's/^/  | /'; }
  done
  exit 1
}
# Skips the test (status 77) when a daemon cannot start here, with the reason and its log.
skip() {
  note "SKIP: $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 20 "$2" | sed 's/^/  | /'
  exit 77
}

# Stops every daemon this test started, by its process id, and waits for it; then removes the
# scratch folder. Runs on every way out.
stop_all() {
  local status=$?
  set +e
  local c pid
  for c in "${BEFORE_STOP[@]}"; do eval "$c" >/dev/null 2>&1; done
  for pid in "${DAEMONS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${DAEMONS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ "$status" != 0 ] && [ "$status" != 77 ] && [ -n "${KEEP_LOGS:-}" ]; then
    note "logs kept in $SCRATCH"
  else
    rm -rf "$SCRATCH"
  fi
  exit "$status"
}
trap stop_all EXIT
trap 'exit 143' TERM INT

# A daemon started in the foreground as a child of this shell: stopped by stop_all.
started() { DAEMONS=("$1" "${DAEMONS[@]}"); }

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $2 tenths of a second for the command $1 to succeed.
wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    eval "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The block of README.md's "Many machines" section that the line `<!-- $1 -->` stands above,
# with the archive and the reports in this test's scratch folder in place of /srv.
recipe() {
  awk -v mark="<!-- $1 -->" '
    $0 == mark { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$SOURCE_DIR/README.md" | sed "s|/srv/archive|$SCRATCH/archive|g; s|/srv/reports|$SCRATCH/reports|g"
}

# An archive of $1 small legacy drawings in folders of 100, with a copy to compare against.
make_archive() {
  "$MAKE_CORPUS" "$SCRATCH/archive" "$1"
  cp -a "$SCRATCH/archive" "$SCRATCH/original"
}

# The merged reports' summary as JSON, checked against its schema where python3-jsonschema is.
summary_json() {
  "$BIN_DIR/dfconvert" --summarize --json --expect-from "$SCRATCH/archive" "$@" >"$SCRATCH/summary.json" || true
  if python3 -c 'import jsonschema' 2>/dev/null; then
    python3 - "$SOURCE_DIR/convert/report_summary.schema.json" "$SCRATCH/summary.json" <<'EOF'
import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))
EOF
  fi
  cat "$SCRATCH/summary.json"
}

# One field of the summary.
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$SCRATCH/summary.json" "$1"; }

# Every drawing of the archive is converted, its legacy file kept beside it unchanged, and the
# merged reports name each once, with status $1 for all of them but $2 of them ("converted" or
# "already-converted"; $2 may be a range LOW-HIGH), nothing failed or missing.
check_archive() {
  local want=$1 others=${2:-0} n low high
  n=$(find "$SCRATCH/original" -name '*.drw' | wc -l)
  [ "$(field drawings)" = "$n" ] || fail "the reports name $(field drawings) drawings, not $n"
  [ "$(field lines)" = "$n" ] || fail "$(field lines) report lines for $n drawings"
  [ "$(field failed)" = 0 ] || fail "failed drawings: $(field failures)"
  [ "$(field missing)" = "[]" ] || fail "missing drawings: $(field missing)"
  [ "$(field duplicates)" = "[]" ] || fail "drawings listed twice: $(field duplicates)"
  [ "$(field exit_status)" = 0 ] || fail "the summary's exit status is $(field exit_status)"
  local other=already-converted
  [ "$want" = already-converted ] && other=converted
  local field_want=${want//-/_} field_other=${other//-/_}
  low=${others%-*} high=${others#*-}
  others=$(field "$field_other")
  if [ "$others" -lt "$low" ] || [ "$others" -gt "$high" ]; then
    fail "$others $other (expected $low to $high)"
  fi
  [ "$(field "$field_want")" = $((n - others)) ] ||
    fail "$(field "$field_want") $want of $n (expected $((n - others)))"
  local f rel
  while IFS= read -r f; do
    rel=${f#"$SCRATCH/original/"}
    cmp -s "$f" "$SCRATCH/archive/${rel%.drw}.dro" || fail "$rel: the .dro is not the legacy drawing"
    head -c 26 "$SCRATCH/archive/$rel" | grep -q 'DF V2.0 3-D Drawing File' ||
      fail "$rel is not converted"
  done < <(find "$SCRATCH/original" -name '*.drw')
}
