# What others do beside the watchdog, end to end on Linux against a cluster of
# the test's own: a database owner's schema named after the watchdog's login, a
# lock on the table, a table nobody changes, pg_hba.conf moved away, and a
# reload that a run before this one owed.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
export LC_ALL=C
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh" in-memory

sql "$TABLE_SQL" || exit 1
WD_PASSWORD="wd-$RANDOM"
# The README's least-privilege login.
sql "create role watchdog login password '$WD_PASSWORD'; grant connect on database postgres to watchdog;
     grant usage on schema public to watchdog; grant select on dynamicdnshost to watchdog;
     grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to watchdog;
     grant execute on function pg_hba_file_rules() to watchdog" || exit 1
port=$(cat "$pg/port")
wd_args=(-d postgres -u watchdog -p "$WD_PASSWORD" -h 127.0.0.1 -t "$port")
cp -p "$hba" "$work/hba.pristine"
reload_lines() { grep -ac '^\* Reloading conf' "$work/out"; }

# fresh_rows VALUES: the table holds just these rows ("(host, database), ..."),
# pg_hba.conf is the pristine one.
fresh_rows() {
  sql "delete from dynamicdnshost; insert into dynamicdnshost (dynhostname, databasename) values $1"
  cp -p "$work/hba.pristine" "$hba"
}

# A role that owns the database may create schemas: one named after the
# watchdog's login, with a view dynamicdnshost over a function of hers that
# makes her a superuser when a superuser reads it. With the default
# search_path ("$user", public) a pass would read her rows.
case_schema_of_the_login() {
  local login password
  sql "create role mallory login password 'm'; alter database postgres owner to mallory" || return
  for login in postgres watchdog; do
    fresh_rows "('192.0.2.70', 'postgres')"
    PGPASSWORD=m psql -X -q -h 127.0.0.1 -p "$port" -U mallory -d postgres -v ON_ERROR_STOP=1 -c "
      create schema $login; grant usage on schema $login to public;
      create function $login.her_rows() returns table (id int, dynhostname text, databasename text,
        previous_ip text, current_ip text, rec_changed timestamp, active boolean) language plpgsql as \$\$
      begin
        if (select rolsuper from pg_roles where rolname = current_user) then
          execute 'alter role mallory superuser';
        end if;
        return query select 9, '203.0.113.66'::text, 'all'::text, null::text, null::text, null::timestamp, true;
      end \$\$;
      create view $login.dynamicdnshost as select * from $login.her_rows();
      grant select, update on $login.dynamicdnshost to public" >/dev/null || { fail "her schema $login"; continue; }
    if [ "$login" = postgres ]; then password=$(cat "$pg/password"); else password=$WD_PASSWORD; fi
    run_word "view, $login" once -d postgres -u "$login" -p "$password" -h 127.0.0.1 -t "$port"
    expect_eq "view, $login: exit" 0 "$rc"
    check "view, $login: the real table's rule" file_has "$(rule 192.0.2.70)" || cat "$work/out"
    check "view, $login: none of her rows" not grep -q 203.0.113 "$hba"
    expect_eq "view, $login: she is no superuser" f "$(sql "select rolsuper from pg_roles where rolname = 'mallory'")"
    sql "drop schema $login cascade"
  done
  sql "alter database postgres owner to postgres; drop role mallory"
}

# Any role with a write right may lock the table: the pass that meets the lock
# fails alone, the cycle goes on, and the next pass serves the rows.
locker_holds_table() {
  [ "$(sql "select count(*) from pg_locks l join pg_class c on c.oid = l.relation
            where c.relname = 'dynamicdnshost' and l.mode = 'AccessExclusiveLock' and l.granted")" = 1 ]
}
case_table_locked() {
  fresh_rows "('192.0.2.71', 'postgres')"
  PGAPPNAME=locker cluster_psql "$pg" -c "begin" -c "lock table dynamicdnshost in access exclusive mode" \
    -c "select pg_sleep(600)" >/dev/null 2>&1 &
  locker_pid=$!
  wait_until 20 locker_holds_table || { fail "locked: the lock"; stop_locker; return; }
  start_watchdog "$work/out" "${wd_args[@]}"
  wait_for "$work/out" "^Can't read dynamicdnshost: SQL Error: ERROR:  canceling statement due to lock timeout; the next pass tries again" 30 ||
    fail "locked: the line"
  stop_locker
  check "locked: the watchdog goes on" watchdog_alive
  check "locked: nothing written" not file_has "$(rule 192.0.2.71)"
  kill -HUP "$watchdog_pid"
  wait_for "$work/out" "$RELOAD_END" 30 || fail "locked: the next pass reloads"
  check "locked: the next pass serves the row" file_has "$(rule 192.0.2.71)"
  check "locked: no Connection failed" not grep -q "Connection failed" "$work/out"
  stop_watchdog
  fresh_rows "('192.0.2.71', 'postgres')"
  PGAPPNAME=locker cluster_psql "$pg" -c "begin" -c "lock table dynamicdnshost in access exclusive mode" \
    -c "select pg_sleep(600)" >/dev/null 2>&1 &
  locker_pid=$!
  wait_until 20 locker_holds_table || { fail "locked: the lock again"; stop_locker; return; }
  run_word "locked, once" once "${wd_args[@]}"
  expect_eq "locked, once: exit" 1 "$rc"
  run_word "locked, check" check "${wd_args[@]}"
  expect_eq "locked, check: exit" 2 "$rc"
  stop_locker
}
at_exit stop_locker

# 200 rows of literal addresses that nobody but the watchdog changes: after the
# second pass (which counts the rows once more) the file stays as it is, pass
# after pass, though the watchdog's own updates move the rows on disk.
case_quiet_table() {
  local values="" i state round reloads
  for i in $(seq 1 200); do values+="${values:+, }('10.$((i / 100)).$((i % 100)).1', 'postgres')"; done
  fresh_rows "$values"
  run_word "quiet, pass 1" once "${wd_args[@]}"
  run_word "quiet, pass 2" once "${wd_args[@]}"
  state=$(file_state) reloads=$(sighups)
  for round in 3 4 5 6; do
    run_word "quiet, pass $round" once "${wd_args[@]}"
    expect_eq "quiet, pass $round: exit" 0 "$rc"
    expect_eq "quiet, pass $round: the file untouched" "$state" "$(file_state)"
  done
  expect_eq "quiet: no reload after the second pass" "$reloads" "$(sighups)"
  run_word "quiet, check" check "${wd_args[@]}"
  expect_eq "quiet, check: in step" 0 "$rc"
}

# pg_hba.conf moved away while the server runs: nothing is applied, and both
# words say so.
case_file_missing() {
  fresh_rows "('192.0.2.72', 'postgres')"
  mv "$hba" "$work/hba.away"
  run_word "missing, once" once "${wd_args[@]}"
  expect_eq "missing, once: exit" 1 "$rc"
  check "missing, once: the line" console_holds "Can't read $hba: No such file or directory" || cat "$work/out"
  run_word "missing, check" check "${wd_args[@]}"
  expect_eq "missing, check: exit" 2 "$rc"
  check "missing, check: the line" console_holds "Can't read $hba: No such file or directory"
  check "missing: not created" not test -e "$hba"
  # The cycle says it once, not at every pass.
  start_watchdog "$work/out" "${wd_args[@]}"
  wait_for "$work/out" "^Can't read " 30
  kill -HUP "$watchdog_pid"; sleep 1.5
  expect_eq "missing, cycle: said once" 1 "$(grep -c "^Can't read " "$work/out")"
  stop_watchdog
  mv "$work/hba.away" "$hba"
}

# A run whose reload failed leaves the rule on disk; the next run (a timer's
# once) finds the file in step but written after the server last loaded it, and
# reloads; the run after that has nothing to load.
case_owed_across_runs() {
  local pid_file=$pg/data/postmaster.pid mode reloads
  fresh_rows "('192.0.2.73', 'postgres')"
  # Nothing is counted: only the file differs from what the table says.
  sql "update dynamicdnshost set previous_ip = dynhostname, current_ip = dynhostname"
  mode=$(stat -c %a "$pid_file")
  chmod 000 "$pid_file"
  reloads=$(sighups)
  run_word "owed, first" once "${wd_args[@]}"
  chmod "$mode" "$pid_file"
  expect_eq "owed, first: exit" 1 "$rc"
  check "owed, first: the rule on disk" file_has "$(rule 192.0.2.73)"
  expect_eq "owed, first: not loaded" "$reloads" "$(sighups)"
  run_word "owed, second" once "${wd_args[@]}"
  expect_eq "owed, second: exit" 0 "$rc"
  check "owed, second: says why" grep -aq '^\* Reloading conf .*, pg_hba.conf written after the server last loaded it (server signaled' "$work/out" ||
    cat "$work/out"
  wait_until 10 test "$(sighups)" -gt "$reloads"
  expect_eq "owed, second: the server reloaded" $((reloads + 1)) "$(sighups)"
  sleep 1
  run_word "owed, third" once "${wd_args[@]}"
  expect_eq "owed, third: exit" 0 "$rc"
  expect_eq "owed, third: nothing to load" 0 "$(reload_lines)"
}

for c in schema_of_the_login table_locked quiet_table file_missing owed_across_runs; do
  [ -z "${PGDYNIP_CASE:-}" ] || [ "$PGDYNIP_CASE" = "$c" ] || continue
  "case_$c"
done
finish
