# Helpers of the end-to-end tests: the table, the private hosts file, the
# watchdog as a separate process that the test starts, watches and stops by its
# id, and what the fault suites of both targets share.

TABLE_SQL="create table dynamicdnshost (id serial primary key, dynhostname text, databasename text,
  previous_ip text, current_ip text, rec_changed timestamp, active boolean not null default true)"

# start_watchdog OUT ARGS...: the built program in the background, as the
# cluster's OS user on Linux; its id in $watchdog_pid. Needs $work, a folder
# the postgres user can read. On Linux the words of the array WATCHDOG_ENV, when
# set, come before the program (env NAME=VALUE..., after the change of user).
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
    setpriv --reuid=postgres --regid=postgres --init-groups ${WATCHDOG_ENV[@]+"${WATCHDOG_ENV[@]}"} \
      "$work/pgdynip" "$@" >"$out" 2>"$out.stderr" </dev/null &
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

# set_hosts_file LINES...: $work/hosts holds localhost and the lines. Rewritten in
# place, so the file mounted over /etc/hosts shows each new version.
set_hosts_file() { printf '%s\n' "127.0.0.1 localhost" "$@" >"$work/hosts"; }

# mount_hosts_file LINES...: the hosts file, over /etc/hosts (the test runs in a
# mount namespace of its own).
mount_hosts_file() {
  set_hosts_file "$@"
  chmod 644 "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
}

# The helpers below read the test's sql and rule functions, $hba and $server_log.
sighups() { grep -c "received SIGHUP, reloading configuration files" "$server_log"; }
file_has() { grep -qaxF "$1" "$hba"; }
rules_in_error() { sql "select count(*) from pg_hba_file_rules where error is not null"; }
table_state() { sql "select string_agg(coalesce(current_ip, '-'), ',' order by id) from dynamicdnshost"; }

# Rows that try to break the rule line, the file or the SQL: the literal-address
# rows carry hostile database names, the others hostile host texts; the last
# row, $MARKER's, is a good one. The canary table and log_statement=all for the
# watchdog's role show that no other SQL ran.
setup_hostile_rows() {
  sql "delete from dynamicdnshost" && sql "insert into dynamicdnshost (dynhostname, databasename) values
    ('192.0.2.1', 'it''s'), ('192.0.2.2', 'back\\slash'), ('192.0.2.3', 'a#b'), ('192.0.2.4', 'a b'),
    ('192.0.2.5', E'line\\nbreak'), ('192.0.2.6', E'ctl\\001\\033x'), ('192.0.2.7', 'a\"b'),
    ('192.0.2.8', 'all'), ('192.0.2.9', repeat('d', 300)), ('192.0.2.10', E'\\ttabbed\\t'),
    ('x''); drop table canary; --', 'postgres'), (E'bad\\\\name', ''), ('#host', ''), ('a b.example.test', ''),
    (E'line\\nbreak.test', ''), (E'ctl\\001.test', ''), ('all', ''), (repeat('h', 300), ''),
    ('192.0.2.0/24', ''), ('192.0.2.11:5432', ''), ('$MARKER', 'postgres')"
}
check_hostile_rows() {
  expect_eq "$1: canary table still there" 0 "$(sql "select count(*) from canary")"
  expect_eq "$1: rules for the usable rows only" 5 "$(grep -ac '192\.0\.2\.' "$hba")"
  for want in "$(rule 192.0.2.1 "it's")" "$(rule 192.0.2.2 'back\slash')" "$(rule 192.0.2.8 all)" \
    "$(rule 192.0.2.10 tabbed)"; do
    file_has "$want" || fail "$1: no rule [$want]"
  done
  grep -q "192.0.2.9/24" "$hba" && pass "$1: the 300-character name, cut" || fail "$1: the 300-character name, cut"
  # Every statement the watchdog's role ran is the program's own select or update.
  local foreign
  foreign=$(tr -d '\r' <"$server_log" | grep -aE 'LOG:  (statement|execute [^:]*):' |
    grep -avE "(statement: select pg_is_in_recovery\(\)|statement: select \* from dynamicdnshost where active='t'|execute <unnamed>: update dynamicdnshost set previous_ip=\\\$1,current_ip=\\\$2,rec_changed=\\\$3::timestamp where id=\\\$4)\$" | head -3)
  expect_eq "$1: no SQL but the program's own" "" "$foreign"
  expect_eq "$1: every hostile host reported" 10 "$(tr -d '\r' <"$work/out" | grep -c "^Can't resolve host IP ")"
}
