# Discovery against real running servers, in a process table of our own: none,
# one started in a temporary folder, then one started later whose configuration
# file lives elsewhere and names another hba_file (the Debian layout).
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
new_work_dir
stop_clusters() { cluster_stop "$work/b"; cluster_stop "$work/a"; }
at_exit stop_clusters

# finds NAME PROGRAM_DIR DATA_DIR HBA_FILE: the probe's discovery, run as the
# servers' user, gives these.
finds() {
  EXPECT_PROGRAM_DIR=$2 EXPECT_DATA_DIR=$3 EXPECT_HBA_FILE=$4 as_postgres "$probe" >"$work/probe.log" 2>&1
}
discovery() { check "$1" finds "$@" || cat "$work/probe.log"; }

discovery "no server running" "" "" ""

cluster_start "$work/a" || exit 1
discovery "one server" "$PG_BIN/" "$work/a/data/" "$work/a/data/pg_hba.conf"

# Another user's processes (PID 1 here: this table's first process, root's)
# are passed over by the owner of their /proc folder: nothing inside it is read.
# The processes of the servers' own user are looked at; only the servers' own
# status is opened.
EXPECT_PROGRAM_DIR=$PG_BIN/ EXPECT_DATA_DIR=$work/a/data/ EXPECT_HBA_FILE=$work/a/data/pg_hba.conf \
  strace -f -qq -s 4096 -e trace=open,openat,readlink,readlinkat,stat,newfstatat,statx -o "$work/trace" \
  setpriv --reuid=postgres --regid=postgres --init-groups "$probe" >"$work/probe.log" 2>&1
check "discovery under the trace" test $? -eq 0 || cat "$work/probe.log"
check "nothing read inside root's /proc/1" not grep -q '"/proc/1/' "$work/trace" || grep '"/proc/1/' "$work/trace"
# (the probe's look at its own status aside). Each status opened is that of a
# process whose executable the probe read as the server's: a worker that comes
# and goes during the trace counts as the server's own.
status_pids=$(awk 'match($0, /"\/proc\/[0-9]+\/status"/) && substr($0, RSTART + 7, RLENGTH - 15) != $1 {
  print substr($0, RSTART + 7, RLENGTH - 15) }' "$work/trace" | sort -u)
server_pids=$(awk -v exe="\"$PG_BIN/postgres\"" 'match($0, /"\/proc\/[0-9]+\/exe", /) && index($0, exe) {
  print substr($0, RSTART + 7, RLENGTH - 14) }' "$work/trace" | sort -u)
others=$(comm -23 <(echo "$status_pids") <(echo "$server_pids") | grep -c .)
check "status opened only for the servers' processes ($(echo "$status_pids" | grep -c .) opened, $others of others)" \
  test "$others" -eq 0 || grep "/status\|/exe" "$work/trace"

# Cluster b: its postgresql.conf and pg_hba.conf in b/etc, named by config_file.
mkdir -p "$work/b" && chown postgres "$work/b"
as_postgres "$PG_BIN/initdb" -D "$work/b/data" -U postgres -A trust --no-locale >/dev/null 2>&1
mkdir -p "$work/b/etc"
mv "$work/b/data/postgresql.conf" "$work/b/data/pg_hba.conf" "$work/b/etc/"
echo "hba_file = '$work/b/etc/pg_hba.conf'  # elsewhere" >>"$work/b/etc/postgresql.conf"
chown -R postgres "$work/b/etc"
as_postgres "$PG_BIN/pg_ctl" -D "$work/b/data" -l "$work/b/server.log" -w \
  -o "-c config_file=$work/b/etc/postgresql.conf -p $(free_port) -k $work/b -c listen_addresses=" start \
  >/dev/null 2>&1 </dev/null || { fail "start cluster b"; cat "$work/b/server.log"; }
discovery "the server started last, with config_file and hba_file" "$PG_BIN/" "$work/b/data/" "$work/b/etc/pg_hba.conf"

cluster_stop "$work/b"
discovery "back to the first server" "$PG_BIN/" "$work/a/data/" "$work/a/data/pg_hba.conf"
finish
