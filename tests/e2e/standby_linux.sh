# A watchdog beside a hot standby, on Linux: a throwaway primary with the table,
# a streaming standby made from it by pg_basebackup -R (or, for a server without
# it, as a copy of the stopped primary) and started by pg_ctl,
# and the built program discovering and reading the standby (the postmaster
# started last, as discovery takes it).
# A name moves: the standby's file gets the new rule and the standby admits the
# client's network; a quiet pass leaves the file alone; the table is unchanged.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C

set_hosts_file "$A client.example.test"
primary=$pg
primary_sql() { cluster_psql "$primary" -c "$1"; }
primary_sql "$TABLE_SQL" || exit 1
primary_sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres'),
             ('192.0.2.9', 'postgres')"

# The standby, started after the primary: discovery takes it, and the suite's
# sql, hba and server_log are the standby's from here on.
standby=$work/standby
stop_standby() { cluster_stop "$standby"; }
mkdir -p "$standby" && chown postgres "$standby"
cp "$primary/password" "$standby/password"
echo "$standby" >"$standby/host"
# copy_primary: a server without pg_basebackup (the packaged majors) gets its
# standby as a copy of the stopped primary, told to stream from it.
copy_primary() {
  cluster_stop "$primary" && cp -a "$primary/data" "$standby/data" && rm -f "$standby/data/postmaster.pid" &&
    touch "$standby/data/standby.signal" &&
    printf "primary_conninfo = 'host=127.0.0.1 port=%s user=postgres password=%s'\n" \
      "$(cat "$primary/port")" "$(cat "$primary/password")" >>"$standby/data/postgresql.auto.conf" &&
    chown -R postgres:postgres "$standby/data" && cluster_run "$primary"
}
if [ -x "$PG_BIN/pg_basebackup" ]; then
  as_postgres env PGPASSWORD="$(cat "$primary/password")" "$PG_BIN/pg_basebackup" -h 127.0.0.1 \
    -p "$(cat "$primary/port")" -U postgres -D "$standby/data" -R -X stream >"$work/basebackup.log" 2>&1 ||
    { cat "$work/basebackup.log"; fail "pg_basebackup"; finish; }
else
  copy_primary || { fail "the standby as a copy of the primary"; finish; }
fi
free_port >"$standby/port"
at_exit stop_standby
cluster_run "$standby" || { fail "standby start"; finish; }
pg=$standby
hba=$standby/data/pg_hba.conf
server_log=$standby/server.log
expect_eq "the standby is in recovery" t "$(sql "select pg_is_in_recovery()")"
table() { primary_sql "select string_agg(coalesce(previous_ip, '-') || ' ' || coalesce(current_ip, '-') || ' ' ||
  coalesce(rec_changed::text, '-'), ',' order by id) from dynamicdnshost"; }
args=(-d postgres -p "$(cat "$standby/password")" -h 127.0.0.1 -t "$(cat "$standby/port")")
before=$(table)

# A pass of a fresh run: wait for its reload line (reload), or give it the time
# of a pass and check it wrote nothing (quiet).
standby_pass() {
  start_watchdog "$work/out" "${args[@]}"
  if [ "$1" = reload ]; then wait_for "$work/out" "$RELOAD_END" 60 >/dev/null || fail "$2: no reload line"; else sleep 3; fi
  stop_watchdog
}

standby_pass reload "first pass"
check "first pass: the rule for A" file_has "$(rule "$A")" || cat "$work/out"
expect_eq "first pass: nothing but the reload" "" "$(tail -n +10 "$work/out" | grep -v '^\* Reloading conf\|^)$')"
expect_eq "first pass: one reload of the standby" 1 "$(sighups)"

cp "$hba" "$work/hba.before"
standby_pass quiet "quiet pass"
expect_same "quiet pass: the file untouched" "$work/hba.before" "$hba"
expect_eq "quiet pass: no reload" 1 "$(sighups)"
expect_eq "quiet pass: no line" "" "$(tail -n +10 "$work/out")"

set_hosts_file "$B client.example.test"
standby_pass reload "the name moves"
check "the name moves: the rule for B" file_has "$(rule "$B")"
check "the name moves: A's rule gone" not grep -qF "$A/24" "$hba"
expect_eq "the name moves: the standby serves the new rule" 1 \
  "$(sql "select count(*) from pg_hba_file_rules where address = '$B' and netmask = '255.255.255.0' and error is null")"
expect_eq "the name moves: the standby reloaded" 2 "$(sighups)"
expect_eq "no rule in error" 0 "$(rules_in_error)"
expect_eq "the table is unchanged" "$before" "$(table)"
finish
