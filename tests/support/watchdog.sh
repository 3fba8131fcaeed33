# Helpers of the end-to-end tests: the table, and the watchdog as a separate
# process that the test starts, watches and stops by its id.

TABLE_SQL="create table dynamicdnshost (id serial primary key, dynhostname text, databasename text,
  previous_ip text, current_ip text, rec_changed timestamp, active boolean not null default true)"

# Rows that try to break the rule line, the file or the SQL: the literal-address
# rows carry hostile database names, the others hostile host texts; the last
# row, MARKER's, is a good one.
hostile_rows_sql() {
  echo "insert into dynamicdnshost (dynhostname, databasename) values
    ('192.0.2.1', 'it''s'), ('192.0.2.2', 'back\\slash'), ('192.0.2.3', 'a#b'), ('192.0.2.4', 'a b'),
    ('192.0.2.5', E'line\\nbreak'), ('192.0.2.6', E'ctl\\001\\033x'), ('192.0.2.7', 'a\"b'),
    ('192.0.2.8', 'all'), ('192.0.2.9', repeat('d', 300)), ('192.0.2.10', E'\\ttabbed\\t'),
    ('x''); drop table canary; --', 'postgres'), (E'bad\\\\name', ''), ('#host', ''), ('a b.example.test', ''),
    (E'line\\nbreak.test', ''), (E'ctl\\001.test', ''), ('all', ''), (repeat('h', 300), ''),
    ('192.0.2.0/24', ''), ('192.0.2.11:5432', ''), ('$1', 'postgres')"
}

# start_watchdog OUT ARGS...: the built program in the background, as the
# cluster's OS user on Linux; its id in $watchdog_pid. Needs $work, a folder
# the postgres user can read.
start_watchdog() {
  local out=$1; shift
  # Emptied here, not only by the child's redirection: until the child runs,
  # a waiter would read the output of the run before.
  : >"$out"
  if [ "$PGDYNIP_TARGET" = windows ]; then
    # shellcheck disable=SC2086
    $PGDYNIP_EMULATOR "$PGDYNIP_EXE" "$@" >"$out" 2>"$out.stderr" </dev/null &
  else
    # A copy the postgres user can reach: the build tree may lie in a private folder.
    [ -x "$work/pgdynip" ] || install -m 755 "$PGDYNIP_EXE" "$work/pgdynip"
    # setpriv itself, not the as_postgres function: a function in the background
    # runs in a subshell, and $! would name the subshell instead of the watchdog.
    setpriv --reuid=postgres --regid=postgres --init-groups "$work/pgdynip" "$@" >"$out" 2>"$out.stderr" </dev/null &
  fi
  watchdog_pid=$!
}

# The scripts' EXIT traps begin with [ "$BASHPID" = "$$" ] || exit 0: a
# background child that is killed before it has started its program still runs
# the shell's EXIT trap, and must not clean up the test's folder.

# wait_for FILE PATTERN [SECONDS]: until a line of FILE matches the extended regex.
wait_for() {
  local i
  for ((i = 0; i < ${3:-60} * 10; i++)); do
    grep -Eq "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for /$2/ in $1:"; cat "$1"
  return 1
}

# wait_exit: waits for the watchdog to end by itself (60 s at most); sets $rc.
wait_exit() {
  local i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$watchdog_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$watchdog_pid" 2>/dev/null && { stop_watchdog; rc=timeout; return; }
  wait "$watchdog_pid"; rc=$?
}

stop_watchdog() {
  kill "$watchdog_pid" 2>/dev/null
  wait "$watchdog_pid" 2>/dev/null
  return 0
}

# start_watchdog_as_root OUT ARGS...: as start_watchdog, but as root (what an
# administrator may do by mistake).
start_watchdog_as_root() {
  local out=$1; shift
  : >"$out"
  "$PGDYNIP_EXE" "$@" >"$out" 2>"$out.stderr" </dev/null &
  watchdog_pid=$!
}
