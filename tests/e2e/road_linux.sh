# The watchdog end to end on Linux: the built program as a separate process, a
# cluster of the test's own (in a process table and mount namespace of the
# test's own, so discovery finds only it and a private hosts file serves the
# client names), the real resolver and the real pg_ctl.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
work=$(realpath "$(mktemp -d)")
chmod 755 "$work"
trap '[ "$BASHPID" = "$$" ] || exit 0; stop_watchdog; cluster_stop "$work/pg"; umount /etc/hosts 2>/dev/null; rm -rf "$work"' EXIT

A=10.20.30.40
B=10.20.99.7
set_client_address() { set_hosts_file "$1 client.example.test"; }
mount_hosts_file "$A client.example.test" || { fail "private hosts file"; finish; }

cluster_start "$work/pg" || exit 1
sql() { cluster_psql "$work/pg" -c "$1"; }
hba=$work/pg/data/pg_hba.conf
server_log=$work/pg/server.log
row() { sql "select coalesce(previous_ip,'<null>') || ' ' || coalesce(current_ip,'<null>') from dynamicdnshost where id=1"; }
rule() { printf 'host    postgres       all         %s/24        md5' "$1"; }
args=(-d postgres -u postgres -p "$(cat "$work/pg/password")" -h 127.0.0.1 -t "$(cat "$work/pg/port")")

sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values (' http://client.example.test ', '')"

# A pass that rewrites: wait for the end of its reload line, then stop the program.
rewriting_pass() {
  start_watchdog "$work/out" "${args[@]}"
  wait_for "$work/out" '^\)$' || fail "$1: no reload line"
  stop_watchdog
}

# 1. The first pass writes the rule for A's /24 and reloads the server.
rewriting_pass "first run"
grep -qxF "$(rule $A)" "$hba" && pass "rule for A" || fail "rule for A"; cat "$hba" | grep -n 'host ' | head
expect_eq "one reload" 1 "$(sighups)"
expect_eq "table after the first pass" " $A" "$(row)"
expect_eq "rec_changed is the time of the pass" t \
  "$(sql "select rec_changed between localtimestamp - interval '1 minute' and localtimestamp from dynamicdnshost")"
head -n 8 "$work/out" >"$work/head"
{
  lines '*******************************************************' "Postgres / dynamic IP address support ver 0.27" \
    '(c) 2026 the pgdynip developers, Zürich' '*******************************************************' \
    "Ctrl + Break to terminate !" "" "" "Monitoring..."
} >"$work/head.expected"
expect_same "console up to Monitoring..." "$work/head.expected" "$work/head"
grep -Eq '^\* Reloading conf [^ ].* \(server signaled$' "$work/out" && pass "reload line" || { fail "reload line"; cat "$work/out"; }

# 2. The name moves to B: B's rule replaces A's, the server reloads and accepts the file.
set_client_address $B
rewriting_pass "second run"
grep -qxF "$(rule $B)" "$hba" && pass "rule for B" || fail "rule for B"
grep -qF "$A/24" "$hba" && fail "A's rule is still there" || pass "A's rule is gone"
expect_eq "second reload" 2 "$(sighups)"
expect_eq "table after the move" "$A $B" "$(row)"
expect_eq "the server reads the new rule" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address='$B' and netmask='255.255.255.0' and error is null")"
expect_eq "no rule in error" 0 "$(sql "select count(*) from pg_hba_file_rules where error is not null")"
cp "$hba" "$work/hba.after-move"

# 3. Counted once more against previous_ip: the same file again, no growth.
rewriting_pass "third run"
expect_same "the same bytes on the repeated rewrite" "$work/hba.after-move" "$hba"
expect_eq "third reload" 3 "$(sighups)"
expect_eq "table after the repeat" "$B $B" "$(row)"

# 4. No change: the file untouched, no line, no reload.
stat -c '%i %Y' "$hba" >"$work/hba.stat"
sql "update dynamicdnshost set rec_changed = null"
start_watchdog "$work/out" "${args[@]}"
for ((i = 0; i < 300; i++)); do
  [ "$(sql "select rec_changed is not null from dynamicdnshost")" = t ] && break
  sleep 0.1
done
sleep 0.5
stop_watchdog
expect_eq "the quiet pass updated the row" t "$(sql "select rec_changed is not null from dynamicdnshost")"
expect_eq "pg_hba.conf untouched" "$(cat "$work/hba.stat")" "$(stat -c '%i %Y' "$hba")"
expect_eq "no line after Monitoring..." "" "$(tail -n +9 "$work/out" | tr -d '\n')"
expect_eq "no reload" 3 "$(sighups)"

# 5. A first read that fails ends the run.
start_watchdog "$work/out" "${args[@]:0:4}" -p wrong -h 127.0.0.1 -t "$(cat "$work/pg/port")"
wait_exit
expect_eq "wrong password: exit code" 1 "$rc"
tail -n 2 "$work/out" | head -n 1 | grep -q '^Connection failed SQL Error: .*password authentication failed' &&
  pass "wrong password: the connection's line" || { fail "wrong password: the connection's line"; cat "$work/out"; }
expect_eq "wrong password: last line" "Connection failed !" "$(tail -n 1 "$work/out")"

# 6. A pg_hba.conf that cannot be written ends the run before any reload.
sql "insert into dynamicdnshost (dynhostname) values ('192.0.2.55')"
cp "$hba" "$work/hba.before"
chmod 444 "$hba"
start_watchdog "$work/out" "${args[@]}"
wait_exit
chmod 600 "$hba"
expect_eq "read-only file: exit code" 1 "$rc"
expect_eq "read-only file: last line" "Unknown error : Access denied" "$(tail -n 1 "$work/out")"
expect_same "read-only file: untouched" "$work/hba.before" "$hba"
expect_eq "read-only file: no reload tried" 3 "$(sighups)"

# 7. Without -d the first read uses the client library's default database (the
# user's), and the rules name the default "corva".
start_watchdog "$work/out" "${args[@]:2}"
wait_for "$work/out" '^\)$' || fail "without -d: no reload line"
stop_watchdog
grep -qxF "host    corva       all         $B/24        md5" "$hba" && pass "without -d: rules for corva" ||
  { fail "without -d: rules for corva"; grep -n 'host ' "$hba"; }
grep -qxF "host    corva       all         192.0.2.55/24        md5" "$hba" && pass "without -d: every row" ||
  fail "without -d: every row"
finish
