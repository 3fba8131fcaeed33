# pg_hba.conf files of the shapes servers ship and administrators keep, end to
# end under Wine against the Windows server: the files of the Linux suite, each
# written with CR LF as the Windows program writes every line. For each: what
# the server refuses is no more than before, every line that is not one of the
# watchdog's rules keeps its bytes and its place, the row's rule is where it
# belongs, a second pass writes nothing and check finds the file in step. A
# file without a header and without the watchdog's own lines gets nothing, and
# says so.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
export LC_ALL=C

CLIENT=192.0.2.250
MARKER=$CLIENT
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('$CLIENT', 'postgres')" || exit 1

NEW="host    postgres       all         $CLIENT/24        md5"
OLD1="host    postgres       all         198.51.100.23/24        md5"
OLD2="hostssl    sales       all         198.51.100.24/32        scram-sha-256"
OURS=$'^(host|hostssl)    [^ ]+       all         [0-9.]+/[0-9]+        (md5|scram-sha-256)\r?$'
# The file as discovery names it (the service entry's case): any path to pg_hba.conf.
NO_RULES='^No rules written to .*pg_hba\.conf: it has no "# IPv4 local connections:" line; add one where the rules should go$'
NOTICE='pg_hba.conf has no "# IPv4 local connections:" line: add it above the rules kept by pgdynip'
TAB=$'\t'
. "$PGDYNIP_SOURCE_DIR/tests/support/hba-shapes.sh"

said() { tr -d '\r' <"$work/out" | grep -acxF -- "$1"; }
reset_table() { sql "update dynamicdnshost set previous_ip = null, current_ip = null, rec_changed = null"; }
pass_waits_for_lock() {
  [ "$(sql "select count(*) from pg_stat_activity where wait_event_type = 'Lock'")" = 1 ]
}
no_rules_said() { tr -d '\r' <"$work/out" | grep -acE -- "$NO_RULES"; }
notice_said() { said "$NOTICE"; }
# Every new connection reads the file as it stands.
put_hba() { cp "$1" "$hba"; }

case_file "admin rules" admin_rules $'\r\n' written OPEN
case_file "among old rules" among_old_rules $'\r\n' written CLOSED
case_file "no header" no_header $'\r\n' none OPEN
case_file "old guessed block" old_guess $'\r\n' notice CLOSED
case_file "tabs" tabs $'\r\n' written CLOSED
case_file "older header" older_header $'\r\n' written CLOSED
case_file "host line first" host_first $'\r\n' written CLOSED

# A rules file of the watchdog's own needs include lines, which a server before
# 16 does not read; from 16 on the first pass makes it, and once pg_hba.conf
# includes it the rules are there, pg_hba.conf untouched.
major=${PGDYNIP_WINDOWS_PG_MAJOR:-15}
own_file="$("$server" zpath "$pg/data")\\pgdynip.conf"
own=$pg/data/pgdynip.conf
if [ "$major" -lt 16 ]; then
  too_old="--rules-file needs a server of 16 or later, whose pg_hba.conf may include it; this server is $major"
  for word in once check; do
    run_word "rules file before 16: $word" "$word" "${args[@]}" "--rules-file=$own_file"
    expect_eq "rules file before 16: $word's exit code" "$([ $word = once ] && echo 1 || echo 2)" "$rc"
    expect_eq "rules file before 16: $word says why" 1 "$(said "$too_old")" || cat "$work/out"
  done
  check "rules file before 16: no file made" not test -e "$own"
else
  render before $'\r\n' "${host_first[@]}" >"$hba"
  sql "update dynamicdnshost set previous_ip = null, current_ip = null, rec_changed = null"
  run_word "rules file" once "${args[@]}" "--rules-file=$own_file"
  expect_eq "rules file: once fails while pg_hba.conf does not include it" 1 "$rc"
  check "rules file: says what to add" console_holds "does not include $own_file: add the line" || cat "$work/out"
  check "rules file: made with the rule" grep -qaxF "$NEW"$'\r' "$own"
  printf 'include pgdynip.conf\r\n' >>"$hba"
  cp "$hba" "$work/hba.kept"
  run_word "rules file, included" once "${args[@]}" "--rules-file=$own_file"
  expect_eq "rules file, included: once succeeds" 0 "$rc" || cat "$work/out"
  expect_same "rules file, included: pg_hba.conf untouched" "$work/hba.kept" "$hba"
  expect_eq "rules file, included: the row's rule loaded" 1 "$(row_rule)"
  run_word "rules file, included: check" check "${args[@]}" "--rules-file=$own_file"
  expect_eq "rules file, included: check finds it in step" 0 "$rc" || cat "$work/out"
  # A line the server refuses in an included file is named by that file. Every
  # new connection reads the files as they stand: the line goes in while a pass
  # holds its connection (a row locked by another session keeps the pass at its
  # update for the lock time-out).
  render before $'\r\n' "${host_first[@]}" >"$hba"
  reset_table
  at_exit stop_locker
  check "refused in an included file: the row held" hold_row "$CLIENT"
  start_watchdog "$work/out" once "${args[@]}"
  check "refused in an included file: the pass waits at the row" wait_until 60 pass_waits_for_lock
  printf 'host all all 10.2.0.0/16 md5\r\nhost all all 10.3.0.0/16 nomethod\r\n' >"$pg/data/extra.conf"
  printf 'include extra.conf\r\n' >>"$hba"
  wait_exit
  # The pass puts the file back as it found it: mended first, or no session
  # could connect to end the locker.
  cp "$hba" "$work/hba.refused"
  render before $'\r\n' "${host_first[@]}" >"$hba"
  stop_locker
  expect_eq "refused in an included file: once fails" 1 "$rc"
  check "refused in an included file: named by its file" grep -Eaq '^The server refuses .*extra\.conf line 2: ' \
    "$work/out" || cat "$work/out"
  check "refused in an included file: not as a line of pg_hba.conf" not console_holds "The server refuses pg_hba.conf line"
  check "refused in an included file: pg_hba.conf put back with the include line" grep -qaxF $'include extra.conf\r' \
    "$work/hba.refused"
fi
run_word "rules file, relative" once "${args[@]}" "--rules-file=pgdynip.conf"
expect_eq "rules file, relative: refused" 1 "$rc"
finish
