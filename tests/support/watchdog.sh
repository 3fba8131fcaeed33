# Helpers of the end-to-end tests: the table, the private hosts file, the
# watchdog as a separate process that the test starts, watches and stops by its
# id, and what the scenes (linux-scene.sh, windows-scene.sh) give every suite:
# $pg (the server's folder, see cluster_psql), $work, $hba, $server_log, $args
# (the program's options for the scene's server) and $pass_secs (how long a pass
# may take).
# shellcheck disable=SC2034,SC2154  # the scene and the suite set and read the globals named above

# The suites' client: client.example.test at A, and B where it moves to.
A=10.20.30.40
B=10.20.99.7

TABLE_SQL="create table dynamicdnshost (id serial primary key, dynhostname text, databasename text,
  previous_ip text, current_ip text, rec_changed timestamp, active boolean not null default true)"

# The end of the platform's line, without its line feed: CR on Windows.
CR=${LE%$'\n'}
# The last line of a pass that reloads: the end of its reload line.
RELOAD_END="^\\)$CR\$"

# A copy of the program the postgres user can reach, made once: the build tree
# may lie in a private folder.
copy_program_for_postgres() { [ -x "$work/pgdynip" ] || install -m 755 "$PGDYNIP_EXE" "$work/pgdynip"; }

# start_watchdog OUT ARGS...: the built program in the background, as the
# cluster's OS user on Linux (as root when $run_as is root: what an
# administrator may do by mistake); its id in $watchdog_pid. The words of the
# array WATCHDOG_ENV, when set, come before the program (env NAME=VALUE...; on
# Linux after the change of user; Wine hands the environment to the program).
start_watchdog() {
  local out=$1; shift
  # Emptied here, not only by the child's redirection: until the child runs,
  # a waiter would read the output of the run before.
  : >"$out"
  if [ "$PGDYNIP_TARGET" = windows ]; then
    # shellcheck disable=SC2086
    env ${WATCHDOG_ENV[@]+"${WATCHDOG_ENV[@]}"} $PGDYNIP_EMULATOR "$PGDYNIP_EXE" "$@" >"$out" 2>"$out.stderr" </dev/null &
  elif [ "${run_as:-}" = root ]; then
    "$PGDYNIP_EXE" "$@" >"$out" 2>"$out.stderr" </dev/null &
  else
    copy_program_for_postgres
    # setpriv itself, not the as_postgres function: a function in the background
    # runs in a subshell, and $! would name the subshell instead of the watchdog.
    # It starts in the test's folder, as a service starts in /: in a build tree
    # the postgres user may not enter, pg_ctl would begin its output with
    # "could not change directory to ...".
    setpriv --reuid=postgres --regid=postgres --init-groups env -C "$work" ${WATCHDOG_ENV[@]+"${WATCHDOG_ENV[@]}"} \
      "$work/pgdynip" "$@" >"$out" 2>"$out.stderr" </dev/null &
  fi
  watchdog_pid=$!
}

watchdog_alive() { [ -n "${watchdog_pid:-}" ] && kill -0 "$watchdog_pid" 2>/dev/null; }

stop_watchdog() {
  [ -n "${watchdog_pid:-}" ] || return 0
  kill "$watchdog_pid" 2>/dev/null
  wait "$watchdog_pid" 2>/dev/null
  return 0
}

# file_matches FILE PATTERN: a line of FILE matches the extended regex.
file_matches() { grep -Eq "$2" "$1" 2>/dev/null; }

# wait_for FILE PATTERN [SECONDS]: until a line of FILE matches the extended regex.
wait_for() {
  wait_until "${3:-60}" file_matches "$1" "$2" && return 0
  echo "timed out waiting for /$2/ in $1:"; cat "$1"
  return 1
}

# wait_exit: waits for the watchdog to end by itself (60 s at most); sets $rc.
wait_exit() {
  if wait_until 60 not watchdog_alive; then wait "$watchdog_pid"; rc=$?; else stop_watchdog; rc=timeout; fi
}

# run_word NAME WORD ARGS...: the program with WORD (check, once) run to its
# end; sets $rc.
run_word() {
  local name=$1; shift
  start_watchdog "$work/out" "$@"
  wait_exit
  [ "$rc" != timeout ] || fail "$name: the run did not end"
}
console_holds() { grep -qaF -- "$1" "$work/out"; }
# The header and hunk lines of the dry run's diff in the console.
diff_lines() { grep -c '^\(---\|+++\|@@\) ' "$work/out"; }
# The columns the watchdog writes, every row: a pass that writes shows here.
written_columns() { sql "select string_agg(coalesce(previous_ip, '-') || ' ' || coalesce(current_ip, '-') || ' ' ||
  coalesce(rec_changed::text, '-'), ',' order by id) from dynamicdnshost"; }
# The file's bytes, inode and time of change: a rewrite of the same bytes shows too.
file_state() { stat -c '%i %y' "$hba"; md5sum <"$hba"; }

# The row whose update marks the end of a pass's table work: the suite's $MARKER.
marker_done() { [ "$(sql "select rec_changed is not null from dynamicdnshost where dynhostname = '$MARKER'")" = t ]; }
table_work_over() { marker_done || not watchdog_alive; }

# run_pass UNTIL ARGS...: one pass of the watchdog with ARGS, then the program is
# stopped or has ended; sets $rc (running when it was stopped). UNTIL: exit (the
# program ends by itself), reload (its reload line; returns 1 when none came),
# quiet (the marker row is updated, then a moment for the file work, which
# writes nothing).
run_pass() {
  local until=$1 status=0; shift
  start_watchdog "$work/out" "$@"
  case $until in
    exit) wait_exit ;;
    reload) wait_for "$work/out" "$RELOAD_END" "$pass_secs" || status=1; sleep 0.2; stop_watchdog; rc=running ;;
    quiet)
      wait_until 30 table_work_over
      sleep 0.5
      if watchdog_alive; then stop_watchdog; rc=running; else wait "$watchdog_pid"; rc=$?; fi
      ;;
  esac
  return $status
}

# rewriting_pass NAME [ARGS...]: a pass that rewrites and reloads, with the
# scene's options unless ARGS are given.
rewriting_pass() {
  local name=$1; shift
  [ $# -gt 0 ] || set -- "${args[@]}"
  run_pass reload "$@" || fail "$name: no reload line"
}

# set_hosts_file LINES...: $work/hosts holds localhost and the lines. Rewritten in
# place, so the file mounted over /etc/hosts shows each new version.
set_hosts_file() { printf '%s\n' "127.0.0.1 localhost" "$@" >"$work/hosts"; }

# mount_hosts_file LINES...: the hosts file, over /etc/hosts until the end (the
# test runs in a mount namespace of its own).
mount_hosts_file() {
  set_hosts_file "$@"
  chmod 644 "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts && at_exit unmount_hosts_file
}
unmount_hosts_file() { umount /etc/hosts 2>/dev/null; }

sql() { cluster_psql "$pg" -c "$1"; }

# rule ADDRESS [DATABASE]: the line the watchdog writes for ADDRESS's /24 (for
# the database postgres unless given), without its line feed.
rule() { printf 'host    %s       all         %s/24        md5%s' "${2:-postgres}" "$1" "$CR"; }

# hold_row HOSTTEXT: a session of its own (application name "locker") holds the
# row of HOSTTEXT until stop_locker ends it; true once the row is held (20 s at
# most). The suite adds stop_locker to its exit steps.
locker_pid=
hold_row() {
  PGAPPNAME=locker cluster_psql "$pg" -c "begin" \
    -c "select id from dynamicdnshost where dynhostname = '$1' for update" -c "select pg_sleep(600)" \
    >/dev/null 2>&1 &
  locker_pid=$!
  wait_until 20 locker_holds_row
}
locker_holds_row() {
  [ "$(sql "select count(*) from pg_stat_activity where application_name = 'locker' and query like 'select pg_sleep%'")" = 1 ]
}
stop_locker() {
  [ -n "$locker_pid" ] || return 0
  sql "select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'locker'" >/dev/null
  wait "$locker_pid" 2>/dev/null
  locker_pid=
}

sighups() { grep -c "received SIGHUP, reloading configuration files" "$server_log"; }
file_has() { grep -qaxF "$1" "$hba"; }
rules_in_error() { sql "select count(*) from pg_hba_file_rules where error is not null"; }
table_state() { sql "select string_agg(coalesce(current_ip, '-'), ',' order by id) from dynamicdnshost"; }
