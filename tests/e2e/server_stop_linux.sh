# The server stopped in the middle of a pass over 200 rows, end to end on Linux
# (each update waits a little, so the pass lasts long enough to stop the server
# within it): the rows after the stop are reported and stay as they were, the
# file is still written whole, the failed reload shows in its line, and the
# program goes on.
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-fault-scene.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/moving-rows.sh"

some_rows_updated() {
  [ "$(sql "select count(*) > 20 from dynamicdnshost d join snapshot s using (id) where d.current_ip = d.dynhostname")" = t ]
}

# A whole pass first, so the stopped one replaces a whole version.
until_reload >/dev/null
sql "create function slow_update() returns trigger language plpgsql as 'begin perform pg_sleep(0.01); return new; end';
     create trigger slow before update on dynamicdnshost for each row execute function slow_update()"
move_rows 1
start_watchdog "$work/out" "${args[@]}"
WAIT_STEP=0.05 wait_until 15 some_rows_updated
# The watchdog is held while the server goes down, so that its reload comes
# only after the server is gone, never while it is still shutting down.
kill -STOP "$watchdog_pid"
as_postgres "$PG_BIN/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1 </dev/null
kill -CONT "$watchdog_pid"
wait_for "$work/out" '^\)$' 60
check "server stopped: the program goes on" watchdog_alive
stop_watchdog
check "server stopped: restart" cluster_run "$pg"
check "server stopped: the failed updates reported" grep -q "^Can't resolve host IP SQL Error: " "$work/out" ||
  head -20 "$work/out"
check "server stopped: the failed reload shows" grep -q '^exit code 1$' "$work/out" || tail -n 8 "$work/out"
expect_eq "server stopped: the whole new file" 1 "$(version_of 1)"
read -r torn updated <<<"$(sql "$row_check")"
expect_eq "server stopped: rows untouched or updated" 0 "$torn"
check "server stopped: $updated rows updated before the stop" test "$updated" -gt 0 -a "$updated" -lt 200
expect_eq "server stopped: the server accepts the file" 0 "$(rules_in_error)"
finish
