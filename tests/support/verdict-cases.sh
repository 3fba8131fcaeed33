# What a newcomer's mistakes give, the cases both targets share: the line that
# names the cause, the dry run's set-up lines and its verdict (the last line, in
# every case), and once's summary line and exit code. Sourced by the verdicts
# suites after lib.sh, watchdog.sh and their scene; the suite sets hba_named
# (pg_hba.conf as the program names it), os_user (the OS user the program runs
# as) and may_not_write (the system's word on a write to a read-only file).
# Every line is compared without the platform's CR.
# shellcheck disable=SC2034,SC2154  # the scene and the suite set and read the globals named above

last_line() { tail -n 1 "$work/out" | tr -d '\r'; }
console_has_line() { tr -d '\r' <"$work/out" | grep -qxF -- "$1"; }
lines_starting() { tr -d '\r' <"$work/out" | grep -c -F -- "$1"; }
last_line_matches() { last_line | grep -qxE -- "$1"; }

# verdict NAME WORD EXIT LINE LAST ARGS...: the program with WORD and ARGS exits
# with EXIT, says LINE as a whole line (none when empty) and ends with LAST (an
# extended regex when it begins with ~).
verdict() {
  local name=$1 word=$2 want=$3 line=$4 last=$5; shift 5
  run_word "$name" "$word" "$@"
  expect_eq "$name: exit code" "$want" "$rc" || cat "$work/out"
  [ -z "$line" ] || check "$name: said" console_has_line "$line" || cat "$work/out"
  if [ "${last:0:1}" = "~" ]; then
    check "$name: the last line" last_line_matches "${last:1}" || tail -n 3 "$work/out"
  else
    expect_eq "$name: the last line" "$last" "$(last_line)"
  fi
}

WOULD_CHANGE='~a pass would change pg_hba.conf: [0-9]+ lines'
IN_STEP="pg_hba.conf is in step with dynamicdnshost: 2 rules"
REWRITTEN="once: 2 rows, 0 failed; pg_hba.conf rewritten, server reloaded"

# The table's two rows (a name and an address), the watchdog's login first with
# no more than the right to read the table and ask about the file, and a login
# with none.
verdict_setup() {
  set_hosts_file "$A client.example.test"
  sql "$TABLE_SQL" || exit 1
  sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres'),
       ('192.0.2.9', 'postgres')" || exit 1
  PW="wd-$RANDOM"
  sql "create role watchdog login password '$PW'; grant usage on schema public to watchdog;
       grant select on dynamicdnshost to watchdog; grant execute on function pg_hba_file_rules() to watchdog;
       create role stranger login password '$PW'" || exit 1
  port=$(cat "$pg/port")
  wd_args=(-d postgres -u watchdog -p "$PW" "${host_args[@]}" -t "$port")
  update_grant="grant update (previous_ip, current_ip, rec_changed) on public.dynamicdnshost to watchdog"
}

# The update grant missing, then given: check names it; once fails the rows'
# updates, not their look-ups, and still writes the rules; with the grant the
# passes succeed and the second finds the file in step.
grant_cases() {
  verdict "check, no update grant" check 1 \
    "The login watchdog may not update previous_ip, current_ip, rec_changed of public.dynamicdnshost ($update_grant)" \
    "$WOULD_CHANGE" "${wd_args[@]}"

  verdict "once, no update grant" once 1 "  (row 1: client.example.test)" \
    "once: 2 rows, 2 failed; pg_hba.conf rewritten, server reloaded" "${wd_args[@]}"
  expect_eq "once, no update grant: two update lines" 2 \
    "$(lines_starting "Can't update the row: SQL Error: ERROR:  permission denied for table dynamicdnshost ($update_grant)")"
  check "once, no update grant: no look-up failure" not console_holds "Can't resolve host IP"
  check "once, no update grant: the rule written" file_has "$(rule "$A")"
  # No later pass would mend it: the cycle ends after its first pass, which
  # still kept the file, with the exit code of a wrong set-up.
  run_word "the cycle, no update grant" "${wd_args[@]}"
  expect_eq "the cycle, no update grant: exit code" 2 "$rc" || cat "$work/out"
  expect_eq "the cycle, no update grant: the last line" \
    "The table refuses the watchdog's updates: give the login what the lines above name, then start it again" \
    "$(last_line)"
  check "the cycle, no update grant: the rule kept" file_has "$(rule "$A")"

  sql "$update_grant" || exit 1
  # A new address is counted by two passes (previous_ip follows one behind).
  local n
  for n in 1 2; do verdict "once, granted $n" once 0 "" "$REWRITTEN" "${wd_args[@]}"; done
  verdict "once, in step" once 0 "" "once: 2 rows, 0 failed; pg_hba.conf in step, server not reloaded" "${wd_args[@]}"
  verdict "check, in step" check 0 "" "$IN_STEP" "${wd_args[@]}"
  expect_eq "check, in step: nothing but the banner and the verdict" 5 "$(wc -l <"$work/out")"
}

# pg_hba.conf read-only: check says so and still finds the file in step; once
# after a move names the path, the OS user and the system's word. The name
# stays moved (at B) for the suite's next case.
read_only_file_cases() {
  chmod 444 "$hba"
  verdict "check, the file read-only" check 1 "The OS user $os_user may not replace $hba_named: it may not write the file" \
    "$IN_STEP" "${wd_args[@]}"
  set_hosts_file "$B client.example.test"
  verdict "once, the file read-only" once 1 "Unknown error : Access denied: $hba_named, OS user $os_user: $may_not_write" \
    "once: 2 rows, 0 failed; pg_hba.conf left alone, server not reloaded" "${wd_args[@]}"
  check "once, the file read-only: the file kept" file_has "$(rule "$A")"
  chmod 600 "$hba"
}

# The table missing, a column missing, no select grant: named, never a failed
# connection.
table_cases() {
  verdict "once, no such table" once 1 "The table public.nosuch cannot be read: SQL Error: ERROR:  relation \"public.nosuch\" does not exist (create it in the database -d names, or name yours with --table=SCHEMA.NAME)" \
    "once: no rows read; pg_hba.conf left alone, server not reloaded" "${wd_args[@]}" --table=public.nosuch
  check "once, no such table: no failed connection" not console_holds "Connection failed"
  verdict "check, no such table" check 2 "" "cannot tell: the table public.nosuch cannot be read" \
    "${wd_args[@]}" --table=public.nosuch

  verdict "once, no select grant" once 1 "The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  permission denied for table dynamicdnshost (grant select on public.dynamicdnshost to stranger)" \
    "once: no rows read; pg_hba.conf left alone, server not reloaded" -d postgres -u stranger -p "$PW" "${host_args[@]}" -t "$port"
  check "once, no select grant: no failed connection" not console_holds "Connection failed"

  sql "create table public.thin (id serial primary key, dynhostname text, databasename text, previous_ip text,
       current_ip text, active boolean not null default true);
       insert into public.thin (dynhostname, databasename) values ('192.0.2.9', 'postgres');
       grant select, update on public.thin to watchdog" || exit 1
  verdict "check, a column missing" check 1 "The table public.thin has no column rec_changed" "~.*" \
    "${wd_args[@]}" --table=public.thin
  verdict "once, a column missing" once 1 "" "~once: 1 rows, 1 failed; .*" "${wd_args[@]}" --table=public.thin
  check "once, a column missing: the row's update named" grep -q \
    "^Can't update the row: SQL Error: ERROR:  column \"rec_changed\" of relation \"thin\" does not exist" "$work/out"
}

# A password file whose line names another database than -d: libpq's word, then
# the four values its line must name. PASSFILE is the file as the program names it.
password_file_case() {
  local passfile=$1
  printf '%s\n' "127.0.0.1:$port:otherdb:watchdog:$PW" >"$work/pgpass"
  chown postgres "$work/pgpass" 2>/dev/null
  chmod 600 "$work/pgpass"
  WATCHDOG_ENV=(PGPASSFILE="$passfile")
  verdict "once, the password file's line for another database" once 1 \
    "  No password given by -p or found in the password file: its line must name host 127.0.0.1, port $port, database postgres and user watchdog (127.0.0.1:$port:postgres:watchdog:PASSWORD, or * for any of the four)" \
    "~.*" -d postgres -u watchdog -h 127.0.0.1 -t "$port"
  WATCHDOG_ENV=()
  check "once, the password file's other database: libpq's word" console_holds "fe_sendauth: no password supplied"
}
