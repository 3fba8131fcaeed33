#!/usr/bin/env bash
# The template unit under a real systemd: systemd-nspawn boots the machine's own
# system on a throwaway overlay of / (tmpfs upper layer, private network), the
# built Debian package is installed there with dpkg, and pg_createcluster makes
# and starts Debian's cluster 15/main. There the README's set-up runs command by
# command, taken from the README in its order (the sh blocks by bash as root, the
# sql blocks by psql as postgres): the database, the table and its clients (a
# literal address, a name of the container's /etc/hosts), the login and its
# grants, the password appended to a ~postgres/.pgpass that already holds a line
# without its line end (kept; a missing file is made, postgres's, mode 0600),
# /etc/pgdynip/15-main.conf, systemctl enable --now pgdynip@15-main, check. Its
# pass must work inside the sandbox: the reload line in the journal as one entry,
# no console-only lines, nothing at priority err or notice, the pass's status in
# systemctl, the rules in pg_hba_file_rules, the addresses in the table, the
# file's owner and mode kept, the server reloaded; systemctl reload makes a pass,
# and after the README's trigger and --listen an inserted row is served at once;
# the server's shared memory is intact once the unit has stopped.
# systemd-analyze security must rate the unit's exposure 2.0 or less. Then the
# failures systemd must see: a login that may not ask the server gets a notice
# at priority notice, a wrong password fails the unit at once (exit 2,
# journalctl -p err), a server out of reach is tried again, an instance without
# its file names it, a hung run (SIGSTOP) is restarted by the watchdog. Last the
# package's life: an upgrade to the package rebuilt with a higher version
# restarts the running instance, a removal stops it and keeps the conffile, a
# purge takes the enable link and the conffile.
# Run as unit_systemd.sh DEB. Needs root and systemd-nspawn (systemd-container):
# without them it fails under CI and is skipped otherwise.
. "$(dirname "$0")/../support/lib.sh"
export LC_ALL=C
deb=$(realpath "${1:?usage: unit_systemd.sh DEB}") || exit 1
MAX_EXPOSURE=2.0
started=$EPOCHSECONDS

# unavailable REASON: this machine cannot boot the container.
unavailable() {
  if [ -n "${CI:-}" ]; then fail "the unit under systemd: $1"; finish; fi
  echo "SKIP: the unit under systemd: $1 (fails under CI)"
  exit 0
}
[ "$(id -u)" = 0 ] || unavailable "needs root"
command -v systemd-nspawn >/dev/null || unavailable "no systemd-nspawn (Debian package systemd-container)"

# The cgroups the container lives in: one of the run's own beneath this
# process's cgroup in each hierarchy that systemd uses, so that what nspawn
# leaves there (payload, supervisor) is found and removed, and nothing else.
own_cgroups() {
  local v2 named
  v2=$(sed -n 's/^0:://p' /proc/self/cgroup)
  named=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
  if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    echo "/sys/fs/cgroup${v2%/}/pgdynip-unit-$$"
  else
    [ -d /sys/fs/cgroup/unified ] && echo "/sys/fs/cgroup/unified${v2%/}/pgdynip-unit-$$"
    [ -d /sys/fs/cgroup/systemd ] && echo "/sys/fs/cgroup/systemd${named%/}/pgdynip-unit-$$"
  fi
}
mapfile -t cgroups < <(own_cgroups)
remove_cgroups() {
  local group
  for group in "${cgroups[@]}"; do
    [ -d "$group" ] && find "$group" -depth -type d -exec rmdir {} \;
  done
}
at_exit remove_cgroups
mkdir "${cgroups[@]}" || unavailable "cannot make cgroups ${cgroups[*]}"

# The upgrade: the same package rebuilt with a higher version.
next_version=$(dpkg-deb -f "$deb" Version).1
next_deb=$(mktemp -d /tmp/pgdynip-next.XXXXXX) || exit 1
remove_next_deb() { rm -rf "$next_deb"; }
at_exit remove_next_deb
if ! { dpkg-deb -R "$deb" "$next_deb/tree" &&
  sed -i "s/^Version: .*/Version: $next_version/" "$next_deb/tree/DEBIAN/control" &&
  dpkg-deb -b "$next_deb/tree" "$next_deb/pgdynip.deb" >/dev/null; }; then
  fail "the package of version $next_version"; finish
fi

# The throwaway root: an overlay of / whose changes live in a tmpfs.
ov=$(mktemp -d /tmp/pgdynip-unit.XXXXXX) || exit 1
unmount_overlay() {
  umount "$ov/root" 2>/dev/null
  umount "$ov" 2>/dev/null
  rmdir "$ov"
  rm -f "$ov.console"
}
at_exit unmount_overlay
if ! { mount -t tmpfs -o size=4g,mode=755 tmpfs-unit "$ov" && mkdir "$ov/upper" "$ov/work" "$ov/root" &&
  mount -t overlay overlay-unit -o "lowerdir=/,upperdir=$ov/upper,workdir=$ov/work" "$ov/root"; }; then
  unavailable "cannot mount the overlay"
fi
# The machine's own clusters would start at boot: gone from the overlay, so the
# container starts none and pg_createcluster makes 15/main afresh.
rm -rf "$ov/root/etc/postgresql/"* "$ov/root/var/lib/postgresql/"[0-9]*
# A container image's policy-rc.d (exit 101) would keep the maintainer scripts
# from stopping and restarting the instances; a Debian server has none.
rm -f "$ov/root/usr/sbin/policy-rc.d"

# The container, in a mount namespace of its own whose /run/systemd is a tmpfs
# (nspawn would leave directories there). --keep-unit and --register=no: there
# is no systemd on the host to ask; cgroup v2 inside, as on a Debian 12 server;
# --system-call-filter=bpf lets the container's systemd enforce its filters.
# shellcheck disable=SC2016  # the inner shell expands its own arguments
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 setsid unshare --mount --propagation private sh -c '
  root=$1 deb=$2 next=$3; shift 3
  for group; do echo $$ >"$group/cgroup.procs" || exit 1; done
  mount -t tmpfs nspawn-run /run/systemd &&
  exec systemd-nspawn -D "$root" --boot -M pgdynip-unit --register=no --keep-unit \
    --private-network --system-call-filter=bpf --bind-ro="$deb":/mnt/pgdynip.deb \
    --bind-ro="$next":/mnt/pgdynip-next.deb' \
  sh "$ov/root" "$deb" "$next_deb/pgdynip.deb" "${cgroups[@]}" >"$ov.console" 2>&1 </dev/null &
nspawn=$!

# The container's systemd is the child of the nspawn process.
container_init() {
  local child=
  read -r child _ <"/proc/$nspawn/task/$nspawn/children" 2>/dev/null  # one line, no line end
  [ -n "$child" ] || return 1
  [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && pid1=$child
}
nspawn_gone() { [ ! -d "/proc/$nspawn" ] || [ "$(awk '{print $3}' "/proc/$nspawn/stat")" = Z ]; }
pid1=
power_off() {
  if ! nspawn_gone; then
    [ -n "$pid1" ] && inside systemctl poweroff >/dev/null 2>&1
    # SIGTERM makes nspawn halt the container; SIGKILL only when that hangs.
    WAIT_STEP=0.2 wait_until 20 nspawn_gone || { kill "$nspawn"; WAIT_STEP=0.2 wait_until 10 nspawn_gone; } ||
      kill -KILL "$nspawn"
  fi
  wait "$nspawn"
}
at_exit power_off
inside() { nsenter -t "$pid1" -a "$@"; }
as_postgres_inside() { inside runuser -u postgres -- "$@"; }

if ! WAIT_STEP=0.2 wait_until 30 container_init; then
  tail -n 20 "$ov.console"
  unavailable "systemd-nspawn did not boot"
fi
# is-system-running waits for the boot to end once the container's bus is up.
system_state() { state=$(inside systemctl is-system-running --wait 2>/dev/null) || [ -n "$state" ]; }
state=
if ! WAIT_STEP=0.2 wait_until 60 system_state || [[ $state != @(running|degraded) ]]; then
  tail -n 20 "$ov.console"
  unavailable "the container's systemd came up as [$state]"
fi
echo "booted in $((EPOCHSECONDS - started)) s"

# Set up inside the container. man-db's trigger would rebuild its index for
# the one manual page of the package: a few seconds saved.
inside rm -f /var/lib/man-db/auto-update
# logged CMD...: CMD's output goes to $ov/log, shown when it fails.
logged() { "$@" >"$ov/log" 2>&1 || { cat "$ov/log"; return 1; }; }
check "dpkg installs the package" logged inside dpkg -i /mnt/pgdynip.deb
check "pg_createcluster 15 main --start" logged inside pg_createcluster 15 main --start -- --no-sync || finish

# The README's set-up, step by step: each "**N. Title**" of its set-up section
# and the sh and sql blocks below it, in $ov/steps as NN.K.sh or NN.K.sql, the
# title in NN.title.
readme=$(dirname "$0")/../../README.md
mkdir "$ov/steps"
awk -v dir="$ov/steps" '
  /^## / { inside = ($0 ~ /^## Set-up/); next }
  !inside { next }
  match($0, /^\*\*[0-9]+\. [^*]*/) {
    step = sprintf("%02d", substr($0, 3, index($0, ".") - 3)); blocks = 0
    print substr($0, 3, RLENGTH - 2) >(dir "/" step ".title"); next
  }
  /^```(sh|sql)$/ && step != "" { file = sprintf("%s/%s.%d.%s", dir, step, ++blocks, substr($0, 4)); next }
  /^```$/ { file = ""; next }
  file != "" { print >file }' "$readme"
mapfile -t steps < <(find "$ov/steps" -name '*.title' -printf '%f\n' | sed 's/\.title$//' | sort)
step_numbers=$(printf '%d ' "${steps[@]/#0/}")
expect_eq "the README's set-up: its steps, numbered from 1" "$(seq -s ' ' 1 "${#steps[@]}") " "$step_numbers"
[ "${#steps[@]}" -gt 0 ] || { fail "the README's set-up: no steps found in $readme"; finish; }
# run_step NN: each block of the step in the README's order, sh by bash as root, sql by
# psql as postgres in the recipe's database; the output in $ov/step.log.
run_step() {
  local block
  : >"$ov/step.log"
  for block in "$ov/steps/$1".[0-9]*.s*; do
    case $block in
      *.sh) inside bash -e <"$block" ;;
      *.sql) as_postgres_inside psql -X -q -v ON_ERROR_STOP=1 -d mydb <"$block" ;;
    esac >>"$ov/step.log" 2>&1 || { cat "$ov/step.log"; return 1; }
  done
}
next_step=0
# step_with TEXT: the number of the first step whose blocks hold TEXT.
step_with() {
  local i
  for ((i = 0; i < ${#steps[@]}; i++)); do
    grep -qF -- "$1" "$ov/steps/${steps[i]}".[0-9]*.s* && { echo $((i + 1)); return; }
  done
  fail "the README's set-up: no step runs $1"; finish
}
# run_steps_through N: the README's steps up to N (all that are left without N), in order.
run_steps_through() {
  local last=${1:-${#steps[@]}}
  while ((next_step < last)); do
    check "the README's step $(cat "$ov/steps/${steps[next_step]}.title")" run_step "${steps[next_step]}" || finish
    next_step=$((next_step + 1))
  done
}

# What a Debian server has before: the name of the recipe's client, and a password
# file with a line of its own whose line end is missing; the recipe must keep it.
inside sh -c 'echo "198.51.100.23 office.example.org" >>/etc/hosts'
pgpass=/var/lib/postgresql/.pgpass
kept_line='127.0.0.1:5432:*:replicator:kept-secret'
inside sh -c "printf '%s' '$kept_line' >$pgpass && chown postgres:postgres $pgpass && chmod 0600 $pgpass"
password_step=$(grep -l '\.pgpass' "$ov/steps/"*.sh | head -n 1)

run_steps_through "$(step_with .pgpass)"
expect_eq "the password file keeps its line and gains the watchdog's" \
  "$kept_line|127.0.0.1:5432:mydb:watchdog:SECRET|" "$(inside cat "$pgpass" | tr '\n' '|')"
expect_eq "the password file keeps its owner and mode" "postgres:postgres 600" "$(inside stat -c '%U:%G %a' "$pgpass")"
# Where the password file is missing, the same step makes it, postgres's alone.
expect_eq "the password step makes a missing file, postgres's, mode 0600" \
  "postgres:postgres 600|127.0.0.1:5432:mydb:watchdog:SECRET|" \
  "$(inside unshare -m sh -c "mount -t tmpfs pgpass-test /var/lib/postgresql && bash -e &&
       stat -c '%U:%G %a' $pgpass && cat $pgpass" <"$password_step" | tr '\n' '|')"
# The instance's file: made from the example, and an edited one kept when the step runs again.
conf=/etc/pgdynip/15-main.conf
run_steps_through "$(step_with "$conf")"
expect_eq "the instance's file: the example's options, root's alone" \
  "root:root 600 PGDYNIP_OPTIONS=-d mydb -u watchdog -h 127.0.0.1 -t 5432" \
  "$(inside sh -c "stat -c '%U:%G %a' $conf | tr '\n' ' ' && grep '^PGDYNIP_OPTIONS=' $conf")"
inside sh -c "echo '# an edit of its own' >>$conf"
inside bash -e <"$(grep -lF "$conf" "$ov/steps/"*.sh | head -n 1)"
check "the instance's file: an edited one kept" inside grep -qx '# an edit of its own' "$conf"
hba=/etc/postgresql/15/main/pg_hba.conf
hba_stat_before=$(inside stat -c '%U:%G %a' "$hba")

# The unit's pass.
journal() { inside journalctl -u pgdynip@15-main --no-pager -o cat; }
reloaded() { journal | grep -q '^\* Reloading conf'; }
run_steps_through "$(step_with 'systemctl enable')"
expect_eq "the recipe's enable: the unit runs" active "$(inside systemctl is-active pgdynip@15-main)"
if ! check "the journal shows the pass's reload" wait_until 30 reloaded; then
  journal | tail -n 30
  inside systemctl status pgdynip@15-main --no-pager
fi
check "the reload signalled the server" grep -q 'server signaled' <(journal)
# One journal entry per line, pg_ctl's line end inside it a blank; the console's own lines left out.
check "the reload line is one entry" grep -qE '^\* Reloading conf .*\(server signaled \)$' <(journal)
expect_eq "no entry of a reload line's end" "" "$(journal | grep -xF ')')"
expect_eq "no console-only lines" "" "$(journal | grep -E '^Ctrl \+ Break|^\*{10}|^$')"
expect_eq "nothing at priority err" "" "$(inside journalctl -u pgdynip@15-main -p err --no-pager -o cat)"
# The README's grants let the server be asked: no notice that it is not.
expect_eq "nothing at priority notice" "" "$(inside journalctl -u pgdynip@15-main -p notice..notice --no-pager -o cat)"
check "the pass's lines at priority info" grep -qx 'Monitoring...' \
  <(inside journalctl -u pgdynip@15-main -p info..info --no-pager -o cat)
status_text() { inside systemctl show -p StatusText --value "$1"; }
check "systemctl status: the pass's status" \
  grep -qE '^last pass [0-9]{2}:[0-9]{2}:[0-9]{2}: 2 rows, 0 failed; pg_hba.conf rewritten, server reloaded$' \
  <(status_text pgdynip@15-main) || inside systemctl status pgdynip@15-main --no-pager
expect_eq "nothing else went wrong" "" "$(journal | grep -E "Can't resolve|No rule|Unknown error|Connection failed")"
expect_eq "the unit still runs" active "$(inside systemctl is-active pgdynip@15-main)"
# The README's check: the dry run finds the file in step and nothing missing (exit 0).
run_steps_through "$(step_with 'pgdynip check')"
check "the README's check: in step" grep -qx 'pg_hba.conf is in step with dynamicdnshost: 2 rules' "$ov/step.log" ||
  cat "$ov/step.log"

sql() { as_postgres_inside psql -X -q -A -t -d mydb -c "$1"; }
expect_eq "pg_hba_file_rules: the rules of both rows" \
  "host {mydb} 198.51.100.23 255.255.255.0 md5 -,host {postgres} 192.0.2.10 255.255.255.0 md5 -" \
  "$(sql "select string_agg(type || ' ' || database::text || ' ' || address || ' ' || netmask || ' ' ||
          auth_method || ' ' || coalesce(error, '-'), ',' order by line_number)
          from pg_hba_file_rules where address like '192.0.2.%' or address like '198.51.100.%'")"
expect_eq "the table: the addresses written back" "198.51.100.23,192.0.2.10" \
  "$(sql "select string_agg(current_ip, ',' order by id) from dynamicdnshost")"
expect_eq "pg_hba.conf keeps its owner and mode" "$hba_stat_before" "$(inside stat -c '%U:%G %a' "$hba")"
check "the server logged the reload" \
  inside grep -q 'received SIGHUP, reloading configuration files' /var/log/postgresql/postgresql-15-main.log

# systemctl reload: a pass at once, which serves a row inserted just before.
sql "insert into dynamicdnshost (dynhostname, databasename, active) values ('203.0.113.5', 'postgres', true)"
second_pass() { [ "$(journal | grep -c '^\* Reloading conf')" -ge 2 ]; }
check "systemctl reload pgdynip@15-main" inside systemctl reload pgdynip@15-main
check "the journal shows a second pass" wait_until 30 second_pass || journal | tail -n 30
expect_eq "the reload's pass serves the new row" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address = '203.0.113.5' and error is null")"
expect_eq "the unit still runs after the reload" active "$(inside systemctl is-active pgdynip@15-main)"

# The README's last steps: the trigger and --listen; a row inserted then is served
# at once, with no reload asked for and the timer's pass minutes away.
run_steps_through
check "the unit listens on the README's channel" grep -qx 'Listening on pgdynip' <(journal)
sql "insert into dynamicdnshost (dynhostname, databasename, active) values ('203.0.113.9', 'postgres', true)"
new_row_admitted() {
  [ "$(sql "select count(*) from pg_hba_file_rules where address = '203.0.113.9' and error is null")" = 1 ]
}
check "the notification's pass serves the new row" wait_until 30 new_row_admitted || journal | tail -n 20

# The unit's stop must leave the server's shared memory alone (same user).
check "systemctl stop pgdynip@15-main" inside systemctl stop pgdynip@15-main
expect_eq "the server takes new connections after the unit's stop" 4 "$(sql "select count(*) from dynamicdnshost")"

# The sandbox's rating, by the container's own systemd.
inside systemd-analyze security --no-pager pgdynip@15-main.service >"$ov/security.log" 2>&1
exposure=$(sed -nE 's/.*Overall exposure level for pgdynip@15-main\.service: ([0-9.]+).*/\1/p' "$ov/security.log")
echo "systemd-analyze security: exposure ${exposure:-?}"
if ! check "the unit's exposure is at most $MAX_EXPOSURE" \
  awk -v e="${exposure:-99}" -v max="$MAX_EXPOSURE" 'BEGIN { exit !(e <= max) }'; then
  grep -E '✗|Overall' "$ov/security.log"
fi

# Instances of their own, with their own files: ITS_NAME OPTIONS.
instance_file() {
  inside sh -c "install -m 0600 /dev/null /etc/pgdynip/$1.conf && echo 'PGDYNIP_OPTIONS=$2' >/etc/pgdynip/$1.conf"
}
drop_in() {  # INSTANCE LINES...: the unit's settings the test shortens.
  local unit=$1; shift
  inside mkdir -p "/etc/systemd/system/pgdynip@$unit.service.d"
  printf '%s\n' "$@" | inside sh -c "cat >/etc/systemd/system/pgdynip@$unit.service.d/test.conf"
  inside systemctl daemon-reload
}
unit_state() {  # INSTANCE: its state, result, exit code and restarts, on one line
  local property
  for property in ActiveState Result ExecMainStatus NRestarts; do
    printf '%s ' "$(inside systemctl show -p "$property" --value "pgdynip@$1")"
  done
}

# A login that may not ask the server about the file: the notice that says so,
# at priority notice.
sql "create role unasked login password 'unasked-pw'; grant connect on database mydb to unasked;
  grant usage on schema public to unasked; grant select on dynamicdnshost to unasked;
  grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to unasked"
inside sh -c "echo '127.0.0.1:5432:mydb:unasked:unasked-pw' >>$pgpass"
instance_file 15-unasked "-d mydb -u unasked -h 127.0.0.1 -t 5432"
check "systemctl start pgdynip@15-unasked" inside systemctl start pgdynip@15-unasked
check "a notice at priority notice" grep -q '^The server is not asked about pg_hba.conf' \
  <(inside journalctl -u pgdynip@15-unasked -p notice..notice --no-pager -o cat)
inside systemctl stop pgdynip@15-unasked

# A refused password: the start fails, the unit is failed at once with exit code
# 2 and not restarted, and journalctl -p err shows why.
instance_file 15-badpass "-d mydb -u watchdog -p wrong-$RANDOM -h 127.0.0.1 -t 5432"
check "a wrong password: systemctl start fails" not inside systemctl start pgdynip@15-badpass
expect_eq "a wrong password: failed at once, exit code 2, no restart" "failed exit-code 2 0 " "$(unit_state 15-badpass)"
check "a wrong password: journalctl -p err shows it" grep -q 'password authentication failed for user "watchdog"' \
  <(inside journalctl -u pgdynip@15-badpass -p err --no-pager -o cat)

# A server out of reach (no server on the port): exit 1, tried again and again.
instance_file 15-down "-d mydb -u watchdog -h 127.0.0.1 -t 5499"
drop_in 15-down '[Unit]' 'StartLimitIntervalSec=0' '[Service]' 'RestartSec=1s'
inside systemctl start pgdynip@15-down >/dev/null 2>&1
restarted_twice() { [ "$(inside systemctl show -p NRestarts --value pgdynip@15-down)" -ge 2 ]; }
check "a server out of reach: restarted" wait_until 30 restarted_twice
check "a server out of reach: still tried, not failed" \
  grep -qvx failed <(inside systemctl show -p ActiveState --value pgdynip@15-down)
inside systemctl stop pgdynip@15-down

# An instance without its file names the file.
check "a missing file: systemctl start fails" not inside systemctl start pgdynip@16-nothing
inside systemctl status pgdynip@16-nothing --no-pager >"$ov/missing.log" 2>&1
check "a missing file: named" grep -q 'Assertion failed for .*/etc/pgdynip/16-nothing\.conf' "$ov/missing.log" ||
  cat "$ov/missing.log"

# A run that stops answering (SIGSTOP) is ended by the watchdog and started again.
drop_in 15-main '[Service]' 'WatchdogSec=3s' 'TimeoutAbortSec=2s' 'RestartSec=1s'
check "systemctl start pgdynip@15-main (watchdog 3 s)" inside systemctl start pgdynip@15-main
main_pid() { inside systemctl show -p MainPID --value pgdynip@15-main; }
hung=$(main_pid)
inside kill -STOP "$hung"
restarted() { local now; now=$(main_pid); [ "$now" != 0 ] && [ "$now" != "$hung" ] &&
  [ "$(inside systemctl is-active pgdynip@15-main)" = active ]; }
check "a hung run: restarted by the watchdog" wait_until 30 restarted || inside systemctl status pgdynip@15-main --no-pager
check "a hung run: the journal says why" grep -q 'Watchdog timeout' <(inside journalctl -u pgdynip@15-main --no-pager)
inside rm -r /etc/systemd/system/pgdynip@15-main.service.d
inside systemctl daemon-reload

# The package's life: an upgrade restarts the running instance on the new program,
# a removal stops it and keeps the conffile, a purge takes the enable link.
check "systemctl enable pgdynip@15-main" logged inside systemctl enable pgdynip@15-main
check "systemctl restart pgdynip@15-main" inside systemctl restart pgdynip@15-main
before=$(main_pid)
check "dpkg upgrades the package to $next_version" logged inside dpkg -i /mnt/pgdynip-next.deb
expect_eq "the upgrade: the version" "$next_version" "$(inside dpkg-query -W -f "\${Version}" pgdynip)"
after=$(main_pid)
check "the upgrade: the instance restarted" test "$after" != "$before" -a "$after" != 0
expect_eq "the upgrade: the instance runs" active "$(inside systemctl is-active pgdynip@15-main)"
check "the upgrade: the unit read again" not grep -q 'changed on disk' \
  <(inside systemctl status pgdynip@15-main --no-pager 2>&1)
check "dpkg removes the package" logged inside dpkg -r pgdynip
expect_eq "the removal: the instance stopped" inactive "$(inside systemctl is-active pgdynip@15-main)"
expect_eq "the removal: no pgdynip left running" "" "$(inside pgrep -x pgdynip)"
check "the removal: the conffile kept" inside test -f /etc/pgdynip/example.conf
check "the removal: systemd forgot the unit" grep -q 'not-found' <(inside systemctl show -p LoadState --value pgdynip@15-main)
check "dpkg purges the package" logged inside dpkg -P pgdynip
check "the purge: the enable link gone" not inside test -L /etc/systemd/system/multi-user.target.wants/pgdynip@15-main.service
check "the purge: the conffile gone" not inside test -e /etc/pgdynip/example.conf

echo "the unit's test took $((EPOCHSECONDS - started)) s before the power-off"
finish
