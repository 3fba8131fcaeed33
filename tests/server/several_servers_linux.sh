# Discovery with two servers on one machine, in a process table of our own:
# cluster a, then cluster b started later from a copy of the server's executable
# that is then replaced (as a package upgrade does), its hba_file set in a file
# that postgresql.conf pulls in through include and include_dir. The connection's
# port chooses between them; the server's own "show hba_file" is the expected file.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
work=$(realpath "$(mktemp -d)")
chmod 755 "$work"
trap 'cluster_stop "$work/b"; cluster_stop "$work/a"; rm -rf "$work"' EXIT

check() {
  local name=$1
  if TARGET_HOST=$2 TARGET_PORT=$3 EXPECT_PROGRAM_DIR=$4 EXPECT_DATA_DIR=$5 EXPECT_HBA_FILE=$6 \
    "$probe" >"$work/probe.log" 2>&1; then
    pass "$name"
  else
    fail "$name"; cat "$work/probe.log"
  fi
}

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
check "the port names the server started first" 127.0.0.1 "$port_a" "${a[@]}"
check "localhost and -t" localhost "$port_a" "${a[@]}"
check "this machine's name and -t" "$(hostname)" "$port_a" "${a[@]}"
check "the port names the server started last" "" "$port_b" "${b[@]}"
check "no server on the port: the last started" 127.0.0.1 "$(free_port)" "${b[@]}"
check "another machine: the last started" 192.0.2.1 "$port_a" "${b[@]}"
finish
