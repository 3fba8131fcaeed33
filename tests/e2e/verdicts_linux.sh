# What a newcomer's mistakes give on Linux, each by the mistake itself against
# a cluster of the test's own: the line that names the cause, the dry run's
# set-up lines and its verdict (the last line, in every case), and once's
# summary line and exit code.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C

set_hosts_file "$A client.example.test"
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres'),
     ('192.0.2.9', 'postgres')" || exit 1
# The watchdog's login, first with no more than the right to read the table.
PW="wd-$RANDOM"
sql "create role watchdog login password '$PW'; grant usage on schema public to watchdog;
     grant select on dynamicdnshost to watchdog; grant execute on function pg_hba_file_rules() to watchdog;
     create role stranger login password '$PW'" || exit 1
port=$(cat "$pg/port")
wd_args=(-d postgres -u watchdog -p "$PW" -h 127.0.0.1 -t "$port")
update_grant="grant update (previous_ip, current_ip, rec_changed) on public.dynamicdnshost to watchdog"

last_line() { tail -n 1 "$work/out"; }
console_has_line() { grep -qxF -- "$1" "$work/out"; }
lines_starting() { grep -c -F -- "$1" "$work/out"; }

# No update grant: the dry run names it and the verdict closes the run.
run_word "check, no update grant" check "${wd_args[@]}"
expect_eq "check, no update grant: exit code" 1 "$rc" || cat "$work/out"
check "check, no update grant: the grant named" console_has_line \
  "The login watchdog may not update previous_ip, current_ip, rec_changed of public.dynamicdnshost ($update_grant)"
check "check, no update grant: the verdict last" grep -qx 'a pass would change pg_hba.conf: [0-9]* lines' <(last_line) ||
  cat "$work/out"

# once without the update grant: the rows' update refused, not their look-up;
# the rules still come; the run says so in its last line and fails.
run_word "once, no update grant" once "${wd_args[@]}"
expect_eq "once, no update grant: exit code" 1 "$rc" || cat "$work/out"
expect_eq "once, no update grant: two update lines" 2 \
  "$(lines_starting "Can't update the row: SQL Error: ERROR:  permission denied for table dynamicdnshost ($update_grant)")"
check "once, no update grant: no look-up failure" not console_holds "Can't resolve host IP"
check "once, no update grant: the row named" console_has_line "  (row 1: client.example.test)"
expect_eq "once, no update grant: the summary" "once: 2 rows, 2 failed; pg_hba.conf rewritten, server reloaded" \
  "$(last_line)"
check "once, no update grant: the rule written" file_has "$(rule "$A")"

# With the grant the passes succeed; the second finds the file in step.
sql "$update_grant" || exit 1
# A new address is counted by two passes (previous_ip follows one behind).
for n in 1 2; do
  run_word "once, granted $n" once "${wd_args[@]}"
  expect_eq "once, granted $n: exit code" 0 "$rc" || cat "$work/out"
  expect_eq "once, granted $n: the summary" "once: 2 rows, 0 failed; pg_hba.conf rewritten, server reloaded" \
    "$(last_line)"
done
run_word "once, in step" once "${wd_args[@]}"
expect_eq "once, in step: exit code" 0 "$rc" || cat "$work/out"
expect_eq "once, in step: the summary" "once: 2 rows, 0 failed; pg_hba.conf in step, server not reloaded" "$(last_line)"

run_word "check, in step" check "${wd_args[@]}"
expect_eq "check, in step: exit code" 0 "$rc" || cat "$work/out"
expect_eq "check, in step: the verdict" "pg_hba.conf is in step with dynamicdnshost: 2 rules" "$(last_line)"
expect_eq "check, in step: nothing but the banner and the verdict" 5 "$(wc -l <"$work/out")"

# As root the dry run cannot tell.
run_as=root run_word "check as root" check "${wd_args[@]}"
expect_eq "check as root: exit code" 2 "$rc"
check "check as root: the refusal kept" console_has_line \
  "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)"
expect_eq "check as root: the verdict" "cannot tell: pgdynip does not run as root" "$(last_line)"

# pg_hba.conf the OS user may not write, and a folder it may not create files in.
chmod 444 "$hba"
run_word "check, the file read-only" check "${wd_args[@]}"
expect_eq "check, the file read-only: exit code" 1 "$rc" || cat "$work/out"
check "check, the file read-only: said" console_has_line \
  "The OS user postgres may not replace $hba: it may not write the file"
expect_eq "check, the file read-only: the verdict" "pg_hba.conf is in step with dynamicdnshost: 2 rules" "$(last_line)"
set_hosts_file "$B client.example.test"
run_word "once, the file read-only" once "${wd_args[@]}"
expect_eq "once, the file read-only: exit code" 1 "$rc" || cat "$work/out"
check "once, the file read-only: the path, the OS user, the system's word" console_has_line \
  "Unknown error : Access denied: $hba, OS user postgres: Permission denied"
chmod 600 "$hba"
chmod 500 "$pg/data"
run_word "check, the folder read-only" check "${wd_args[@]}"
chmod 700 "$pg/data"
expect_eq "check, the folder read-only: exit code" 1 "$rc" || cat "$work/out"
check "check, the folder read-only: said" console_has_line \
  "The OS user postgres may not replace $hba: it may not create files in $pg/data"
check "check, the folder read-only: the verdict" grep -qx 'a pass would change pg_hba.conf: [0-9]* lines' <(last_line)
set_hosts_file "$A client.example.test"

# The table missing, a column missing, no select grant: named, never a failed connection.
run_word "once, no such table" once "${wd_args[@]}" --table=public.nosuch
expect_eq "once, no such table: exit code" 1 "$rc"
check "once, no such table: named" console_has_line "The table public.nosuch cannot be read: SQL Error: ERROR:  relation \"public.nosuch\" does not exist (create it in the database -d names, or name yours with --table=SCHEMA.NAME)" ||
  cat "$work/out"
check "once, no such table: no failed connection" not console_holds "Connection failed"
expect_eq "once, no such table: the summary" "once: no rows read; pg_hba.conf left alone, server not reloaded" "$(last_line)"
run_word "check, no such table" check "${wd_args[@]}" --table=public.nosuch
expect_eq "check, no such table: exit code" 2 "$rc"
expect_eq "check, no such table: the verdict" "cannot tell: the table public.nosuch cannot be read" "$(last_line)"

run_word "once, no select grant" once -d postgres -u stranger -p "$PW" -h 127.0.0.1 -t "$port"
expect_eq "once, no select grant: exit code" 1 "$rc"
check "once, no select grant: the grant named" console_has_line "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  permission denied for table dynamicdnshost (grant select on public.dynamicdnshost to stranger)" ||
  cat "$work/out"
check "once, no select grant: no failed connection" not console_holds "Connection failed"

sql "create table public.thin (id serial primary key, dynhostname text, databasename text, previous_ip text,
     current_ip text, active boolean not null default true);
     insert into public.thin (dynhostname, databasename) values ('192.0.2.9', 'postgres');
     grant select, update on public.thin to watchdog" || exit 1
run_word "check, a column missing" check "${wd_args[@]}" --table=public.thin
expect_eq "check, a column missing: exit code" 1 "$rc" || cat "$work/out"
check "check, a column missing: named" console_has_line "The table public.thin has no column rec_changed"
run_word "once, a column missing" once "${wd_args[@]}" --table=public.thin
expect_eq "once, a column missing: exit code" 1 "$rc" || cat "$work/out"
check "once, a column missing: the row's update named" grep -q \
  "^Can't update the row: SQL Error: ERROR:  column \"rec_changed\" of relation \"thin\" does not exist" "$work/out"
check "once, a column missing: the summary" grep -qx 'once: 1 rows, 1 failed; .*' <(last_line)

# A password file whose line names another database than -d.
printf '%s\n' "127.0.0.1:$port:otherdb:watchdog:$PW" >"$work/pgpass"
chown postgres "$work/pgpass" && chmod 600 "$work/pgpass"
WATCHDOG_ENV=(PGPASSFILE="$work/pgpass")
run_word "once, the password file's line for another database" once -d postgres -u watchdog -h 127.0.0.1 -t "$port"
WATCHDOG_ENV=()
expect_eq "once, the password file's other database: exit code" 1 "$rc"
check "once, the password file's other database: libpq's word" console_holds "fe_sendauth: no password supplied"
check "once, the password file's other database: the four values" console_has_line "  No password given by -p or found in the password file: its line must name host 127.0.0.1, port $port, database postgres and user watchdog (127.0.0.1:$port:postgres:watchdog:PASSWORD, or * for any of the four)" ||
  cat "$work/out"

# The cluster stopped: discovery says why it found nothing.
cluster_stop "$pg"
run_word "once, the cluster stopped" once "${wd_args[@]}"
expect_eq "once, the cluster stopped: exit code" 1 "$rc"
check "once, the cluster stopped: the reason" console_has_line "Unknown error : Can't detect PostgreSQL datafiles; no running server of OS user postgres listens on port $port; is the cluster started?" ||
  cat "$work/out"
run_word "check, the cluster stopped" check "${wd_args[@]}"
expect_eq "check, the cluster stopped: exit code" 2 "$rc"
check "check, the cluster stopped: the verdict" grep -q "^cannot tell: Can't detect PostgreSQL datafiles; " <(last_line)
cluster_run "$pg" || exit 1

finish
