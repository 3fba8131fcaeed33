# Shared helpers of the bash tests. Tests source this file; ctest gives them
# PGDYNIP_EXE, PGDYNIP_EMULATOR (empty on Linux) and PGDYNIP_TARGET.
# shellcheck disable=SC2034  # $rc and $work are read by the tests
set -u

if [ "${PGDYNIP_TARGET:-linux}" = windows ]; then LE=$'\r\n'; else LE=$'\n'; fi
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# check NAME CMD...: passes NAME when CMD succeeds, fails it otherwise; returns
# CMD's status, so a caller can show more on failure (check ... || cat FILE).
check() {
  local name=$1; shift
  if "$@"; then pass "$name"; else fail "$name"; return 1; fi
}

# not CMD...: succeeds when CMD fails (a "!" that check and wait_until can run).
not() { ! "$@"; }

# wait_until SECS CMD...: runs CMD every $WAIT_STEP seconds (0.1 unless set)
# until it succeeds; returns 1 when SECS have passed without.
wait_until() {
  local secs=$1; shift
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + secs * 1000000))
  until "$@"; do
    ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
    sleep "${WAIT_STEP:-0.1}"
  done
}

# at_exit FUNCTION: FUNCTION runs when the test's shell ends, the one added last
# first. Only the test's own shell runs them: a background child that is killed
# before it has started its program still runs the shell's EXIT trap, and must
# not clean up the test's folder.
exit_steps=()
at_exit() { exit_steps+=("$1"); }
run_exit_steps() {
  [ "$BASHPID" = "$$" ] || exit 0
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do "${exit_steps[i]}"; done
}
trap run_exit_steps EXIT

# new_work_dir: a folder of the test's own in $work (absolute, readable by the
# postgres user), removed at the end.
new_work_dir() {
  work=$(realpath "$(mktemp -d /tmp/pgdynip-test.XXXXXX)") || exit 1
  chmod 755 "$work"
  at_exit remove_work_dir
}
remove_work_dir() { rm -rf "$work"; }

# lines A B ...: prints each argument followed by the platform's line end.
lines() { local l; for l in "$@"; do printf '%s%s' "$l" "$LE"; done; }

# run_pgdynip OUTFILE ARGS...: runs the built program, stdout to OUTFILE; sets $rc.
run_pgdynip() {
  local out=$1; shift
  # shellcheck disable=SC2086
  $PGDYNIP_EMULATOR "$PGDYNIP_EXE" "$@" >"$out" 2>"$out.stderr" </dev/null
  rc=$?
}

# expect_same NAME EXPECTED_FILE FILE: the two files hold the same bytes.
expect_same() {
  if cmp -s "$2" "$3"; then pass "$1"; else
    fail "$1"; echo "--- expected"; od -c "$2" | head -40; echo "--- got"; od -c "$3" | head -40
    if [ -s "$3.stderr" ]; then echo "--- its standard error"; head -40 "$3.stderr"; fi
  fi
}

expect_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi; }

finish() {
  if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
  echo "$failures check(s) failed"; exit 1
}

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# need_strace: strace on the path, installed from Debian's archive when missing
# (scripts/setup.sh installs it on a fresh machine).
need_strace() {
  command -v strace >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends strace >/dev/null
  command -v strace >/dev/null
}

as_postgres() { setpriv --reuid=postgres --regid=postgres --init-groups "$@"; }

# cluster_start DIR [postgres options...]: a throwaway cluster owned by the
# postgres user in DIR/data, password authentication, listening on 127.0.0.1 at a
# free port (DIR/port) with its socket in DIR (DIR/host names it); superuser
# postgres, password in DIR/password.
cluster_start() {
  local dir=$1; shift
  mkdir -p "$dir" && chown postgres:postgres "$dir"
  echo "secret-$RANDOM" >"$dir/password"
  chown postgres "$dir/password"
  as_postgres "$PG_BIN/initdb" -D "$dir/data" -U postgres --pwfile="$dir/password" -A md5 --no-locale \
    -E UTF8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; return 1; }
  free_port >"$dir/port"
  echo "$dir" >"$dir/host"
  cluster_run "$dir" "$@"
}

# cluster_run DIR [postgres options...]: starts the stopped cluster of DIR again,
# as cluster_start left it.
cluster_run() {
  local dir=$1; shift
  as_postgres "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-p $(cat "$dir/port") -k $dir -c listen_addresses=127.0.0.1 $*" start >"$dir/pg_ctl.log" 2>&1 \
    </dev/null || { cat "$dir/pg_ctl.log" "$dir/server.log"; return 1; }
}

cluster_stop() {
  as_postgres "$PG_BIN/pg_ctl" -D "$1/data" -m fast -w stop >/dev/null 2>&1 </dev/null
}

# cluster_psql DIR PSQL_ARGS...: psql as postgres to the cluster of DIR (a
# cluster_start or windows-server folder: DIR/host, DIR/port, DIR/password).
cluster_psql() {
  local dir=$1; shift
  PGPASSWORD=$(cat "$dir/password") psql -X -q -A -t -h "$(cat "$dir/host")" -p "$(cat "$dir/port")" \
    -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"
}

# The server's programs where the postgres user reaches them. A package fetched
# into the checkout (PG_BIN=.../.deps/linux-pgMAJOR/bin) is out of its reach when
# the checkout sits in a folder only root may enter (a clone in a mktemp -d
# folder): the package is then bound, in the test's own mount namespace (gone
# with the test), onto a folder of /tmp the postgres user may enter, one folder
# per package that every test binds its own view onto.
reach_server_programs() {
  as_postgres test -x "$PG_BIN/initdb" && return
  local view
  view=/tmp/pgdynip-servers/$(basename "$(dirname "$PG_BIN")")
  mkdir -p "$view" && chmod 755 /tmp/pgdynip-servers "$view" || exit 1
  mount --bind "$(dirname "$PG_BIN")" "$view" || exit 1
  PG_BIN=$view/bin
}
reach_server_programs
