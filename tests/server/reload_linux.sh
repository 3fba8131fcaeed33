# A real reload on Linux: the cluster's pg_hba.conf first rejects alice over TCP;
# the file then admits her, RELOADPOSTGRECONF runs the cluster's own pg_ctl as the
# cluster's OS user, and her next connection is admitted. Run as root, pg_ctl's
# refusal must come back in the result.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
new_work_dir
# A copy the postgres user can reach: the build tree may lie in a private folder.
probe=$work/reload_probe
install -m 755 "$1" "$probe"
stop_cluster() { cluster_stop "$work/c"; }
at_exit stop_cluster

cluster_start "$work/c" || exit 1
hba=$work/c/data/pg_hba.conf
cluster_psql "$work/c" -c "CREATE ROLE alice LOGIN PASSWORD 'alice-pw'" || exit 1

alice_connects() {
  PGPASSWORD=alice-pw psql -X -q -A -t -h 127.0.0.1 -p "$(cat "$work/c/port")" -U alice -d postgres \
    -c 'SELECT 1' >"$work/alice.log" 2>&1 </dev/null
}

# The starting state: alice rejected, loaded the server's own way.
cp "$hba" "$work/hba.admit"
{ echo "host all alice 127.0.0.1/32 reject"; cat "$work/hba.admit"; } >"$hba"
cluster_psql "$work/c" -c "SELECT pg_reload_conf()" >/dev/null || exit 1
wait_until 5 not alice_connects
if alice_connects; then fail "alice rejected before the change"; cat "$work/alice.log"
elif grep -q 'pg_hba.conf rejects connection' "$work/alice.log"; then pass "alice rejected before the change"
else fail "alice rejected for the wrong reason"; cat "$work/alice.log"; fi

cat "$work/hba.admit" >"$hba"
as_postgres "$probe" "$PG_BIN/" "$work/c/data/" >"$work/result" 2>"$work/probe.err"
expect_eq "reload as postgres: exit code" 0 $?
expect_eq "reload as postgres: result" "$(lines "server signaled"; echo x)" "$(cat "$work/result"; echo x)"
check "alice admitted after the reload" wait_until 5 alice_connects || cat "$work/alice.log"

"$probe" "$PG_BIN/" "$work/c/data/" >"$work/root-result" 2>"$work/probe.err"
expect_eq "reload as root: exit code" 0 $?
expect_eq "reload as root: result" \
  "$(lines 'pg_ctl: cannot be run as root' \
    'Please log in (using, e.g., "su") as the (unprivileged) user that will' \
    'own the server process.' 'exit code 1'; echo x)" "$(cat "$work/root-result"; echo x)"
finish
