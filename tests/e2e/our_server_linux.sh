# The rules go into the file of the server the login reached, end to end on
# Linux: two clusters of the postgres user (a, the scene's, started first; b
# later), both listening on 127.0.0.1 and on 192.0.2.250, an address of this
# machine's own (the loopback of the test's network namespace carries it), each
# with a table of its own and the README's least-privilege login. Then hosts
# that are not this machine, members of pg_read_all_settings without its rights
# (NOINHERIT, and from 16 on WITH INHERIT FALSE), and a socket that leads to a
# on a port no server names, so that discovery takes b and only the port tells
# them apart.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
HERE=192.0.2.250
ELSEWHERE=198.51.100.9
if ! { ip link set lo up && ip addr add "$HERE/24" dev lo; }; then
  echo "the loopback of the test's network namespace takes no addresses"
  exit 1
fi
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C

a=$pg b=$work/b
hba_a=$hba hba_b=$b/data/pg_hba.conf
stop_b() { cluster_stop "$b"; }
at_exit stop_b
# Both admit the address of this machine; the line lies behind the IPv4 block.
echo "host all all $HERE/32 md5" >>"$hba_a"
cluster_stop "$a"
cluster_run "$a" -c "listen_addresses=127.0.0.1,$HERE" || exit 1
cluster_start "$b" -c "listen_addresses=127.0.0.1,$HERE" || exit 1
echo "host all all $HERE/32 md5" >>"$hba_b"
cluster_psql "$b" -c "select pg_reload_conf()" >/dev/null || exit 1
port_a=$(cat "$a/port") port_b=$(cat "$b/port")

WD_PASSWORD="wd-$RANDOM"
major=$(cluster_psql "$a" -c "select current_setting('server_version_num')::int / 10000")
# The members of pg_read_all_settings without its rights: a NOINHERIT role, and
# from 16 on a grant WITH INHERIT FALSE.
members=(noinherit)
member_sql="create role noinherit login noinherit password '$WD_PASSWORD'; grant pg_read_all_settings to noinherit;"
if [ "$major" -ge 16 ]; then
  members+=(inheritfalse)
  member_sql+="create role inheritfalse login password '$WD_PASSWORD';
    grant pg_read_all_settings to inheritfalse with inherit false;"
fi
# Each cluster's table names a client of its own, so the file shows whose table it came from.
for dir in "$a" "$b"; do
  client=203.0.113.7
  [ "$dir" = "$b" ] && client=203.0.113.8
  cluster_psql "$dir" -c "$TABLE_SQL" -c "insert into dynamicdnshost (dynhostname, databasename) values
    ('$client', 'postgres')" -c "create role watchdog login password '$WD_PASSWORD'; $member_sql" || exit 1
  for login in watchdog "${members[@]}"; do
    cluster_psql "$dir" -c "grant connect on database postgres to $login; grant usage on schema public to $login;
      grant select on dynamicdnshost to $login;
      grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to $login" || exit 1
  done
done
cp -p "$hba_a" "$work/a.pristine"
cp -p "$hba_b" "$work/b.pristine"
# The servers' own word: from 15 on such a member may not read the paths
# (before, membership alone gives the right).
member_reads=port
[ "$major" -ge 15 ] || member_reads=data_directory,hba_file,port
for member in "${members[@]}"; do
  expect_eq "the member $member reads what its server allows" "$member_reads" \
    "$(PGPASSWORD=$WD_PASSWORD psql -X -A -t -h "$HERE" -p "$port_a" -U "$member" -d postgres \
      -c "select string_agg(name, ',') from pg_settings where name in ('data_directory','hba_file','port')")"
done

a_reloads() { grep -c "received SIGHUP, reloading configuration files" "$a/server.log"; }
b_reloads() { grep -c "received SIGHUP, reloading configuration files" "$b/server.log"; }
a_reloaded_since() { [ "$(a_reloads)" -gt "$1" ]; }
state() { md5sum <"$hba_a"; md5sum <"$hba_b"; a_reloads; b_reloads; }
has_rule() { grep -qxF "$(rule "$2")" "$1"; }
start_case() {
  install -o postgres -g postgres -m 600 "$work/a.pristine" "$hba_a"
  install -o postgres -g postgres -m 600 "$work/b.pristine" "$hba_b"
  before=$(state)
}

# reaches_a NAME LOGIN HOST: once by HOST to a's port writes a's client into a's
# file and reloads a; b's file and b stay as they were.
reaches_a() {
  local name=$1 reloads_a reloads_b
  start_case
  reloads_a=$(a_reloads) reloads_b=$(b_reloads)
  run_word "$name" once -d postgres -u "$2" -p "$WD_PASSWORD" -h "$3" -t "$port_a"
  expect_eq "$name: exit code" 0 "$rc" || cat "$work/out"
  check "$name: a's file has a's client" has_rule "$hba_a" 203.0.113.7 || cat "$hba_a"
  check "$name: a reloaded" wait_until 10 a_reloaded_since "$reloads_a"
  expect_same "$name: b's file untouched" "$work/b.pristine" "$hba_b"
  expect_eq "$name: b not reloaded" "$reloads_b" "$(b_reloads)"
}

# left_alone NAME LINE ONCE_RC CHECK_RC ARGS...: once and check with ARGS say LINE
# and exit with their codes; no file changes, no server reloads.
left_alone() {
  local name=$1 line=$2 once_rc=$3 check_rc=$4; shift 4
  start_case
  run_word "$name: once" once "$@"
  expect_eq "$name: once exits" "$once_rc" "$rc"
  check "$name: once says it" console_holds "$line" || cat "$work/out"
  check "$name: no reload line" not console_holds "* Reloading conf"
  run_word "$name: check" check "$@"
  expect_eq "$name: check exits" "$check_rc" "$rc"
  check "$name: check says it" console_holds "$line" || cat "$work/out"
  check "$name: no diff" not console_holds "+++ "
  sleep 0.5
  expect_eq "$name: both files and both servers as they were" "$before" "$(state)"
}

set_hosts_file "$HERE db.example.test" "$ELSEWHERE elsewhere.example.test"
reaches_a "a's port by this machine's own address" watchdog "$HERE"
reaches_a "a's port by a name that leads to this machine" watchdog db.example.test
for member in "${members[@]}"; do
  reaches_a "the member $member of pg_read_all_settings" "$member" "$HERE"
done

watchdog_login=(-d postgres -u watchdog -p "$WD_PASSWORD")
left_alone "an address of another machine" "pg_hba.conf left alone: $ELSEWHERE is not this machine" 1 2 \
  "${watchdog_login[@]}" -h "$ELSEWHERE" -t "$port_a"
left_alone "a name that leads to another machine" \
  "pg_hba.conf left alone: elsewhere.example.test is not this machine" 1 2 \
  "${watchdog_login[@]}" -h elsewhere.example.test -t "$port_a"

# The cycle goes on beside a host elsewhere: the line, and the run still there.
start_case
start_watchdog "$work/out" "${watchdog_login[@]}" -h "$ELSEWHERE" -t "$port_a"
wait_for "$work/out" "is not this machine" 30 || fail "the cycle: no line"
sleep 1
check "the cycle goes on" watchdog_alive
stop_watchdog
expect_eq "the cycle: said once" 1 "$(grep -c 'is not this machine' "$work/out")"
expect_eq "the cycle: both files and both servers as they were" "$before" "$(state)"

# A socket of a's on a port no server names: discovery takes b, the last started.
alias_port=$(free_port)
mkdir -p "$work/alias" && ln -s "$a/.s.PGSQL.$port_a" "$work/alias/.s.PGSQL.$alias_port"
port_line="pg_hba.conf left alone: the server reached has port $port_a, discovery found $port_b"
left_alone "the least-privilege login, another server's port" "$port_line" 1 2 \
  "${watchdog_login[@]}" -h "$work/alias" -t "$alias_port"
# Before 15 the member reads the paths too, and the line lists them before the port.
member_line=$port_line
[ "$major" -ge 15 ] || member_line="; port $port_a, discovery found $port_b"
for member in "${members[@]}"; do
  left_alone "the member $member, another server's port" "$member_line" 1 2 \
    -d postgres -u "$member" -p "$WD_PASSWORD" -h "$work/alias" -t "$alias_port"
done
finish
