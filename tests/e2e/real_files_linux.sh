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
if ! { ip link set lo up && ip addr add 192.0.2.250/24 dev lo; }; then
  echo "the loopback of the test's network namespace takes no addresses"
  exit 1
fi
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh" in-memory
export LC_ALL=C

CLIENT=192.0.2.250
MARKER=$CLIENT
cluster_stop "$pg"
cluster_run "$pg" -c "listen_addresses=127.0.0.1,$CLIENT" || exit 1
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

# The errors the server lists for the file, one a line, sorted.
errors() { sql "select error from pg_hba_file_rules where error is not null order by error"; }
# The errors of the file now that the file before did not have.
new_errors() { errors | comm -13 "$work/errors.before" -; }
connects() {
  PGPASSWORD=$(cat "$pg/password") psql -X -q -A -t -h "$CLIENT" -p "$(cat "$pg/port")" -U postgres -d postgres \
    -c "select inet_client_addr()" 2>"$work/psql.err"
}
admitted() { [ "$(connects)" = "$CLIENT" ]; }
refused() { ! connects >/dev/null && grep -q "no pg_hba.conf entry for host \"$CLIENT\"" "$work/psql.err"; }
row_rule() {
  sql "select count(*) from pg_hba_file_rules where address = '$CLIENT' and netmask = '255.255.255.0'
       and database = '{postgres}' and auth_method = 'md5'"
}
said() { grep -acxF -- "$1" "$work/out"; }

# case_file NAME ARRAY LINE_END written|notice|none OPEN|CLOSED: ARRAY's file with
# LINE_END; the pass writes the rule (with the notice), or nothing; OPEN when
# another line of the file admits the client anyway.
case_file() {
  local name=$1 end=$3 outcome=$4 door=$5 state want
  local -n file_lines=$2
  render before "$end" "${file_lines[@]}" >"$work/before"
  render after "$end" "${file_lines[@]}" >"$work/after"
  install -o postgres -g postgres -m 600 "$work/before" "$hba"
  sql "select pg_reload_conf()" >/dev/null
  sql "update dynamicdnshost set previous_ip = null, current_ip = null, rec_changed = null"
  errors >"$work/errors.before"
  [ "$door" = OPEN ] || check "$name: refused before the pass" wait_until 10 refused

  run_word "$name" once "${args[@]}"
  if [ "$outcome" = none ]; then
    expect_eq "$name: once fails" 1 "$rc"
    expect_eq "$name: says why" 1 "$(said "$NO_RULES")" || cat "$work/out"
    expect_same "$name: the file untouched" "$work/before" "$hba"
    run_word "$name" check "${args[@]}"
    expect_eq "$name: check cannot tell" 2 "$rc"
    expect_eq "$name: check says why" 1 "$(said "$NO_RULES")" || cat "$work/out"
    return
  fi
  expect_eq "$name: once succeeds" 0 "$rc" || cat "$work/out"
  if [ "$outcome" = notice ]; then want=1; else want=0; fi
  expect_eq "$name: the notice asking for the header" "$want" "$(said "$NOTICE")"
  expect_same "$name: the file after the pass" "$work/after" "$hba"
  grep -avE "$OURS" "$work/before" >"$work/theirs.before"
  grep -avE "$OURS" "$hba" >"$work/theirs.after"
  expect_same "$name: every other line in its place, byte for byte" "$work/theirs.before" "$work/theirs.after"
  expect_eq "$name: no error the file did not have" "" "$(new_errors)"
  expect_eq "$name: the row's rule loaded" 1 "$(row_rule)"
  check "$name: admitted after the pass" admitted || cat "$work/psql.err"

  # The pass after a move counts the row once more and writes the same bytes;
  # from the third pass on nothing is written at all.
  run_word "$name" once "${args[@]}"
  expect_eq "$name: a second pass succeeds" 0 "$rc"
  expect_same "$name: and gives the same bytes" "$work/after" "$hba"
  state=$(file_state)
  run_word "$name" once "${args[@]}"
  expect_eq "$name: a third pass writes nothing" "$state" "$(file_state)"
  run_word "$name" check "${args[@]}"
  expect_eq "$name: check finds it in step" 0 "$rc" || cat "$work/out"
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
