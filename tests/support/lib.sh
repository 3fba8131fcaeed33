# Shared helpers of the bash tests. Tests source this file; ctest gives them
# PGDYNIP_EXE, PGDYNIP_EMULATOR (empty on Linux) and PGDYNIP_TARGET.
set -u

if [ "${PGDYNIP_TARGET:-linux}" = windows ]; then LE=$'\r\n'; else LE=$'\n'; fi
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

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

as_postgres() { setpriv --reuid=postgres --regid=postgres --init-groups "$@"; }

# cluster_start DIR [postgres options...]: a throwaway cluster owned by the
# postgres user in DIR/data, password authentication, listening on 127.0.0.1 at a
# free port (DIR/port) with its socket in DIR; superuser postgres, password in DIR/password.
cluster_start() {
  local dir=$1; shift
  mkdir -p "$dir" && chown postgres:postgres "$dir"
  echo "secret-$RANDOM" >"$dir/password"
  chown postgres "$dir/password"
  as_postgres "$PG_BIN/initdb" -D "$dir/data" -U postgres --pwfile="$dir/password" -A md5 --no-locale \
    -E UTF8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; return 1; }
  free_port >"$dir/port"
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

# cluster_psql DIR SQL...: runs SQL as postgres over the cluster's socket.
cluster_psql() {
  local dir=$1; shift
  PGPASSWORD=$(cat "$dir/password") psql -X -q -A -t -h "$dir" -p "$(cat "$dir/port")" -U postgres \
    -d postgres -v ON_ERROR_STOP=1 "$@"
}
