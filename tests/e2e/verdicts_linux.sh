# What a newcomer's mistakes give on Linux, each by the mistake itself against
# a cluster of the test's own: the cases both targets share
# (support/verdict-cases.sh), then those of the POSIX port: a run as root, a
# folder the OS user may not create files in, a reload pg_ctl refuses, and the
# cluster stopped.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/verdict-cases.sh"
export LC_ALL=C
hba_named=$hba os_user=postgres may_not_write="Permission denied"

verdict_setup
grant_cases

# As root the dry run cannot tell.
run_as=root verdict "check as root" check 2 \
  "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)" \
  "cannot tell: pgdynip does not run as root" "${wd_args[@]}"

read_only_file_cases
chmod 500 "$pg/data"
verdict "check, the folder read-only" check 1 "The OS user postgres may not replace $hba: it may not create files in $pg/data" \
  "$WOULD_CHANGE" "${wd_args[@]}"
chmod 700 "$pg/data"
set_hosts_file "$A client.example.test"

table_cases
password_file_case "$work/pgpass"

# pg_ctl refuses the reload (the postmaster.pid it reads is unreadable): its
# own words and exit code close the reload line, and once says the reload failed.
pid_file=$pg/data/postmaster.pid
pid_mode=$(stat -c %a "$pid_file")
set_hosts_file "$B client.example.test"
chmod 000 "$pid_file"
verdict "once, pg_ctl refuses the reload" once 1 "exit code 1" \
  "once: 2 rows, 0 failed; pg_hba.conf rewritten, the server's reload failed" "${wd_args[@]}"
chmod "$pid_mode" "$pid_file"
check "once, pg_ctl refuses the reload: pg_ctl's word" grep -q '^\* Reloading conf .* (pg_ctl: could not open PID file ' \
  "$work/out" || cat "$work/out"
verdict "once, the reload owed" once 0 "" "once: 2 rows, 0 failed; pg_hba.conf in step, server reloaded" "${wd_args[@]}"

# The cluster stopped: discovery says why it found nothing.
cluster_stop "$pg"
verdict "once, the cluster stopped" once 1 \
  "Unknown error : Can't detect PostgreSQL datafiles; no running server of OS user postgres listens on port $port; is the cluster started?" \
  "~.*" "${wd_args[@]}"
verdict "check, the cluster stopped" check 2 "" "~cannot tell: Can't detect PostgreSQL datafiles; .*" "${wd_args[@]}"
finish
