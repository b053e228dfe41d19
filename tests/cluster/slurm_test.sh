#!/usr/bin/env bash
# tests/cluster/slurm_test.sh -- the README's Slurm job array, run for real: a private one-host
# cluster (munged with a key of its own, slurmctld and slurmd with a slurm.conf written here:
# their own ports, spool and state under the scratch folder, 4 CPUs, tasks bound to their CPUs
# by task/affinity) takes the recipe over 300 generated drawings. Checked: every task exited 0,
# each took the jobs of its 2 CPUs by default, the merged reports name each drawing once as
# converted, every drawing is converted with its legacy file beside it, and a second submission
# finds everything converted already. The daemons are stopped by their process ids on every way
# out. Skips (77) only when the daemons cannot start here.
# Usage: slurm_test.sh SOURCE_DIR BIN_DIR MAKE_CORPUS JOBS_PROBE
# shellcheck source=tests/cluster/common.sh
source "$(dirname "$0")/common.sh"
export PATH=$PATH:/usr/sbin:/sbin

for program in munged munge slurmctld slurmd sbatch scontrol squeue scancel; do
  command -v "$program" >/dev/null ||
    skip "$program is not installed (scripts/setup.sh installs slurm-wlm and munge)"
done

# munged: its own key, socket, log and seed.
M=$SCRATCH/munge
mkdir -m 700 "$M"
dd if=/dev/urandom of="$M/key" bs=1024 count=1 status=none
chmod 600 "$M/key"
munged -F -f --key-file="$M/key" --socket="$M/socket" --pid-file="$M/pid" --log-file="$M/log" \
  --seed-file="$M/seed" >"$M/out" 2>&1 &
started $!
wait_for "munge -S '$M/socket' -n" 50 || skip "munged does not start here" "$M/out"

# slurmctld and slurmd for one node, this host.
S=$SCRATCH/slurm
mkdir -p "$S/state" "$S/spool"
host=$(hostname -s)
# 4 CPUs, or the machine's own where it has fewer: Slurm binds each task to CPUs that exist.
cpus=$(nproc)
[ "$cpus" -ge 2 ] || skip "the tasks need 2 CPUs each, and this machine has $cpus"
[ "$cpus" -le 4 ] || cpus=4
cat >"$S/slurm.conf" <<EOF
ClusterName=dftest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$M/socket
CredType=cred/munge
SlurmUser=$(id -un)
SlurmdUser=root
StateSaveLocation=$S/state
SlurmdSpoolDir=$S/spool
SlurmctldPidFile=$S/slurmctld.pid
SlurmdPidFile=$S/slurmd.pid
SlurmctldLogFile=$S/slurmctld.log
SlurmdLogFile=$S/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=10 State=UP
EOF
export SLURM_CONF=$S/slurm.conf
LOGS=("$S/slurmctld.log" "$S/slurmd.log")
[ "$(id -u)" = 0 ] || skip "slurmd needs root to start jobs as their users"
slurmctld -D -i >"$S/slurmctld.out" 2>&1 &
started $!
wait_for "scontrol ping | grep -q UP" 100 || skip "slurmctld does not start here" "$S/slurmctld.log"
slurmd -D -N "$host" >"$S/slurmd.out" 2>&1 &
started $!
# Jobs still known to the private cluster are cancelled before its daemons stop.
BEFORE_STOP+=("squeue -h -o %i | xargs -r scancel; wait_for '[ -z \"\$(squeue -h)\" ]' 50")
wait_for "[ \"\$(sinfo -h -o %T)\" = idle ]" 200 || skip "slurmd does not start here" "$S/slurmd.log"
note "private cluster up: $(sinfo -h -o '%P %D %c %T')"

# The archive, and dfconvert first on PATH through a shim that notes, inside each task, how many
# jobs an archive run takes there by default.
make_archive 300
mkdir "$SCRATCH/bin"
cat >"$SCRATCH/bin/dfconvert" <<EOF
#!/bin/sh
[ -n "\${SLURM_ARRAY_TASK_ID:-}" ] && "$JOBS_PROBE" >"$SCRATCH/jobs.\$SLURM_ARRAY_TASK_ID"
exec "$BIN_DIR/dfconvert" "\$@"
EOF
chmod +x "$SCRATCH/bin/dfconvert"
export PATH=$SCRATCH/bin:$PATH

recipe "slurm recipe" >"$SCRATCH/recipe.sh"
grep -q 'sbatch' "$SCRATCH/recipe.sh" || fail "README.md has no <!-- slurm recipe --> block"
cd "$SCRATCH" || exit 1

# Runs the recipe; its exit status is the final check's. $1 names the run.
submit() {
  local status=0
  timeout 240 bash "$SCRATCH/recipe.sh" >"$SCRATCH/$1.out" 2>&1 || status=$?
  sed 's/^/  | /' "$SCRATCH/$1.out"
  [ "$status" = 0 ] || fail "the $1 run of the recipe exited $status"
  local job
  job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' "$SCRATCH/$1.out")
  [ -n "$job" ] || fail "no job submitted"
  # Every task of the array ran and exited 0 (the last may still be COMPLETING for a moment
  # when sbatch returns).
  wait_for "[ \"\$(scontrol -o show job $job | grep -c 'JobState=COMPLETED .*ExitCode=0:0')\" = 6 ]" 100 ||
    fail "not every task of 6 completed with exit code 0: $(scontrol -o show job "$job")"
}

submit first
summary_json "$SCRATCH"/reports/*.jsonl >/dev/null
check_archive converted
for k in 0 1 2 3 4 5; do
  [ "$(cat "$SCRATCH/jobs.$k")" = 2 ] ||
    fail "task $k would run $(cat "$SCRATCH/jobs.$k") jobs on its 2 CPUs"
  [ -s "$SCRATCH/reports/$k.jsonl" ] || fail "task $k wrote no report"
done
note "6 tasks of 2 CPUs each, 2 jobs each by default ($(nproc) processors on the host)"

submit second
summary_json "$SCRATCH"/reports/*.jsonl >/dev/null
check_archive already-converted
note "every drawing converted once; the second submission found them all converted"
