# Discovery against real servers whose files are laid out in the ways the server
# allows, in a process table of our own; the server's own "show hba_file" is the
# expected file. Cluster c: started with -D naming a configuration directory
# whose postgresql.conf sets data_directory, so pg_hba.conf is the one beside it
# (the data directory keeps a decoy). Cluster r: started from its own folder with
# a relative -D, a relative config_file and, in that file, a relative hba_file.
# Then the same servers with a configuration that no longer leads anywhere sure.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
new_work_dir
stop_clusters() { cluster_stop "$work/c/etc"; cluster_stop "$work/r"; }
at_exit stop_clusters

# finds NAME TARGET_PORT DATA_DIR HBA_FILE: the probe's discovery, run as the
# servers' user, gives these.
finds() {
  TARGET_HOST=127.0.0.1 TARGET_PORT=$2 EXPECT_PROGRAM_DIR=$PG_BIN/ EXPECT_DATA_DIR=$3 EXPECT_HBA_FILE=$4 \
    as_postgres "$probe" >"$work/probe.log" 2>&1
}
discovery() { check "$1" finds "$@" || cat "$work/probe.log"; }
# refuses NAME TARGET_PORT TEXT: discovery fails with TEXT in its message.
refuses() { ! finds "$1" "$2" "" "" && grep -qF -- "$3" "$work/probe.log"; }
refusal() { check "$1" refuses "$@" || cat "$work/probe.log"; }
show_hba() { as_postgres psql -X -A -t -h "$1" -p "$2" -U postgres -d postgres -c 'show hba_file'; }
# start NAME DIRECTORY PGCTL_DATA PORT [OPTIONS]: pg_ctl start from DIRECTORY.
start() {
  (cd "$2" && as_postgres "$PG_BIN/pg_ctl" -D "$3" -l "$2/server.log" -w \
    -o "-p $4 -k $2 -c listen_addresses= ${5:-}" start >"$2/pg_ctl.log" 2>&1 </dev/null) ||
    { fail "start $1"; cat "$2/server.log" "$2/pg_ctl.log"; }
}

mkdir -p "$work/c/etc" "$work/r/etc"
chown -R postgres "$work/c" "$work/r"
for cluster in c r; do
  as_postgres "$PG_BIN/initdb" -D "$work/$cluster/data" -U postgres -A trust --no-locale >/dev/null 2>&1 ||
    { fail "initdb $cluster"; finish; }
done

# c: the configuration directory.
mv "$work/c/data/postgresql.conf" "$work/c/etc/"
cp "$work/c/data/pg_hba.conf" "$work/c/etc/"
echo "data_directory = '$work/c/data'" >>"$work/c/etc/postgresql.conf"
# r: relative paths all the way.
mv "$work/r/data/postgresql.conf" "$work/r/etc/"
cp "$work/r/data/pg_hba.conf" "$work/r/etc/pg_hba.conf"
echo "hba_file = 'etc/pg_hba.conf'" >>"$work/r/etc/postgresql.conf"
chown -R postgres "$work/c" "$work/r"

port_c=$(free_port)
start c "$work/c" "$work/c/etc" "$port_c"
port_r=$(free_port)
start r "$work/r" data "$port_r" "-c config_file=etc/postgresql.conf"
expect_eq "c's server reads the pg_hba.conf of its configuration directory" \
  "$work/c/etc/pg_hba.conf" "$(show_hba "$work/c" "$port_c")"
expect_eq "r's server reads its relative hba_file from where it was started" \
  "$work/r/etc/pg_hba.conf" "$(show_hba "$work/r" "$port_r")"

discovery "-D names a configuration directory" "$port_c" "$work/c/data/" "$work/c/etc/pg_hba.conf"
discovery "relative -D, config_file and hba_file" "$port_r" "$work/r/data/" "$work/r/etc/pg_hba.conf"

# Edited since the servers started: what discovery reads now is no longer sure.
echo "include 'missing.conf'" >>"$work/c/etc/postgresql.conf"
refusal "an include that cannot be read" "$port_c" 'could not open configuration file "'"$work"'/c/etc/missing.conf"'
sed -i '$d' "$work/c/etc/postgresql.conf"
echo "include 'postgresql.conf'" >>"$work/c/etc/postgresql.conf"
refusal "a file that includes itself" "$port_c" 'configuration file recursion in "'"$work"'/c/etc/postgresql.conf"'
sed -i '$d' "$work/c/etc/postgresql.conf"
echo "data_directory = '$work/r/data'" >>"$work/c/etc/postgresql.conf"
refusal "a data_directory that is not the server's" "$port_c" "but the server runs in \"$work/c/data/\""
finish
