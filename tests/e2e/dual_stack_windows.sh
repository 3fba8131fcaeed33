# Dual-stack clients under Wine: the Windows build with --ipv6 against the
# Windows PostgreSQL server, with a private hosts file. The watchdog runs in a
# network namespace of its own whose loopback carries 2001:db8::10 and
# 192.0.2.250, so the C library below WinSock 2 answers IPv6 look-ups; its
# sockets are the prefix's wineserver's, which reach the server as before. Both
# rules go in, and the server reads the file without an error.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
PGDYNIP_EMULATOR="$PGDYNIP_SOURCE_DIR/tests/hosts/with-ipv6-loopback $PGDYNIP_EMULATOR"

SIX=2001:db8::10
FOUR=192.0.2.9
BEGIN="# IPv6 rules kept by pgdynip from dynamicdnshost: begin$CR"
rule6() { printf 'host    postgres       all         %s        %s%s' "$1" "${2:-md5}" "$CR"; }

set_hosts_file "$FOUR six.example.test" "$SIX six.example.test"
sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('six.example.test', 'postgres')"

rewriting_pass "with --ipv6" "${args[@]}" --ipv6
check "the IPv4 rule" file_has "$(rule $FOUR)" || cat "$hba"
check "the IPv6 rule" file_has "$(rule6 "$SIX/64")" || cat "$hba"
expect_eq "the rule right after the begin marker" "$(rule6 "$SIX/64")" "$(grep -axF -A1 "$BEGIN" "$hba" | sed -n 2p)"
expect_eq "no rule in error" 0 "$(rules_in_error)"
expect_eq "the server reads the IPv6 rule" "ffff:ffff:ffff:ffff::|md5" \
  "$(sql "select netmask || '|' || auth_method from pg_hba_file_rules where address = '$SIX'")"

rewriting_pass "narrowed" "${args[@]}" --ipv6=128 --mask=32 --method=scram-sha-256
check "the narrowed IPv4 rule" file_has "$(rule6 "$FOUR/32" scram-sha-256)" || cat "$hba"
check "the exact IPv6 rule" file_has "$(rule6 "$SIX/128" scram-sha-256)" || cat "$hba"
expect_eq "no rule in error after the narrowed pass" 0 "$(rules_in_error)"
expect_eq "one begin marker" 1 "$(grep -caxF "$BEGIN" "$hba")"
finish
