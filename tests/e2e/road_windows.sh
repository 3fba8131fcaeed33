# The watchdog end to end on Windows, under Wine: the Windows PostgreSQL server
# started by the fixture, a service entry in the prefix's registry in the
# installers' form, a private hosts file for the client name (the test runs in a
# mount namespace of its own), the real pg_ctl.exe and libpq.dll.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"

set_client_address() { set_hosts_file "$1 client.example.test"; }
set_client_address $A
addresses() { sql "select previous_ip || '|' || current_ip from dynamicdnshost"; }

sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', '')"

rewriting_pass "first run"
check "rule for A" file_has "$(rule $A)" || cat "$hba"
expect_eq "one reload" 1 "$(sighups)"
check "reload line" grep -Eq $'^\\* Reloading conf [^ ].* \\(server signaled\r$' "$work/out" || cat -A "$work/out"
expect_eq "table after the first pass" "|$A" "$(addresses)"

set_client_address $B
rewriting_pass "second run"
check "rule for B" file_has "$(rule $B)" || cat "$hba"
check "A's rule is gone" not file_has "$(rule $A)"
expect_eq "second reload" 2 "$(sighups)"
expect_eq "table after the move" "$A|$B" "$(addresses)"
expect_eq "the server reads the new rule" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address='$B' and netmask='255.255.255.0' and error is null")"
expect_eq "no rule in error" 0 "$(rules_in_error)"
finish
