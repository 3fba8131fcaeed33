# --listen against the platform's server (Linux: a cluster of the test's own;
# Windows: the Windows server under Wine), with the README's trigger and the
# README's login for the watchdog: a short-lived psql insert is served at once;
# a flood of NOTIFY from a login that may only connect costs one read of the
# rule columns per --listen-interval and no look-up, update, rewrite or reload;
# a change during a burst is served by the pass at the interval's end.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
if [ "$PGDYNIP_TARGET" = windows ]; then
  . "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
else
  . "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
fi
export LC_ALL=C

INTERVAL=10 # the default of --listen-interval
sql "$TABLE_SQL" || exit 1
sql "create function dynamicdnshost_notify() returns trigger language plpgsql as \$\$
begin
  perform pg_notify('pgdynip', '');
  return null;
end \$\$;
create trigger dynamicdnshost_notify
  after insert or delete or truncate or update of dynhostname, databasename, active
  on dynamicdnshost for each statement execute function dynamicdnshost_notify()" || exit 1
# Every statement is logged: the reads of the rule columns show there.
sql "alter database postgres set log_statement = 'all'" || exit 1
WD_PASSWORD="wd-$RANDOM" FLOOD_PASSWORD="fl-$RANDOM"
sql "create role watchdog login password '$WD_PASSWORD'; grant connect on database postgres to watchdog;
     grant usage on schema public to watchdog; grant select on dynamicdnshost to watchdog;
     grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to watchdog;
     create role flooder login password '$FLOOD_PASSWORD'; grant connect on database postgres to flooder" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('192.0.2.9', 'postgres')" || exit 1
args=(-d postgres -u watchdog -p "$WD_PASSWORD" -h 127.0.0.1 -t "$(cat "$pg/port")" --listen=pgdynip)

flooder=(-X -q -A -t -h "$(cat "$pg/host")" -p "$(cat "$pg/port")" -U flooder -d postgres -v ON_ERROR_STOP=1)
# flood SECONDS: NOTIFY pgdynip every 50 ms for about that long, from one session
# of the login that may only connect, in the background; its id in $flood_pid.
flood_pid=
flood() {
  local i
  for ((i = 0; i < $1 * 20; i++)); do echo "notify pgdynip; select pg_sleep(0.05);"; done >"$work/flood.sql"
  PGPASSWORD=$FLOOD_PASSWORD timeout $(($1 + 30)) psql "${flooder[@]}" -f "$work/flood.sql" >"$work/flood.out" 2>&1 &
  flood_pid=$!
}
stop_flood() {
  [ -n "$flood_pid" ] || return 0
  kill "$flood_pid" 2>/dev/null
  wait "$flood_pid" 2>/dev/null
  flood_pid=
}
at_exit stop_flood

log_size() { stat -c %s "$server_log"; }
# The reads of the rule columns the server logged after byte OFFSET of its log.
RULE_READ='statement: select id,dynhostname,databasename,active from "public"."dynamicdnshost"'
rule_reads_since() { tail -c +"$(($1 + 1))" "$server_log" | grep -c "$RULE_READ"; }
rule_read_since() { [ "$(rule_reads_since "$1")" -ge 1 ]; }
reload_lines() { grep -c '^\* Reloading conf' "$work/out"; }
console_lines() { wc -l <"$work/out"; }
served() {
  [ "$(sql "select count(*) from pg_hba_file_rules where address = '$1' and netmask = '255.255.255.0'
    and error is null")" = 1 ]
}

flooder_reads() { PGPASSWORD=$FLOOD_PASSWORD psql "${flooder[@]}" -c "select * from dynamicdnshost" >/dev/null 2>&1; }
check "the flooder may not read the table" not flooder_reads

# A bad interval ends the start after the banner, before anything is read.
offset=$(log_size)
run_word "a bad interval" "${args[@]}" --listen-interval=0
expect_eq "a bad interval: exit code (a wrong set-up)" 2 "$rc"
expect_eq "a bad interval: its line last" "--listen-interval needs a whole number of seconds from 1 to 3600: 0" \
  "$(tail -n 1 "$work/out" | tr -d '\r')"
check "a bad interval: no pass" not console_holds "Monitoring..."
expect_eq "a bad interval: nothing read" 0 "$(tail -c +"$((offset + 1))" "$server_log" | grep -c 'statement:')"

start_watchdog "$work/out" "${args[@]}"
wait_for "$work/out" "$RELOAD_END" "$pass_secs" >/dev/null || fail "the first pass"
check "listening" console_holds "Listening on pgdynip"

# A short-lived psql's insert: its rule within a few seconds.
insert_row() { sql "insert into dynamicdnshost (dynhostname, databasename) values ('$1', 'postgres')"; }
insert_row 198.51.100.50
check "an insert is served at once" wait_until $((INTERVAL - 2)) served 198.51.100.50 || cat "$work/out"
# Every row is now counted once more than the first pass counted it: a whole
# pass from here on rewrites and reloads.
two_reloads() { [ "$(reload_lines)" -ge 2 ]; }
check "an insert: its pass reloads" wait_until $((INTERVAL - 2)) two_reloads || cat "$work/out"
sleep 1

# A flood of notifications from a login that may only connect.
reloads=$(sighups) rows=$(written_columns) lines=$(console_lines) offset=$(log_size)
flood 12
wait "$flood_pid"
expect_eq "a flood: the flooder's session" 0 "$?" || cat "$work/flood.out"
flood_pid=
# The pass at the end of the flood's last interval.
sleep $((INTERVAL + 1))
expect_eq "a flood: no reload" "$reloads" "$(sighups)"
expect_eq "a flood: no row updated" "$rows" "$(written_columns)"
expect_eq "a flood: no line on the console" "$lines" "$(console_lines)" || tail -n 5 "$work/out"
reads=$(rule_reads_since "$offset")
once_per_interval() { [ "$reads" -ge 1 ] && [ "$reads" -le 3 ]; }
check "a flood: the rule columns read at most once per interval ($reads)" once_per_interval

# A change during a burst: once the burst's first pass has read the rule
# columns, an insert waits for the pass at the interval's end, and gets it.
reloads=$(sighups) offset=$(log_size)
flood 20
check "a burst: its first pass" wait_until $((INTERVAL + 5)) rule_read_since "$offset"
insert_row 198.51.100.60
sleep 2
check "a burst: the change waits for the interval's end" not served 198.51.100.60
check "a burst: the change is served at the interval's end" wait_until $((INTERVAL + 5)) served 198.51.100.60 ||
  cat "$work/out"
stop_flood
sleep $((INTERVAL + 1))
expect_eq "a burst: one reload, for the change" $((reloads + 1)) "$(sighups)"
check "the watchdog still runs" watchdog_alive
stop_watchdog
finish
