# The time limits of the pass's connection, end to end on Linux. A row that
# another transaction holds fails alone after the lock_timeout: its line shows
# the server's message, the other rows are updated and have their rules, and the
# pass ends with its reload. A server that answers nothing (its postmaster
# stopped with SIGSTOP) ends the run at the connect with "Connection failed"
# after the connect_timeout, well within the 60 s the test waits.
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-fault-scene.sh"

at_exit stop_locker

default_scene
sql "delete from dynamicdnshost"
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', ''),
     ('10.20.50.1', 'postgres'), ('10.20.50.2', 'postgres'), ('$MARKER', 'postgres')"
check "locked row: the row is held" hold_row 10.20.50.1
rewriting_pass "locked row"
stop_locker
check "locked row: the row's line" grep -q "^Can't resolve host IP SQL Error: ERROR:  canceling statement due to lock timeout" \
  "$work/out" || cat "$work/out"
expect_eq "locked row: one line for it" 1 "$(grep -c "^Can't resolve host IP " "$work/out")"
expect_eq "locked row: the other rows updated" "$A,-,10.20.50.2,$MARKER" "$(table_state)"
for address in "$A" 10.20.50.2 "$MARKER"; do
  check "locked row: the rule of $address" file_has "$(rule "$address")"
done
expect_eq "locked row: the server accepts the file" 0 "$(rules_in_error)"

# The postmaster stopped: it still takes connections into its listen queue, but
# answers none of them.
postmaster=$(head -n 1 "$pg/data/postmaster.pid")
resume_server() { kill -CONT "$postmaster" 2>/dev/null; }
at_exit resume_server
cp "$hba" "$work/hba.before"
kill -STOP "$postmaster"
start_watchdog "$work/out" "${args[@]}"
wait_exit
resume_server
expect_eq "stopped server: the run ends with exit code 1" 1 "$rc"
check "stopped server: the connect failed" grep -q "^Connection failed SQL Error: " "$work/out" || cat "$work/out"
check "stopped server: the run's last line" grep -qx "Connection failed !" "$work/out"
expect_same "stopped server: pg_hba.conf untouched" "$work/hba.before" "$hba"
finish
