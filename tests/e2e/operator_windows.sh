# The operator's tools under Wine: the dry run (check) of the Windows build
# against the Windows PostgreSQL server, and one pass on its own (once). A dry
# run leaves the table, pg_hba.conf (its bytes, inode and time of change) and
# the server (no SIGHUP in its log) as they were, for a superuser login and for
# one that may only read the table.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
export LC_ALL=C

set_hosts_file "$A client.example.test"
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres'),
     ('192.0.2.9', 'postgres')"
RO_PASSWORD="ro-$RANDOM"
sql "create role reader login password '$RO_PASSWORD'; grant connect on database postgres to reader;
     grant usage on schema public to reader; grant select on dynamicdnshost to reader"
reader_args=(-d postgres -u reader -p "$RO_PASSWORD" -t "$(cat "$pg/port")")

console_line() { grep -qixF -- "$1$CR" "$work/out"; }
# The server logs a reload when it has handled pg_ctl's signal, a moment after pg_ctl returns.
reloads_are() { [ "$(sighups)" = "$1" ]; }

# one_pass NAME ARGS...: one pass that must end with exit code 0; sets $reloads to
# the server's count of reloads before it.
one_pass() {
  local name=$1; shift
  reloads=$(sighups)
  run_word "$name" once "$@"
  expect_eq "$name: exit code" 0 "$rc" || cat "$work/out"
}

# A new row is counted by its first two passes: both rewrite and reload.
for n in 1 2; do
  one_pass "once, rewriting $n" "${args[@]}"
  check "once, rewriting $n: the rule for A" file_has "$(rule "$A")" || cat "$hba"
  check "once, rewriting $n: a reload" wait_until 10 reloads_are $((reloads + 1))
done
before=$(file_state)
one_pass "once, in step" "${args[@]}"
expect_eq "once, in step: the file unchanged" "$before" "$(file_state)"
expect_eq "once, in step: no reload" "$reloads" "$(sighups)"
check "once, in step: the summary last" grep -qxF "once: 2 rows, 0 failed; pg_hba.conf in step, server not reloaded$CR" \
  <(tail -n 1 "$work/out") || cat "$work/out"

# name | client address | login | exit code | verdict: dry runs that change
# nothing anywhere. A login that may only read the table is told what a pass
# would lack (exit 1), and still gets the file's verdict.
dry_runs="in step|$A|superuser|0|pg_hba.conf is in step with dynamicdnshost: 2 rules
in step, a login that reads the table|$A|reader|1|pg_hba.conf is in step with dynamicdnshost: 2 rules
a moved name|$B|superuser|1|a pass would change pg_hba.conf: 2 lines
a moved name, a login that reads the table|$B|reader|1|a pass would change pg_hba.conf: 2 lines"
while IFS='|' read -r name address login want verdict; do
  name="check, $name"
  set_hosts_file "$address client.example.test"
  if [ "$login" = reader ]; then login_args=("${reader_args[@]}"); else login_args=("${args[@]}"); fi
  before_table=$(written_columns) before_file=$(file_state) reloads=$(sighups)
  run_word "$name" check "${login_args[@]}"
  expect_eq "$name: exit code" "$want" "$rc" || cat "$work/out"
  expect_eq "$name: the table unchanged" "$before_table" "$(written_columns)"
  expect_eq "$name: the file unchanged" "$before_file" "$(file_state)"
  expect_eq "$name: no reload" "$reloads" "$(sighups)"
  check "$name: no reload line" not console_holds "* Reloading conf"
  check "$name: the verdict last" grep -qxF "$verdict$CR" <(tail -n 1 "$work/out") || cat "$work/out"
  if [ "$login" = reader ]; then
    check "$name: the missing grant said" console_holds \
      "The login reader may not update previous_ip, current_ip, rec_changed of public.dynamicdnshost"
  fi
  if [ "$address" = "$A" ]; then
    expect_eq "$name: no diff" 0 "$(diff_lines)"
  else
    check "$name: the old rule out" console_holds "-$(rule "$A")" || cat -A "$work/out"
    check "$name: the new rule in" console_holds "+$(rule "$B")"
    # The server names its file in the Windows form; the case of a Windows name does not count.
    check "$name: the file named" console_line "--- $("$server" zpath "$hba")"
    check "$name: the file still has A" file_has "$(rule "$A")"
  fi
done <<<"$dry_runs"

# The pass the dry run announced: it writes the new rule, and a dry run after it
# finds the file in step.
one_pass "once, the moved name" "${args[@]}"
check "once, the moved name: the rule for B" file_has "$(rule "$B")" || cat "$hba"
check "once, the moved name: A's rule gone" not file_has "$(rule "$A")"
check "once, the moved name: a reload" wait_until 10 reloads_are $((reloads + 1))
expect_eq "once, the moved name: no rule in error" 0 "$(rules_in_error)"
run_word "check, after the pass" check "${args[@]}"
expect_eq "check, after the pass: exit code" 0 "$rc" || cat "$work/out"
expect_eq "check, after the pass: no diff" 0 "$(diff_lines)"

# A lock on the table fails the pass alone: once exits 1, check 2.
locker_holds_table() {
  [ "$(sql "select count(*) from pg_locks l join pg_class c on c.oid = l.relation
            where c.relname = 'dynamicdnshost' and l.mode = 'AccessExclusiveLock' and l.granted")" = 1 ]
}
at_exit stop_locker
PGAPPNAME=locker cluster_psql "$pg" -c "begin" -c "lock table dynamicdnshost in access exclusive mode" \
  -c "select pg_sleep(600)" >/dev/null 2>&1 &
locker_pid=$!
if wait_until 20 locker_holds_table; then
  run_word "once, the table locked" once "${args[@]}"
  expect_eq "once, the table locked: exit code" 1 "$rc"
  check "once, the table locked: the line" console_holds "Can't read dynamicdnshost: SQL Error: ERROR:  canceling statement due to lock timeout; the next pass tries again" ||
    cat "$work/out"
  run_word "check, the table locked" check "${reader_args[@]}"
  expect_eq "check, the table locked: exit code" 2 "$rc"
else
  fail "the lock on the table"
fi
stop_locker

# (pg_hba.conf moved away is a Linux case: the Windows server reads the file at
# every connection, and refuses every one without it.)

# A run whose reload failed (no pg_ctl.exe where the service entry points)
# leaves the rule on disk; the next run finds the file in step but written after
# the server last loaded it, and reloads.
# The row switched off changes the file and counts nothing.
sql "update dynamicdnshost set active = false where dynhostname = '192.0.2.9'"
mkdir -p "$work/no pg_ctl" && cp "$("$server" bin)"/*.dll "$work/no pg_ctl/" && register "$work/no pg_ctl"
reloads=$(sighups)
run_word "once, pg_ctl missing" once "${args[@]}"
register "$("$server" bin)"
expect_eq "once, pg_ctl missing: exit code" 1 "$rc"
check "once, pg_ctl missing: the rule gone on disk" not file_has "$(rule 192.0.2.9)"
expect_eq "once, pg_ctl missing: no reload" "$reloads" "$(sighups)"
one_pass "once, after the failed reload" "${args[@]}"
check "once, after the failed reload: says why" console_holds ", pg_hba.conf written after the server last loaded it (server signaled" ||
  cat "$work/out"
check "once, after the failed reload: the server reloaded" wait_until 10 reloads_are $((reloads + 1))

# One watchdog per file: a second run beside a running one is refused and names
# it (its Windows process id); the dry run is allowed beside it.
start_watchdog "$work/out" "${args[@]}"
first_pid=$watchdog_pid
wait_for "$work/out" "^Monitoring" 60 >/dev/null || fail "lock: the first run"
start_watchdog "$work/second" once "${args[@]}"
wait_exit
expect_eq "lock: the second run's exit code" 1 "$rc"
check "lock: the second run names the first" \
  grep -Eaq "is kept by another pgdynip \(process [0-9]+\): this run leaves it alone$CR\$" "$work/second" ||
  cat "$work/second"
start_watchdog "$work/dry" check "${reader_args[@]}"
wait_exit
check "lock: the dry run beside it" test "$rc" -le 1
watchdog_pid=$first_pid
stop_watchdog
finish
