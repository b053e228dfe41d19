#!/usr/bin/env bash
# tests/cluster/ssh_test.sh -- the README's GNU parallel recipe over real SSH: an sshd of its own
# on a free port of 127.0.0.1 (host and user keys made here, its own configuration, nothing of
# the machine's ssh set-up or of ~/.ssh used or changed) is named twice in `hosts`, as two
# machines, and takes the recipe over 300 generated drawings in three shards. One shard is held
# on a drawing the test keeps locked; its ssh and its dfconvert are killed in the middle of the
# run, as when a host is lost, and the same commands with --resume-failed finish the archive:
# every drawing converted, named once in the merged reports, nothing lost. The daemon and every
# process of the run are stopped by their process ids on every way out. Skips (77) only when
# sshd cannot start here.
# Usage: ssh_test.sh SOURCE_DIR BIN_DIR MAKE_CORPUS JOBS_PROBE
# shellcheck source=tests/cluster/common.sh
source "$(dirname "$0")/common.sh"
export PATH=$PATH:/usr/sbin:/sbin

for program in sshd ssh ssh-keygen parallel flock; do
  command -v "$program" >/dev/null ||
    skip "$program is not installed (scripts/setup.sh installs openssh-server, openssh-client and parallel)"
done

# Keys, and the server's and the client's configurations.
D=$SCRATCH/ssh
mkdir -m 700 "$D" "$SCRATCH/bin"
ssh-keygen -q -t ed25519 -N '' -C dftest-host -f "$D/host_key"
ssh-keygen -q -t ed25519 -N '' -C dftest-user -f "$D/user_key"
cp "$D/user_key.pub" "$D/authorized_keys"
chmod 600 "$D/authorized_keys"
echo "dftest-sshd $(cut -d' ' -f1,2 "$D/host_key.pub")" >"$D/known_hosts"
ln -s "$BIN_DIR/dfconvert" "$SCRATCH/bin/dfconvert"
port=$(free_port)
user=$(id -un)
cat >"$D/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $D/host_key
PidFile $D/sshd.pid
AuthorizedKeysFile $D/authorized_keys
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
UsePAM no
# The scratch folder lies in the world-writable temporary folder, which StrictModes refuses.
StrictModes no
X11Forwarding no
AllowTcpForwarding no
PermitUserEnvironment no
SetEnv PATH=$SCRATCH/bin:/usr/local/bin:/usr/bin:/bin
MaxStartups 100
MaxSessions 100
LogLevel VERBOSE
EOF
cat >"$D/ssh_config" <<EOF
Host machine1 machine2
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $D/user_key
  IdentitiesOnly yes
  HostKeyAlias dftest-sshd
  UserKnownHostsFile $D/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
EOF
sshd=$(command -v sshd)
# sshd needs its privilege separation folder, /run/sshd; where the machine has none, a private
# mount namespace gives it one without touching the machine's /run.
in_namespace=()
if [ ! -d /run/sshd ]; then
  command -v unshare >/dev/null || skip "no /run/sshd, and no unshare to make one privately"
  in_namespace=(unshare --mount --propagation private sh -c
    'mount -t tmpfs -o mode=755 dftest /run && mkdir -m 755 /run/sshd && exec "$@"' sh)
fi
"${in_namespace[@]}" "$sshd" -t -f "$D/sshd_config" 2>"$D/check.log" ||
  skip "sshd cannot start with its configuration here" "$D/check.log"
"${in_namespace[@]}" "$sshd" -D -e -f "$D/sshd_config" 2>"$D/sshd.log" &
started $!
LOGS=("$D/sshd.log")
export PARALLEL_SSH="ssh -F $D/ssh_config" PARALLEL_HOME=$SCRATCH/parallel
wait_for "ssh -F '$D/ssh_config' machine1 true" 100 || skip "sshd does not start here" "$D/sshd.log"
[ "$(ssh -F "$D/ssh_config" machine2 'command -v dfconvert')" = "$SCRATCH/bin/dfconvert" ] ||
  fail "dfconvert is not on the remote PATH"
note "sshd on 127.0.0.1:$port, reached as machine1 and machine2"

# Every process whose command line names the scratch folder (the run, its ssh sessions, the
# remote dfconvert), stopped on the way out.
ours() {
  local f pid
  for f in /proc/[0-9]*/cmdline; do
    pid=${f#/proc/}
    pid=${pid%/cmdline}
    [ "$pid" = $$ ] && continue
    tr '\0' ' ' 2>/dev/null <"$f" | grep -qF -- "$1" && echo "$pid"
  done
  return 0
}
# shellcheck disable=SC2016 # expanded when it runs
BEFORE_STOP+=('for p in $(ours "$SCRATCH/"); do kill -KILL "$p"; done')

make_archive 300
recipe "ssh recipe" >"$SCRATCH/recipe.sh"
grep -q 'sshloginfile' "$SCRATCH/recipe.sh" || fail "README.md has no <!-- ssh recipe --> block"
sed 's/parallel -0/parallel --resume-failed -0/' "$SCRATCH/recipe.sh" >"$SCRATCH/resume.sh"
grep -q 'resume-failed' "$SCRATCH/resume.sh" || fail "the recipe does not begin with 'parallel -0'"
export PATH=$SCRATCH/bin:$PATH # the final check runs here
cd "$SCRATCH" || exit 1
printf 'machine1\nmachine2\n' >hosts

# The 150th drawing of the list is in the second shard of 100: it stays locked (fd 9, which no
# process of the run inherits) until that shard's ssh and dfconvert are killed.
held=$(find "$SCRATCH/archive" -iname '*.drw' | sed -n 150p)
exec 9<"$held"
flock -x 9
bash "$SCRATCH/recipe.sh" >"$SCRATCH/first.out" 2>&1 9<&- &
run=$!
report=$SCRATCH/reports/shard2.jsonl
joblog=$SCRATCH/reports/jobs.log
wait_for "[ \"\$(wc -l <'$joblog')\" = 3 ]" 600 ||
  fail "the other shards did not finish: $(cat "$SCRATCH/first.out" "$joblog" 2>&1)"
# The held shard has converted what its jobs could before the held drawing (all the others
# when it runs more than one) when its report stops growing.
done_before=-1
for _ in $(seq 100); do
  n=$(wc -l <"$report")
  [ "$n" = "$done_before" ] && break
  done_before=$n
  sleep 0.5
done
[ "$done_before" -ge 1 ] || fail "the held shard converted nothing"

# The shard's ssh dies, and its dfconvert with it, as when the host is lost.
remote=$(ours "--report $report" | while read -r p; do
  [ "$(cat "/proc/$p/comm" 2>/dev/null)" = dfconvert ] && echo "$p"; done)
[ -n "$remote" ] || fail "no dfconvert converts the held shard"
client=$(ps -eo pid=,comm=,args= | awk -v d="$D/ssh_config" '$2 == "ssh" && index($0, d) { print $1 }')
[ -n "$client" ] || fail "no ssh runs the held shard"
# shellcheck disable=SC2086 # one or more process ids
kill -KILL $client $remote
flock -u 9
exec 9<&-
status=0
wait "$run" || status=$?
sed 's/^/  | /' "$SCRATCH/first.out"
[ "$status" != 0 ] || fail "the run with a lost shard exited 0"
failed=$(awk -F'\t' 'NR > 1 && ($7 != 0 || $8 != 0)' "$joblog" | wc -l)
[ "$failed" = 1 ] || fail "$failed shards failed in the joblog (expected 1): $(cat "$joblog")"
head -c 26 "$held" | grep -q 'DF V2.0' && fail "the held drawing was converted before its lock went"

# The same commands with --resume-failed run only the lost shard, and nothing is lost.
status=0
bash "$SCRATCH/resume.sh" >"$SCRATCH/resume.out" 2>&1 || status=$?
sed 's/^/  | /' "$SCRATCH/resume.out"
[ "$status" = 0 ] || fail "the resumed run exited $status"
[ "$(wc -l <"$joblog")" = 5 ] || fail "the resumed run did not run the one lost shard: $(cat "$joblog")"
hosts_used=$(awk -F'\t' 'NR > 1 { print $2 }' "$joblog" | sort -u | wc -l)
[ "$hosts_used" = 2 ] || fail "the shards ran on $hosts_used machines: $(cat "$joblog")"
summary_json "$SCRATCH"/reports/shard*.jsonl >/dev/null
# What the lost run converted is found converted: at least what its report had said, and at
# most the shard's other 99.
check_archive converted "$done_before-99"
note "three shards on two machines; the lost one resumed: every drawing converted once"
