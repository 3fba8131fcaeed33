# The watchdog end to end on Windows, under Wine: the Windows PostgreSQL server
# started by the fixture, a service entry in the prefix's registry in the
# installers' form, a private hosts file for the client name (the test runs in a
# mount namespace of its own), the real pg_ctl.exe and libpq.dll.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"

A=10.20.30.40
B=10.20.99.7
set_client_address() { set_hosts_file "$1 client.example.test"; }
set_client_address $A
has_rule() { grep -qxF "host    postgres       all         $1/24        md5"$'\r' "$hba"; }
args=(-d postgres -p "$(cat "$dir/password")" -t "$(cat "$dir/port")")

sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', '')"

rewriting_pass() {
  start_watchdog "$work/out" "${args[@]}"
  wait_for "$work/out" $'^\\)\r$' 120 || fail "$1: no reload line"
  stop_watchdog
}

rewriting_pass "first run"
has_rule $A && pass "rule for A" || { fail "rule for A"; cat "$hba"; }
expect_eq "one reload" 1 "$(sighups)"
grep -Eq $'^\\* Reloading conf [^ ].* \\(server signaled\r$' "$work/out" && pass "reload line" ||
  { fail "reload line"; cat -A "$work/out"; }
expect_eq "table after the first pass" "|$A" "$(sql "select previous_ip || '|' || current_ip from dynamicdnshost")"

set_client_address $B
rewriting_pass "second run"
has_rule $B && pass "rule for B" || { fail "rule for B"; cat "$hba"; }
has_rule $A && fail "A's rule is still there" || pass "A's rule is gone"
expect_eq "second reload" 2 "$(sighups)"
expect_eq "table after the move" "$A|$B" "$(sql "select previous_ip || '|' || current_ip from dynamicdnshost")"
expect_eq "the server reads the new rule" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address='$B' and netmask='255.255.255.0' and error is null")"
expect_eq "no rule in error" 0 "$(sql "select count(*) from pg_hba_file_rules where error is not null")"
finish
