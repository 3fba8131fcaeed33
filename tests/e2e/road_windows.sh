# The watchdog end to end on Windows, under Wine: the Windows PostgreSQL server
# started by the fixture, a service entry in the prefix's registry in the
# installers' form, a private hosts file for the client name (the test runs in a
# mount namespace of its own), the real pg_ctl.exe and libpq.dll.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
key='HKLM\SYSTEM\CurrentControlSet\Services\postgresql-x64-15'
work=$(realpath "$(mktemp -d)")
dir="$work/win pg"
watchdog_pid=
trap '[ "$BASHPID" = "$$" ] || exit 0; stop_watchdog; $PGDYNIP_EMULATOR reg delete "$key" /f >/dev/null 2>&1; "$server" stop "$dir";
      umount /etc/hosts 2>/dev/null; rm -rf "$work"' EXIT

A=10.20.30.40
B=10.20.99.7
set_client_address() { printf '127.0.0.1 localhost\n%s client.example.test\n' "$1" >"$work/hosts"; }
set_client_address $A
chmod 644 "$work/hosts"
mount --bind "$work/hosts" /etc/hosts || { fail "private hosts file"; finish; }

"$server" start "$dir" || exit 1
image="\"$("$server" zpath "$("$server" bin)/pg_ctl.exe")\" runservice -N \"postgresql-x64-15\""
image+=" -D \"$("$server" zpath "$dir/data")\" -w"
$PGDYNIP_EMULATOR reg add "$key" /v ImagePath /t REG_EXPAND_SZ /d "$image" /f >/dev/null 2>&1 || fail "service entry"

sql() {
  PGPASSWORD=$(cat "$dir/password") psql -X -q -A -t -h 127.0.0.1 -p "$(cat "$dir/port")" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 -c "$1"
}
hba=$dir/data/pg_hba.conf
sighups() { grep -c "received SIGHUP, reloading configuration files" "$dir/server.log"; }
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
