#!/usr/bin/env bash
# The template unit under a real systemd: systemd-nspawn boots the machine's own
# system on a throwaway overlay of / (tmpfs upper layer, private network), the
# built Debian package is installed there with dpkg, pg_createcluster makes and
# starts Debian's cluster 15/main, which gets the table, two rows (a literal
# address, a name of the container's /etc/hosts) and the README's login with its
# password in postgres's ~/.pgpass. Then systemctl starts pgdynip@main with the
# options of /etc/pgdynip/main.conf, and its pass must work inside the sandbox:
# the reload line in the journal, the rules in pg_hba_file_rules, the addresses
# in the table, the file's owner and mode kept, the server reloaded, the server's
# shared memory intact once the unit has stopped. systemd-analyze security must
# rate the unit's exposure 2.0 or less.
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

# The container, in a mount namespace of its own whose /run/systemd is a tmpfs
# (nspawn would leave directories there). --keep-unit and --register=no: there
# is no systemd on the host to ask; cgroup v2 inside, as on a Debian 12 server;
# --system-call-filter=bpf lets the container's systemd enforce its filters.
# shellcheck disable=SC2016  # the inner shell expands its own arguments
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 setsid unshare --mount --propagation private sh -c '
  root=$1 deb=$2; shift 2
  for group; do echo $$ >"$group/cgroup.procs" || exit 1; done
  mount -t tmpfs nspawn-run /run/systemd &&
  exec systemd-nspawn -D "$root" --boot -M pgdynip-unit --register=no --keep-unit \
    --private-network --system-call-filter=bpf --bind-ro="$deb":/mnt/pgdynip.deb' \
  sh "$ov/root" "$deb" "${cgroups[@]}" >"$ov.console" 2>&1 </dev/null &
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

password=watch-$RANDOM$RANDOM
inside sh -c 'echo "198.51.100.23 client.unit.test" >>/etc/hosts'
as_postgres_inside psql -X -q -v ON_ERROR_STOP=1 -d postgres >"$ov/sql.log" 2>&1 <<EOF || { cat "$ov/sql.log"; fail "set-up SQL"; finish; }
create database mydb;
\c mydb
create table dynamicdnshost (id serial primary key, dynhostname text, databasename text,
  previous_ip text, current_ip text, rec_changed timestamp, active boolean);
insert into dynamicdnshost (dynhostname, databasename, active)
  values ('192.0.2.10', '', true), ('client.unit.test', 'postgres', true);
create role watchdog login password '$password';
grant connect on database mydb to watchdog;
grant usage on schema public to watchdog;
grant select on dynamicdnshost to watchdog;
grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to watchdog;
EOF
pgpass=$(inside getent passwd postgres | cut -d: -f6)/.pgpass
inside sh -c "install -m 0600 -o postgres -g postgres /dev/null $pgpass &&
  echo '127.0.0.1:5432:mydb:watchdog:$password' >>$pgpass &&
  install -d /etc/pgdynip && install -m 0600 /usr/share/doc/pgdynip/example.conf /etc/pgdynip/main.conf &&
  sed -i 's/^PGDYNIP_OPTIONS=.*/PGDYNIP_OPTIONS=-d mydb -u watchdog -h 127.0.0.1 -t 5432/' /etc/pgdynip/main.conf"
hba=/etc/postgresql/15/main/pg_hba.conf
hba_stat_before=$(inside stat -c '%U:%G %a' "$hba")

# The unit's pass.
journal() { inside journalctl -u pgdynip@main --no-pager -o cat; }
reloaded() { journal | grep -q '^\* Reloading conf'; }
check "systemctl start pgdynip@main" inside systemctl start pgdynip@main
if ! check "the journal shows the pass's reload" wait_until 30 reloaded; then
  journal | tail -n 30
  inside systemctl status pgdynip@main --no-pager
fi
check "the reload signalled the server" grep -q 'server signaled' <(journal)
expect_eq "nothing else went wrong" "" "$(journal | grep -E "Can't resolve|No rule|Unknown error|Connection failed")"
expect_eq "the unit still runs" active "$(inside systemctl is-active pgdynip@main)"

sql() { as_postgres_inside psql -X -q -A -t -d mydb -c "$1"; }
expect_eq "pg_hba_file_rules: the rules of both rows" \
  "host {mydb} 192.0.2.10 255.255.255.0 md5 -,host {postgres} 198.51.100.23 255.255.255.0 md5 -" \
  "$(sql "select string_agg(type || ' ' || database::text || ' ' || address || ' ' || netmask || ' ' ||
          auth_method || ' ' || coalesce(error, '-'), ',' order by line_number)
          from pg_hba_file_rules where address like '192.0.2.%' or address like '198.51.100.%'")"
expect_eq "the table: the addresses written back" "192.0.2.10,198.51.100.23" \
  "$(sql "select string_agg(current_ip, ',' order by id) from dynamicdnshost")"
expect_eq "pg_hba.conf keeps its owner and mode" "$hba_stat_before" "$(inside stat -c '%U:%G %a' "$hba")"
check "the server logged the reload" \
  inside grep -q 'received SIGHUP, reloading configuration files' /var/log/postgresql/postgresql-15-main.log

# systemctl reload: a pass at once, which serves a row inserted just before.
sql "insert into dynamicdnshost (dynhostname, databasename, active) values ('203.0.113.5', 'postgres', true)"
second_pass() { [ "$(journal | grep -c '^\* Reloading conf')" -ge 2 ]; }
check "systemctl reload pgdynip@main" inside systemctl reload pgdynip@main
check "the journal shows a second pass" wait_until 30 second_pass || journal | tail -n 30
expect_eq "the reload's pass serves the new row" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address = '203.0.113.5' and error is null")"
expect_eq "the unit still runs after the reload" active "$(inside systemctl is-active pgdynip@main)"

# The unit's stop must leave the server's shared memory alone (same user).
check "systemctl stop pgdynip@main" inside systemctl stop pgdynip@main
expect_eq "the server takes new connections after the unit's stop" 3 "$(sql "select count(*) from dynamicdnshost")"

# The sandbox's rating, by the container's own systemd.
inside systemd-analyze security --no-pager pgdynip@main.service >"$ov/security.log" 2>&1
exposure=$(sed -nE 's/.*Overall exposure level for pgdynip@main\.service: ([0-9.]+).*/\1/p' "$ov/security.log")
echo "systemd-analyze security: exposure ${exposure:-?}"
if ! check "the unit's exposure is at most $MAX_EXPOSURE" \
  awk -v e="${exposure:-99}" -v max="$MAX_EXPOSURE" 'BEGIN { exit !(e <= max) }'; then
  grep -E '✗|Overall' "$ov/security.log"
fi

echo "the unit's test took $((EPOCHSECONDS - started)) s before the power-off"
finish
