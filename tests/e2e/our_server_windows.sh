# The rules go only into the file of the server the login reached, under Wine
# against the Windows server, for the README's least-privilege login. Beside the
# scene's service entry, a second one (of the next major) names a stopped
# installation whose postmaster.pid, left behind, names a port that leads to the
# running server through a forwarder: discovery takes that installation for the
# port, and only the server's own port setting, which every login reads, tells
# them apart, for the least-privilege login and for members of
# pg_read_all_settings without its rights. And a host that is not this machine.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
export LC_ALL=C
ELSEWHERE=198.51.100.9

sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('203.0.113.7', 'postgres')"
WD_PASSWORD="wd-$RANDOM"
major=${PGDYNIP_WINDOWS_PG_MAJOR:-15}
# The least-privilege login, and the members of pg_read_all_settings without its
# rights, who read no more than it on 15 and later: a NOINHERIT role, and from
# 16 on a grant WITH INHERIT FALSE.
logins=(watchdog noinherit)
sql "create role watchdog login password '$WD_PASSWORD';
     create role noinherit login noinherit password '$WD_PASSWORD'; grant pg_read_all_settings to noinherit" || exit 1
if [ "$major" -ge 16 ]; then
  logins+=(inheritfalse)
  sql "create role inheritfalse login password '$WD_PASSWORD';
       grant pg_read_all_settings to inheritfalse with inherit false" || exit 1
fi
for login in "${logins[@]}"; do
  sql "grant connect on database postgres to $login; grant usage on schema public to $login;
       grant select on dynamicdnshost to $login;
       grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to $login" || exit 1
done
login=(-d postgres -u watchdog -p "$WD_PASSWORD")
port=$(cat "$pg/port")

# The stopped installation of the next major: the server's configuration, its
# file, and a postmaster.pid whose port is the forwarder's.
stale="$work/stale pg"
stale_service=postgresql-x64-$((major + 1))
stale_key="HKLM\SYSTEM\CurrentControlSet\Services\\$stale_service"
stale_port=$(free_port)
mkdir -p "$stale/data"
cp "$pg/data/postgresql.conf" "$pg/data/pg_hba.conf" "$stale/data/"
sed "4s/.*/$stale_port/" "$pg/data/postmaster.pid" >"$stale/data/postmaster.pid"
delete_stale_entry() { $PGDYNIP_EMULATOR reg delete "$stale_key" /f >/dev/null 2>&1 </dev/null; }
at_exit delete_stale_entry
image="\"$("$server" zpath "$("$server" bin)/pg_ctl.exe")\" runservice -N \"$stale_service\""
image+=" -D \"$("$server" zpath "$stale/data")\" -w"
$PGDYNIP_EMULATOR reg add "$stale_key" /v ImagePath /t REG_EXPAND_SZ /d "$image" /f >/dev/null 2>&1 </dev/null ||
  { fail "the stopped installation's service entry"; finish; }
stop_forwarder() { kill "$forwarder_pid" 2>/dev/null; wait "$forwarder_pid" 2>/dev/null; }
"$PGDYNIP_SOURCE_DIR/tests/support/tcp-forward" "$stale_port" "$port" >"$work/forward.log" 2>&1 </dev/null &
forwarder_pid=$!
at_exit stop_forwarder
wait_for "$work/forward.log" '^ready$' 10 || { fail "the forwarder"; finish; }

reloaded_since() { [ "$(sighups)" -gt "$1" ]; }
cp "$hba" "$work/hba.pristine"
state() { md5sum <"$hba"; md5sum <"$stale/data/pg_hba.conf"; sighups; }

# left_alone NAME LINE ARGS...: once says LINE and exits 1, check says it and
# exits 2; neither file changes, the server is not reloaded.
left_alone() {
  local name=$1 line=$2 before; shift 2
  before=$(state)
  run_word "$name: once" once "$@"
  expect_eq "$name: once exits" 1 "$rc"
  check "$name: once says it" console_holds "$line$CR" || cat "$work/out"
  check "$name: no reload line" not console_holds "* Reloading conf"
  run_word "$name: check" check "$@"
  expect_eq "$name: check exits" 2 "$rc"
  check "$name: check says it" console_holds "$line$CR" || cat "$work/out"
  sleep 0.5
  expect_eq "$name: both files and the server as they were" "$before" "$(state)"
}

for name in "${logins[@]}"; do
  left_alone "$name, another installation's port" \
    "pg_hba.conf left alone: the server reached has port $port, discovery found $stale_port" \
    -d postgres -u "$name" -p "$WD_PASSWORD" -t "$stale_port"
done
left_alone "a host elsewhere" "pg_hba.conf left alone: $ELSEWHERE is not this machine" \
  "${login[@]}" -h "$ELSEWHERE" -t "$port"

# The server's own port: the same logins' passes work.
for name in "${logins[@]}"; do
  sql "update dynamicdnshost set previous_ip = null, current_ip = null" >/dev/null
  cp "$work/hba.pristine" "$hba"
  reloads=$(sighups)
  run_word "$name, the server's own port" once -d postgres -u "$name" -p "$WD_PASSWORD" -t "$port"
  expect_eq "$name, the server's own port: exit code" 0 "$rc" || cat "$work/out"
  check "$name, the server's own port: the rule" file_has "$(rule 203.0.113.7)" || cat "$hba"
  check "$name, the server's own port: a reload" wait_until 10 reloaded_since "$reloads"
done
finish
