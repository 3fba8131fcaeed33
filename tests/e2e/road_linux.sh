# The watchdog end to end on Linux: the built program as a separate process, a
# cluster of the test's own (in a process table and mount namespace of the
# test's own, so discovery finds only it and a private hosts file serves the
# client names), the real resolver and the real pg_ctl.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"

MARKER=' http://client.example.test '
set_client_address() { set_hosts_file "$1 client.example.test"; }
set_client_address $A
row() { sql "select coalesce(previous_ip,'<null>') || ' ' || coalesce(current_ip,'<null>') from dynamicdnshost where id=1"; }

sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('$MARKER', '')"

# 1. The first pass writes the rule for A's /24 and reloads the server.
rewriting_pass "first run"
check "rule for A" file_has "$(rule $A)"; grep -n 'host ' "$hba" | head
expect_eq "one reload" 1 "$(sighups)"
expect_eq "table after the first pass" " $A" "$(row)"
expect_eq "rec_changed is the time of the pass" t \
  "$(sql "select rec_changed between localtimestamp - interval '1 minute' and localtimestamp from dynamicdnshost")"
head -n 8 "$work/out" >"$work/head"
{
  lines '*******************************************************' "Postgres / dynamic IP address support ver 0.28" \
    '(c) 2026 the pgdynip developers, Zürich' '*******************************************************' \
    "Ctrl + Break to terminate !" "" "" "Monitoring..."
} >"$work/head.expected"
expect_same "console up to Monitoring..." "$work/head.expected" "$work/head"
check "reload line" grep -Eq '^\* Reloading conf [^ ].* \(server signaled$' "$work/out" || cat "$work/out"

# 2. The name moves to B: B's rule replaces A's, the server reloads and accepts the file.
set_client_address $B
rewriting_pass "second run"
check "rule for B" file_has "$(rule $B)"
check "A's rule is gone" not grep -qF "$A/24" "$hba"
expect_eq "second reload" 2 "$(sighups)"
expect_eq "table after the move" "$A $B" "$(row)"
expect_eq "the server reads the new rule" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address='$B' and netmask='255.255.255.0' and error is null")"
expect_eq "no rule in error" 0 "$(rules_in_error)"
cp "$hba" "$work/hba.after-move"

# 3. Counted once more against previous_ip: the same file again, no growth.
rewriting_pass "third run"
expect_same "the same bytes on the repeated rewrite" "$work/hba.after-move" "$hba"
expect_eq "third reload" 3 "$(sighups)"
expect_eq "table after the repeat" "$B $B" "$(row)"

# 4. No change: the file untouched, no line, no reload.
stat -c '%i %Y' "$hba" >"$work/hba.stat"
sql "update dynamicdnshost set rec_changed = null"
run_pass quiet "${args[@]}"
expect_eq "the quiet pass updated the row" t "$(sql "select rec_changed is not null from dynamicdnshost")"
expect_eq "pg_hba.conf untouched" "$(cat "$work/hba.stat")" "$(stat -c '%i %Y' "$hba")"
expect_eq "no line after Monitoring..." "" "$(tail -n +9 "$work/out" | tr -d '\n')"
expect_eq "no reload" 3 "$(sighups)"

# 5. A first read that fails ends the run.
run_pass exit "${args[@]:0:4}" -p wrong -h 127.0.0.1 -t "$(cat "$pg/port")"
expect_eq "wrong password: exit code (a wrong set-up)" 2 "$rc"
check "wrong password: the connection's line" \
  grep -q '^Connection failed SQL Error: .*password authentication failed' <(tail -n 2 "$work/out" | head -n 1) ||
  cat "$work/out"
expect_eq "wrong password: last line" "Connection failed !" "$(tail -n 1 "$work/out")"

# 6. A pg_hba.conf that cannot be written ends the run before any reload.
sql "insert into dynamicdnshost (dynhostname) values ('192.0.2.55')"
cp "$hba" "$work/hba.before"
chmod 444 "$hba"
run_pass exit "${args[@]}"
chmod 600 "$hba"
expect_eq "read-only file: exit code" 1 "$rc"
expect_eq "read-only file: last line" "Unknown error : Access denied: $hba, OS user postgres: Permission denied" \
  "$(tail -n 1 "$work/out")"
expect_same "read-only file: untouched" "$work/hba.before" "$hba"
expect_eq "read-only file: no reload tried" 3 "$(sighups)"

# 7. Without -d the first read uses the client library's default database (the
# user's), and the rules name the default "corva".
rewriting_pass "without -d" "${args[@]:2}"
check "without -d: rules for corva" file_has "$(rule $B corva)" || grep -n 'host ' "$hba"
check "without -d: every row" file_has "$(rule 192.0.2.55 corva)"
finish
