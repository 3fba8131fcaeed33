# pg_hba.conf follows the table on Windows, under Wine: the Windows server reads
# the file at every new connection, so a rule it rejected would lock everyone
# out, the watchdog's own next pass included. A database part with a trailing
# comma and a name parked at 127.0.0.1 give no rule, and the next pass connects.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
export LC_ALL=C

set_hosts_file "$A client.example.test" "127.0.0.1 parked.example.test"
sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values
  ('client.example.test', 'postgres'), ('192.0.2.40', 'postgres,'), ('parked.example.test', 'postgres')"

for n in 1 2; do
  rewriting_pass "pass $n"
  check "pass $n: the watchdog connects" not grep -q '^Connection failed' "$work/out" || cat "$work/out"
  check "pass $n: the trailing comma reported" \
    grep -qF 'No rule for 192.0.2.40: the database name has an empty item' "$work/out"
  check "pass $n: the parked name reported" \
    grep -qF 'The address 127.0.0.1 of parked.example.test is a loopback' "$work/out"
done
check "the client's rule" file_has "$(rule "$A")" || cat "$hba"
check "no rule for the trailing comma" not grep -qF '192.0.2.40/24' "$hba"
expect_eq "no generated loopback line" 0 "$(grep -c '^host    postgres .*127\.0\.0\.1' "$hba")"
expect_eq "the server accepts the file" 0 "$(rules_in_error)"
expect_eq "a new connection is admitted" 1 "$(sql "select 1")"
finish
