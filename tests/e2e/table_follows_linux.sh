# pg_hba.conf says what the table says, pass after pass, on Linux: the built
# program against a cluster of the test's own (a private process table and mount
# namespace, a private /etc/hosts). One runner walks a table of cases; each case
# changes the table or the names between passes and checks the file, what the
# server reads of it, the table and the console after every pass.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C

MARKER=198.51.100.9
# client.example.test at $1 (gone when empty), parked.example.test at 127.0.0.1.
hosts_at() { set_hosts_file ${1:+"$1 client.example.test"} "127.0.0.1 parked.example.test"; }
sql "$TABLE_SQL" || exit 1
# The login of the README: it may read the table and write the three columns.
WD_PASSWORD="wd-$RANDOM"
sql "create role watchdog login password '$WD_PASSWORD'; grant connect on database postgres to watchdog;
     grant usage on schema public to watchdog; grant select on dynamicdnshost to watchdog;
     grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to watchdog"
args=(-d postgres -u watchdog -p "$WD_PASSWORD" -h 127.0.0.1 -t "$(cat "$pg/port")")
cp -p "$hba" "$work/hba.pristine"

# one_pass NAME reload|quiet: one pass of a fresh run, which must (reload) or must not
# (quiet) rewrite the file and reload the server; then the server must accept the file.
pass_no=0
one_pass() {
  local name=$1 want=$2 reloads
  pass_no=$((pass_no + 1))
  reloads=$(sighups)
  sql "update dynamicdnshost set rec_changed = null where dynhostname = '$MARKER'"
  run_pass "$want" "${args[@]}"
  if [ "$want" = reload ]; then
    expect_eq "$name, pass $pass_no: rewritten and reloaded" $((reloads + 1)) "$(sighups)"
  else
    expect_eq "$name, pass $pass_no: no reload" "$reloads" "$(sighups)"
    check "$name, pass $pass_no: no reload line" not grep -q '^\* Reloading conf' "$work/out"
  fi
  expect_eq "$name, pass $pass_no: the server accepts the file" 0 "$(rules_in_error)"
  check "$name, pass $pass_no: no read-only failure" not grep -q 'read-only' "$work/out"
}
has_rule() { file_has "$(rule "$1" "${2:-postgres}")"; }
expect_rule() { check "$1" has_rule "$2" "${3:-}" || grep -n 'host ' "$hba"; }
expect_no_rule() { check "$1" not has_rule "$2" "${3:-}" || grep -n 'host ' "$hba"; }
# The lines of the file: the same table, rewritten again, gives the same count.
line_count() { wc -l <"$hba"; }
console_holds() { tr -d '\r' <"$work/out" | grep -qF -- "$1"; }
console_has() { check "$1" console_holds "$2" || cat "$work/out"; }

# Each case starts from the pristine file, the client at A, and the rows
# client.example.test (database postgres) and the marker, settled: the first two
# passes count every row, the third is quiet.
start_case() {
  install -o postgres -g postgres -m 600 "$work/hba.pristine" "$hba"
  hosts_at "$A"
  sql "delete from dynamicdnshost; insert into dynamicdnshost (dynhostname, databasename) values
       ('client.example.test', 'postgres'), ('$MARKER', 'postgres') $1"
  pass_no=0
  one_pass "$2" reload; one_pass "$2" reload; one_pass "$2" quiet
}

case_deactivated() {
  start_case "" "$1"
  expect_rule "$1: the rule while active" "$A"
  sql "update dynamicdnshost set active = false where dynhostname = 'client.example.test'"
  one_pass "$1" reload
  expect_no_rule "$1: the rule leaves with the row" "$A"
  one_pass "$1" quiet
}

case_deleted() {
  start_case "" "$1"
  sql "delete from dynamicdnshost where dynhostname = 'client.example.test'"
  one_pass "$1" reload
  expect_no_rule "$1: the rule leaves with the row" "$A"
}

# A, then B, then A again, one pass each: the last move is not counted (previous_ip
# holds A), and the file is mended all the same.
case_back_to_the_address_before_last() {
  install -o postgres -g postgres -m 600 "$work/hba.pristine" "$hba"
  hosts_at "$A"
  sql "delete from dynamicdnshost; insert into dynamicdnshost (dynhostname, databasename) values
       ('client.example.test', 'postgres'), ('$MARKER', 'postgres')"
  pass_no=0
  one_pass "$1" reload
  hosts_at "$B"
  one_pass "$1" reload
  expect_rule "$1: the rule at B" "$B"
  hosts_at "$A"
  one_pass "$1" reload
  expect_rule "$1: the rule back at A" "$A"
  expect_no_rule "$1: B's rule gone" "$B"
  expect_eq "$1: the table" "$B $A" \
    "$(sql "select previous_ip || ' ' || current_ip from dynamicdnshost where dynhostname = 'client.example.test'")"
}

# A name that fails for more than a day loses its rule; when it resolves again to
# the same address nothing is counted, and its rule comes back all the same.
case_resolves_again() {
  start_case "" "$1"
  sql "update dynamicdnshost set rec_changed = localtimestamp - interval '25 hours' where dynhostname = 'client.example.test'"
  hosts_at ""
  one_pass "$1" reload
  expect_no_rule "$1: a day without a look-up: the rule leaves" "$A"
  console_has "$1: the failure reported" "Can't resolve host IP System error"
  hosts_at "$A"
  one_pass "$1" reload
  expect_rule "$1: the rule back" "$A"
  one_pass "$1" quiet
}

# The same name failing with its last update recent keeps its rule.
case_outage_of_a_provider() {
  start_case "" "$1"
  hosts_at ""
  one_pass "$1" quiet
  expect_rule "$1: the rule stays through the outage" "$A"
  console_has "$1: the failure reported" "Can't resolve host IP System error"
  expect_eq "$1: the row untouched" "$A $A" \
    "$(sql "select previous_ip || ' ' || current_ip from dynamicdnshost where dynhostname = 'client.example.test'")"
}

# Texts the resolver would read as other addresses never give a rule.
case_numeric_texts() {
  start_case ", ('010.1.2.3', 'postgres'), ('10.1', 'postgres'), ('2130706433', 'postgres')" "$1"
  check "$1: no rule for what the resolver read" not grep -Eq '(^| )(8\.1\.2\.3|10\.0\.0\.1|127\.0\.0\.1)/24' "$hba"
  console_has "$1: reported" "Can't resolve host IP The host text 010.1.2.3 is a numeric address but no dotted IPv4 address"
  expect_eq "$1: rows untouched" "||" "$(sql "select string_agg(coalesce(current_ip, ''), '|') from dynamicdnshost
    where dynhostname not in ('client.example.test', '$MARKER')")"
}

# A name parked at 127.0.0.1 and a database part holding ipv6 would be read back
# as a loopback line and as the end of the block: the block must not grow.
case_misread_lines() {
  start_case ", ('parked.example.test', 'postgres'), ('192.0.2.30', 'myipv6db'), ('192.0.2.31', 'MyIPv6')" "$1"
  local lines
  lines=$(line_count)
  console_has "$1: the parked name reported" "The address 127.0.0.1 of parked.example.test is a loopback"
  console_has "$1: the ipv6 name reported" "No rule for 192.0.2.30: the database name holds ipv6"
  for round in 1 2 3; do
    hosts_at "10.20.$((40 + round)).1"
    one_pass "$1" reload
    expect_eq "$1: rewrite $round, the same number of lines" "$lines" "$(line_count)"
  done
  expect_eq "$1: one rule for the client" 1 "$(grep -c ' 10\.20\.' "$hba")"
  expect_eq "$1: no generated loopback line" 0 "$(grep -c '^host    postgres .*127\.0\.0\.1' "$hba")"
}

# Database parts the server would reject, or that name another file, give no
# rule; the file stays one the server reads.
case_database_parts() {
  start_case ", ('192.0.2.40', 'postgres,'), ('192.0.2.41', '@missing'), ('192.0.2.42', 'postgres,all')" "$1"
  expect_no_rule "$1: no rule for a trailing comma" 192.0.2.40 "postgres,"
  expect_no_rule "$1: no rule for a file inclusion" 192.0.2.41 "@missing"
  expect_rule "$1: a comma list is fine" 192.0.2.42 "postgres,all"
  console_has "$1: reported" "No rule for 192.0.2.40: the database name has an empty item in its comma list"
  console_has "$1: reported" "No rule for 192.0.2.41: the database name has an item that names a file (@)"
}

for c in deactivated deleted back_to_the_address_before_last resolves_again outage_of_a_provider numeric_texts \
  misread_lines database_parts; do
  [ -n "${PGDYNIP_CASE:-}" ] && [ "$c" != "$PGDYNIP_CASE" ] && continue
  "case_$c" "$c"
done
finish
