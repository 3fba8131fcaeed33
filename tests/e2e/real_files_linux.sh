# pg_hba.conf files of the shapes servers ship and administrators keep, end to
# end on Linux against a cluster of the test's own, in a network namespace whose
# loopback also carries 192.0.2.250 (the server listens there too, so a
# connection to it is a real client from that address, the one row of the
# table). For each file: what the server refuses is no more than before, every
# line that is not one of the watchdog's rules keeps its bytes and its place,
# the row's rule is where it belongs, a second pass writes nothing and check
# finds the file in step. A file without a header and without the watchdog's
# own lines gets nothing, and says so.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh" in-memory real-client
export LC_ALL=C

MARKER=$CLIENT
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('$CLIENT', 'postgres')" || exit 1

NEW="host    postgres       all         $CLIENT/24        md5"
OLD1="host    postgres       all         198.51.100.23/24        md5"
OLD2="hostssl    sales       all         198.51.100.24/32        scram-sha-256"
# A line in the watchdog's own layout, the line end aside.
OURS=$'^(host|hostssl)    [^ ]+       all         [0-9.]+/[0-9]+        (md5|scram-sha-256)\r?$'
HEADER_LINE='"# IPv4 local connections:" line'
NOTICE="pg_hba.conf has no $HEADER_LINE: add it above the rules kept by pgdynip"
NO_RULES="No rules written to $hba: it has no $HEADER_LINE; add one where the rules should go"
TAB=$'\t'

. "$PGDYNIP_SOURCE_DIR/tests/support/hba-shapes.sh"

said() { grep -acxF -- "$1" "$work/out"; }
no_rules_said() { said "$NO_RULES"; }
notice_said() { said "$NOTICE"; }
# The file in place, the postgres user's, and loaded, for the client's door.
put_hba() {
  install -o postgres -g postgres -m 600 "$1" "$hba"
  sql "select pg_reload_conf()" >/dev/null
}

case_file "admin rules" admin_rules $'\n' written OPEN
case_file "among old rules" among_old_rules $'\n' written CLOSED
case_file "no header" no_header $'\n' none OPEN
case_file "old guessed block" old_guess $'\n' notice CLOSED
case_file "tabs, no header" tabs_no_header $'\n' none CLOSED
case_file "tabs" tabs $'\n' written CLOSED
case_file "older header" older_header $'\n' written CLOSED
case_file "host line first" host_first $'\n' written CLOSED
case_file "CR LF" among_old_rules $'\r\n' written CLOSED
case_file "CR LF, no header" old_guess $'\r\n' notice CLOSED

# The monitoring cycle says why once, and again when it changes.
sql "update dynamicdnshost set rec_changed = null"
install -o postgres -g postgres -m 600 <(render before $'\n' "${no_header[@]}") "$hba"
# pass_done: one more pass of the running watchdog, asked for by SIGHUP, and over.
pass_done() {
  sql "update dynamicdnshost set rec_changed = null" >/dev/null
  kill -HUP "$watchdog_pid"
  wait_until 30 marker_done && sleep 0.5
}
start_watchdog "$work/out" "${args[@]}"
wait_until 30 marker_done && sleep 0.5
pass_done
expect_eq "cycle: said once over two passes" 1 "$(said "$NO_RULES")"
install -o postgres -g postgres -m 600 <(render before $'\n' "${host_first[@]}") "$hba"
pass_done
check "cycle: the rule written once the header is there" file_has "$NEW"
install -o postgres -g postgres -m 600 <(render before $'\n' "${no_header[@]}") "$hba"
pass_done
expect_eq "cycle: said again when it comes back" 2 "$(said "$NO_RULES")"
check "cycle: still running" watchdog_alive
stop_watchdog

# A rules file of the watchdog's own needs include lines, which a server before 16 does not read.
major=$(sql "select current_setting('server_version_num')::int / 10000")
too_old="--rules-file needs a server of 16 or later, whose pg_hba.conf may include it; this server is $major"
[ "$major" -ge 16 ] || for word in once check; do
  run_word "rules file before 16: $word" "$word" "${args[@]}" "--rules-file=$pg/data/pgdynip.conf"
  expect_eq "rules file before 16: $word's exit code" "$([ $word = once ] && echo 1 || echo 2)" "$rc"
  expect_eq "rules file before 16: $word says why" 1 "$(said "$too_old")" || cat "$work/out"
done
check "rules file before 16: no file made" not test -e "$pg/data/pgdynip.conf"
finish
