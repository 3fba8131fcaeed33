# The server's word on pg_hba.conf before a reload, end to end against the
# platform's server (Linux: a cluster of the test's own; Windows: the Windows
# server under Wine). A line the server refuses is written by hand while a pass
# holds its connection (a row locked by another session keeps the pass at its
# update for the lock time-out; on Windows every new connection reads the live
# file, so the pass could not connect with the line already there): the pass
# puts the file back as it was, says which line the server refuses and does not
# reload. On Linux the line is also there from the start: the dry run reports
# it, the cycle tries again at each pass and reloads once the line is mended,
# and a login granted EXECUTE on pg_hba_file_rules() asks as a superuser does.
# A login that may not ask gets one notice at start and goes on as before.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
if [ "$PGDYNIP_TARGET" = windows ]; then
  . "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
else
  . "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
fi
export LC_ALL=C

set_hosts_file "$A client.example.test"
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres'),
     ('192.0.2.9', 'postgres')"
port=$(cat "$pg/port")
PLAIN_PASSWORD="plain-$RANDOM"
# The README's grants: all the table work needs, and no right to ask.
sql "create role plain login password '$PLAIN_PASSWORD'; grant connect on database postgres to plain;
     grant usage on schema public to plain; grant select on dynamicdnshost to plain;
     grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to plain;
     create role asker login password '$PLAIN_PASSWORD' in role plain;
     grant execute on function pg_hba_file_rules() to asker" || exit 1
plain_args=(-d postgres -u plain -p "$PLAIN_PASSWORD" -t "$port" "${host_args[@]}")
asker_args=(-d postgres -u asker -p "$PLAIN_PASSWORD" -t "$port" "${host_args[@]}")

REFUSED="host all all 1.2.3.4/99 md5"
NOTICE="The server is not asked about pg_hba.conf before a reload"
count_in_console() { grep -caF -- "$1" "$work/out"; }
refusal() { printf 'The server refuses pg_hba.conf line %s: invalid CIDR mask in address "1.2.3.4/99"' "$1"; }
# The refused line at the end of the file; its number in $refused_at. The file
# as it was before stays in $work/hba.mended, for mend_file.
write_refused_line() {
  cp -p "$hba" "$work/hba.mended"
  printf '%s%s\n' "$REFUSED" "$CR" >>"$hba"
  refused_at=$(wc -l <"$hba")
}
mend_file() { cat "$work/hba.mended" >"$hba"; }

pass_waits_for_lock() {
  [ "$(sql "select count(*) from pg_stat_activity where wait_event_type = 'Lock'")" = 1 ]
}
at_exit stop_locker

# A pass whose connection is open when the line goes in; the new row is what
# the pass would add.
sql "insert into dynamicdnshost (dynhostname, databasename) values ('198.51.100.5', 'postgres')"
check "a row is held" hold_row 192.0.2.9
reloads=$(sighups)
start_watchdog "$work/out" once "${args[@]}"
check "the pass waits at the held row" wait_until 60 pass_waits_for_lock
write_refused_line
written=$(md5sum <"$hba")
wait_exit
expect_eq "refused: exit code" 1 "$rc" || cat "$work/out"
expect_eq "refused: the file put back byte for byte" "$written" "$(md5sum <"$hba")"
check "refused: the new row's rule is not in the file" not file_has "$(rule 198.51.100.5)"
check "refused: the server's line" console_holds "$(refusal "$refused_at")" || cat "$work/out"
check "refused: put back said" console_holds "pg_hba.conf put back as it was, and not reloaded"
check "refused: no reload line" not console_holds "* Reloading conf"
check "refused: no notice for a superuser" not console_holds "$NOTICE"
mend_file
expect_eq "refused: no reload" "$reloads" "$(sighups)"
stop_locker

if [ "$PGDYNIP_TARGET" != windows ]; then
  # The dry run's word is on the file as it stands.
  write_refused_line
  before=$(md5sum <"$hba")
  run_word "check, refused" check "${asker_args[@]}"
  expect_eq "check, refused: exit code" 1 "$rc" || cat "$work/out"
  check "check, refused: the server's line" console_holds "$(refusal "$refused_at")" || cat "$work/out"
  check "check, refused: a granted login asks" not console_holds "$NOTICE"
  expect_eq "check, refused: the file unchanged" "$before" "$(md5sum <"$hba")"

  # The cycle asks again at each pass, and reloads once the line is mended.
  reload_lines() { grep -c '^\* Reloading conf' "$work/out"; }
  refusals_after() { [ "$(count_in_console "$(refusal "$refused_at")")" -ge "$1" ]; }
  start_watchdog "$work/out" "${args[@]}"
  check "cycle: the first pass refused" wait_until 30 refusals_after 1 || cat "$work/out"
  kill -HUP "$watchdog_pid"
  check "cycle: the next pass asks again" wait_until 30 refusals_after 2 || cat "$work/out"
  expect_eq "cycle: no reload while refused" 0 "$(reload_lines)"
  mend_file
  kill -HUP "$watchdog_pid"
  check "cycle: the mended file reloads" wait_for "$work/out" "$RELOAD_END" 30
  check "cycle: the new row's rule" file_has "$(rule 198.51.100.5)"
  stop_watchdog
fi

# A login that may not ask: one notice at start, then the pass as before (a
# moved name rewrites and reloads).
set_hosts_file "$B client.example.test"
reloads=$(sighups)
run_word "no right to ask" once "${plain_args[@]}"
expect_eq "no right to ask: exit code" 0 "$rc" || cat "$work/out"
expect_eq "no right to ask: one notice" 1 "$(count_in_console "$NOTICE")"
check "no right to ask: the moved rule" file_has "$(rule "$B")" || cat "$work/out"
expect_eq "no right to ask: a reload" $((reloads + 1)) "$(sighups)"
if [ "$PGDYNIP_TARGET" != windows ]; then
  set_hosts_file "$A client.example.test"
  start_watchdog "$work/out" "${plain_args[@]}"
  wait_for "$work/out" "$RELOAD_END" 30 >/dev/null
  set_hosts_file "$B client.example.test"
  kill -HUP "$watchdog_pid"
  two_reloads() { [ "$(grep -c '^\* Reloading conf' "$work/out")" -ge 2 ]; }
  check "no right to ask: a second pass" wait_until 30 two_reloads || cat "$work/out"
  expect_eq "no right to ask: said once in a run" 1 "$(count_in_console "$NOTICE")"
  stop_watchdog
fi
finish
