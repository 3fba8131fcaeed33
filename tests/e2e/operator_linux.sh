# The operator's tools on Linux, against a cluster of the test's own: the dry
# run (check) and its exit codes, one pass on its own (once), and a pass asked
# for by SIGHUP of a running watchdog.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C

set_hosts_file "$A client.example.test"
sql "$TABLE_SQL" || exit 1
# Every statement of every later session is logged: a second witness that the dry run writes nothing.
sql "alter database postgres set log_statement = 'all'" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres'),
     ('192.0.2.9', 'postgres')"
# The dry run needs no more than the right to read the table.
RO_PASSWORD="ro-$RANDOM"
sql "create role reader login password '$RO_PASSWORD'; grant connect on database postgres to reader;
     grant usage on schema public to reader; grant select on dynamicdnshost to reader;
     create role stranger login password '$RO_PASSWORD'"
port=$(cat "$pg/port")
reader_args=(-d postgres -u reader -p "$RO_PASSWORD" -h 127.0.0.1 -t "$port")
stranger_args=(-d postgres -u stranger -p "$RO_PASSWORD" -h 127.0.0.1 -t "$port")

log_size() { stat -c %s "$server_log"; }
# statements_since OFFSET: the statements the server logged after byte OFFSET of
# its log, one a line as PID<TAB>TEXT (a statement of several lines on one).
# Each entry starts with the log's prefix, "%m [%p] ".
statements_since() {
  tail -c +"$(($1 + 1))" "$server_log" | awk '
    function flush() { if (open) print pid "\t" text; open = 0 }
    /^[0-9-]+ [0-9:.]+ [^ ]+ \[[0-9]+\] / {
      flush()
      match($0, /\[[0-9]+\]/); pid = substr($0, RSTART + 1, RLENGTH - 2)
      if (match($0, /\] LOG:  (statement|execute [^:]*): /)) { text = substr($0, RSTART + RLENGTH); open = 1 }
      next
    }
    open { text = text " " $0 }
    END { flush() }'
}
# A statement that writes, or that could lift the session's read-only state.
WRITES='\<(insert|update|delete|merge|create|alter|drop|truncate|grant|revoke|copy|comment|security|lock|vacuum|analyze|reindex|cluster|refresh|call|do|import|listen|notify|pg_notify|nextval|setval|pg_reload_conf)\>|read write|transaction_read_only'
writes_in() { grep -Eiq $'\t'".*($WRITES)" <<<"$1"; }
# read_only_first STATEMENTS: each session that read the table began by making itself read-only.
read_only_first() {
  awk -F'\t' '!($1 in first) { first[$1] = $2 }
    tolower($2) ~ /from "public"\."dynamicdnshost"/ { readers[$1] }
    END {
      for (pid in readers) { n++; if (first[pid] != "set session characteristics as transaction read only") exit 1 }
      exit n == 0
    }' <<<"$1"
}

# check NAME EXPECTED_RC ARGS...: a dry run that must change nothing anywhere.
# The server's log between the start and the end of the run holds the run's
# sessions alone: the suite runs no other client meanwhile.
dry_run() {
  local name=$1 want=$2 before_table before_file reloads offset statements; shift 2
  before_table=$(written_columns) before_file=$(file_state) reloads=$(sighups)
  offset=$(log_size)
  run_word "$name" check "$@"
  statements=$(statements_since "$offset")
  expect_eq "$name: exit code" "$want" "$rc" || cat "$work/out"
  expect_eq "$name: the table unchanged" "$before_table" "$(written_columns)"
  expect_eq "$name: the file unchanged" "$before_file" "$(file_state)"
  expect_eq "$name: no reload" "$reloads" "$(sighups)"
  check "$name: no reload line" not console_holds "* Reloading conf"
  check "$name: the session made read-only first" read_only_first "$statements" || echo "$statements"
  check "$name: no statement that writes" not writes_in "$statements" || echo "$statements"
}

# once: passes that rewrite (a new row is counted by its first two passes), then
# one in step.
reloads=$(sighups)
for n in 1 2; do
  offset=$(log_size)
  run_word "once, rewriting $n" once "${args[@]}"
  check "once, rewriting $n: its updates in the server's log" writes_in "$(statements_since "$offset")"
  expect_eq "once, rewriting $n: exit code" 0 "$rc" || cat "$work/out"
  check "once, rewriting $n: the rule for A" file_has "$(rule "$A")"
  expect_eq "once, rewriting $n: a reload" $((reloads + n)) "$(sighups)"
done
reloads=$((reloads + 1))
before=$(file_state)
run_word "once, in step" once "${args[@]}"
expect_eq "once, in step: exit code" 0 "$rc" || cat "$work/out"
expect_eq "once, in step: the file unchanged" "$before" "$(file_state)"
expect_eq "once, in step: no reload" $((reloads + 1)) "$(sighups)"

# The reader may not do what a pass does: the set-up lines say so, and the
# verdict is still the file's.
dry_run "check, in step" 1 "${reader_args[@]}"
expect_eq "check, in step: no diff" 0 "$(diff_lines)"
check "check, in step: the missing update grant said" console_holds \
  "The login reader may not update previous_ip, current_ip, rec_changed of public.dynamicdnshost"
expect_eq "check, in step: the verdict" "pg_hba.conf is in step with dynamicdnshost: 2 rules" "$(tail -n 1 "$work/out")"
dry_run "check, in step, the watchdog's login" 0 "${args[@]}"
expect_eq "check, in step, the watchdog's login: the verdict" "pg_hba.conf is in step with dynamicdnshost: 2 rules" \
  "$(tail -n 1 "$work/out")"

set_hosts_file "$B client.example.test"
dry_run "check, a moved name" 1 "${reader_args[@]}"
check "check, a moved name: the old rule out" console_holds "-$(rule "$A")" || cat "$work/out"
check "check, a moved name: the new rule in" console_holds "+$(rule "$B")"
check "check, a moved name: the file named" console_holds "--- $hba"
check "check, a moved name: the file still has A" file_has "$(rule "$A")"

dry_run "check, the table unreadable" 2 "${stranger_args[@]}"
check "check, the table unreadable: said" console_holds \
  "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  permission denied for table dynamicdnshost (grant select on public.dynamicdnshost to stranger)"
expect_eq "check, the table unreadable: the verdict" "cannot tell: the table public.dynamicdnshost cannot be read" \
  "$(tail -n 1 "$work/out")"
chmod 000 "$hba"
dry_run "check, the file unreadable" 2 "${reader_args[@]}"
check "check, the file unreadable: said" console_holds "Can't read $hba"
chmod 600 "$hba"

before=$(file_state)
run_word "once, the table unreadable" once "${stranger_args[@]}"
expect_eq "once, the table unreadable: exit code" 1 "$rc"
expect_eq "once, the table unreadable: the file unchanged" "$before" "$(file_state)"

# A new row, one pass: the server admits the client's network.
sql "insert into dynamicdnshost (dynhostname, databasename) values ('192.0.2.50', 'postgres')"
run_word "once, a new row" once "${args[@]}"
expect_eq "once, a new row: exit code" 0 "$rc" || cat "$work/out"
served() {
  [ "$(sql "select count(*) from pg_hba_file_rules where address = '$1' and netmask = '255.255.255.0'
    and error is null")" = 1 ]
}
check "once, a new row: the server admits it" served 192.0.2.50
check "once, the moved name follows" served "$B"

# SIGHUP to a running watchdog: one more pass at once (the next one on the timer
# is five minutes away), which serves a row inserted just before.
reload_lines() { grep -c '^\* Reloading conf' "$work/out"; }
second_pass_done() { [ "$(reload_lines)" -ge 2 ]; }
sql "update dynamicdnshost set previous_ip = null"
start_watchdog "$work/out" "${args[@]}"
wait_for "$work/out" "$RELOAD_END" 30 >/dev/null || fail "sighup: the first pass"
sql "insert into dynamicdnshost (dynhostname, databasename) values ('198.51.100.70', 'postgres')"
kill -HUP "$watchdog_pid"
check "sighup: a second pass" wait_until 30 second_pass_done || cat "$work/out"
check "sighup: the new row's rule is served" wait_until 10 served 198.51.100.70
check "sighup: the rule in the file" file_has "$(rule 198.51.100.70)"
check "sighup: the watchdog still runs" watchdog_alive
stop_watchdog

# --listen: a bad channel name ends the run at once.
run_word "listen, a bad channel" "${args[@]}" --listen=1bad
expect_eq "listen, a bad channel: exit code (a wrong set-up)" 2 "$rc"
check "listen, a bad channel: said" console_holds "--listen needs a channel name" || cat "$work/out"

# The README's trigger; the watchdog listening on its channel.
sql "create function dynamicdnshost_notify() returns trigger language plpgsql as \$\$
begin
  perform pg_notify('pgdynip', '');
  return null;
end \$\$;
create trigger dynamicdnshost_notify
  after insert or delete or truncate or update of dynhostname, databasename, active
  on dynamicdnshost for each statement execute function dynamicdnshost_notify()" || fail "listen: the trigger"
last_pass() { sql "select max(rec_changed) from dynamicdnshost"; }
passes_after() { [ "$(reload_lines)" -ge "$1" ]; }
listeners() { sql "select count(*) from pg_stat_activity where query ilike 'listen%'"; }
start_watchdog "$work/out" "${args[@]}" --listen=pgdynip
wait_for "$work/out" "$RELOAD_END" 30 >/dev/null || fail "listen: the first pass"
check "listen: listening" console_holds "Listening on pgdynip"
# The first pass counted the row of the SIGHUP case once more: a second pass
# would rewrite. An insert wakes one: the first pass's own updates did not.
sql "insert into dynamicdnshost (dynhostname, databasename) values ('198.51.100.80', 'postgres')"
check "listen: an insert gives a pass" wait_until 10 passes_after 2 || cat "$work/out"
check "listen: the insert's rule is served" wait_until 10 served 198.51.100.80
sleep 2
before=$(last_pass)
sleep 2
expect_eq "listen: the pass's own updates wake no pass" "$before" "$(last_pass)"
expect_eq "listen: two passes in all" 2 "$(reload_lines)"

# A burst of 100 inserts, each its own transaction: at most two passes.
for i in $(seq 1 100); do echo "insert into dynamicdnshost (dynhostname, databasename) values ('192.0.2.$i', 'postgres');"; done |
  cluster_psql "$pg" >/dev/null
check "listen: the burst gives a pass" wait_until 10 passes_after 3
sleep 3
check "listen: the burst gives at most two passes" test "$(reload_lines)" -le 4

# The listening connection ended by the server: said once, opened again at the next pass.
sql "select pg_terminate_backend(pid) from pg_stat_activity where query ilike 'listen%'" >/dev/null
check "listen: the break said" wait_until 10 console_holds "The listening connection on pgdynip broke" || cat "$work/out"
expect_eq "listen: no listener until the next pass" 0 "$(listeners)"
kill -HUP "$watchdog_pid"
reopened() { [ "$(grep -c '^Listening on pgdynip' "$work/out")" = 2 ]; }
check "listen: opened again at the next pass" wait_until 10 reopened || cat "$work/out"
expect_eq "listen: the break said once" 1 "$(grep -c 'The listening connection on pgdynip broke' "$work/out")"
check "listen: the watchdog still runs" watchdog_alive
stop_watchdog

# One watchdog per file: a second run beside a running one is refused and names
# it, before it reads or writes anything; the dry run is allowed beside it; once
# the first has ended the file is free again.
start_watchdog "$work/out" "${args[@]}"
first_pid=$watchdog_pid
wait_for "$work/out" "^Monitoring" 30 >/dev/null || fail "lock: the first run"
before_table=$(written_columns)
start_watchdog "$work/second" once "${args[@]}"
wait_exit
expect_eq "lock: the second run's exit code" 1 "$rc"
check "lock: the second run names the first" \
  grep -qxF "$hba is kept by another pgdynip (process $first_pid): this run leaves it alone" "$work/second" ||
  cat "$work/second"
check "lock: the second run reads nothing" not grep -q "^Monitoring" "$work/second"
start_watchdog "$work/dry" check "${reader_args[@]}"
wait_exit
check "lock: the dry run beside it" test "$rc" -le 1
watchdog_pid=$first_pid
stop_watchdog
start_watchdog "$work/second" once "${args[@]}"
wait_exit
expect_eq "lock: free again once the first has ended" 0 "$rc"

# No server at all: the dry run cannot tell.
cluster_stop "$pg"
run_word "check, no server" check "${reader_args[@]}"
expect_eq "check, no server: exit code" 2 "$rc" || cat "$work/out"
finish
