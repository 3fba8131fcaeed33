# Discovery with two servers on one machine, in a process table of our own:
# cluster a, then cluster b started later from a copy of the server's executable
# that is then replaced (as a package upgrade does), its hba_file set in a file
# that postgresql.conf pulls in through include and include_dir. The connection's
# port chooses between them; the server's own "show hba_file" is the expected file.
# Then programs named postgres that are no server of ours, each in a folder whose
# postmaster.pid names a's port, started after both: one of another user, one of
# ours in another user's folder.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
new_work_dir
stop_clusters() { cluster_stop "$work/b"; cluster_stop "$work/a"; }
at_exit stop_clusters

# finds [--as USER] TARGET_HOST TARGET_PORT PROGRAM_DIR DATA_DIR HBA_FILE: the
# probe's discovery, run as USER (the servers' user unless given), gives these.
finds() {
  local user=postgres
  if [ "$1" = --as ]; then user=$2; shift 2; fi
  TARGET_HOST=$1 TARGET_PORT=$2 EXPECT_PROGRAM_DIR=$3 EXPECT_DATA_DIR=$4 EXPECT_HBA_FILE=$5 \
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups "$probe" >"$work/probe.log" 2>&1
}
discovery() { local name=$1; shift; check "$name" finds "$@" || cat "$work/probe.log"; }

cluster_start "$work/a" || exit 1
port_a=$(cat "$work/a/port")

# The server finds its modules beside its bin directory.
mkdir -p "$work/b/bin" "$work/b/etc" && cp "$PG_BIN/postgres" "$work/b/bin/" && ln -s "$(realpath "$PG_BIN/../lib")" "$work/b/lib"
chown -R postgres "$work/b"
as_postgres "$PG_BIN/initdb" -D "$work/b/data" -U postgres -A trust --no-locale >/dev/null 2>&1 || { fail "initdb b"; exit 1; }
data=$work/b/data
mkdir -p "$data/extra/more.d"
mv "$data/pg_hba.conf" "$work/b/etc/"
echo "include 'extra/site.conf'" >>"$data/postgresql.conf"
echo "include_dir = 'more.d'   # beside this file" >"$data/extra/site.conf"
echo "hba_file = '/nowhere/pg_hba.conf'" >"$data/extra/more.d/40-first.conf"
echo "hba_file = '$work/b/etc/pg_hba.conf'" >"$data/extra/more.d/50-hba.conf"
chown -R postgres "$work/b"
port_b=$(free_port)
as_postgres "$PG_BIN/pg_ctl" -D "$data" -p "$work/b/bin/postgres" -l "$work/b/server.log" -w \
  -o "-p $port_b -k $work/b -c listen_addresses=" start >"$work/b/pg_ctl.log" 2>&1 </dev/null ||
  { fail "start cluster b"; cat "$work/b/server.log" "$work/b/pg_ctl.log"; }
# The upgrade: a new file under the old name; the running server's is gone.
cp "$PG_BIN/postgres" "$work/b/bin/postgres.new" && mv "$work/b/bin/postgres.new" "$work/b/bin/postgres"
exe=$(readlink "/proc/$(head -n 1 "$data/postmaster.pid")/exe")
expect_eq "cluster b runs a replaced executable" "$work/b/bin/postgres (deleted)" "$exe"
hba_b=$(as_postgres psql -X -A -t -h "$work/b" -p "$port_b" -U postgres -d postgres -c 'show hba_file')
expect_eq "cluster b's server reads the included hba_file" "$work/b/etc/pg_hba.conf" "$hba_b"

a=("$PG_BIN/" "$work/a/data/" "$work/a/data/pg_hba.conf")
b=("$work/b/bin/" "$data/" "$hba_b")
discovery "the port names the server started first" 127.0.0.1 "$port_a" "${a[@]}"
discovery "localhost and -t" localhost "$port_a" "${a[@]}"
discovery "this machine's name and -t" "$(hostname)" "$port_a" "${a[@]}"
discovery "the port names the server started last" "" "$port_b" "${b[@]}"
discovery "no server on the port: the last started" 127.0.0.1 "$(free_port)" "${b[@]}"
discovery "another machine: the last started" 192.0.2.1 "$port_a" "${b[@]}"

# plant USER NAME: a copy of sleep named postgres, run by USER in NAME/data (owned
# by nobody), whose postmaster.pid names a's port.
fakes=()
stop_fakes() { local pid; for pid in "${fakes[@]}"; do kill "$pid" 2>/dev/null; done; }
at_exit stop_fakes
plant() {
  mkdir -p "$work/$2/bin" "$work/$2/data"
  cp "$(command -v sleep)" "$work/$2/bin/postgres"
  cp "$work/a/data/postmaster.pid" "$work/$2/data/"
  chown -R nobody "$work/$2/data" && chmod 644 "$work/$2/data/postmaster.pid"
  # shellcheck disable=SC2016  # the inner shell expands its own arguments
  setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups \
    bash -c 'cd "$0" && exec "$1" 600' "$work/$2/data" "$work/$2/bin/postgres" </dev/null &
  fakes+=($!)
  wait_until 5 runs "$!" "$work/$2/bin/postgres" || fail "start $2"
}
runs() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ]; }
plant nobody other
plant postgres ours
discovery "neither planted program: the port's server" 127.0.0.1 "$port_a" "${a[@]}"
discovery "neither planted program: the last server" 192.0.2.1 "$port_a" "${b[@]}"
# As root every program above belongs to another user: none is taken.
discovery "as root: no server of root's" --as root 127.0.0.1 "$port_a" "" "" ""
finish
