# The watchdog as a Windows service under Wine's real service manager: register,
# start, a pass against the Windows server into the log file, stop, the run's
# own end with exit code 1, the refused -p, and unregister.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
services='HKLM\SYSTEM\CurrentControlSet\Services'
name=pgdynip-test
work=$(realpath "$(mktemp -d)")
dir="$work/win pg"
hba=$dir/data/pg_hba.conf
log=$work/service.log
zpath() { "$server" zpath "$1"; }
default_pgpass=$PGDYNIP_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/postgresql/pgpass.conf

# Every Windows command's output to a file: services.exe and the service hold
# the streams of whatever starts them (never a pipe while the wineserver runs).
win() {
  $PGDYNIP_EMULATOR "$@" </dev/null >"$work/win.out" 2>&1
  rc=$?
}
service_processes() { grep -las "runservice" /proc/[0-9]*/cmdline | xargs -r grep -las -- "$name" | wc -l; }
query_state() { win sc query "$name"; tr -d '\r' <"$work/win.out"; }
reg_value() { win reg query "$services\\$1" /v "$2"; tr -d '\r' <"$work/win.out" | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
# wait_count FILE PATTERN N: until N lines of FILE match (60 s at most).
wait_count() {
  local until=$((SECONDS + 60))
  while [ $SECONDS -lt $until ]; do
    [ "$(grep -ac "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.2
  done
  echo "timed out waiting for $3 lines /$2/ in $1:"; cat "$1"
  return 1
}
wait_stopped() {
  local until=$((SECONDS + 15))
  while [ $SECONDS -lt $until ]; do
    query_state | grep -q "STATE.*STOPPED" && [ "$(service_processes)" = 0 ] && return 0
    sleep 0.2
  done
  return 1
}

trap '[ "$BASHPID" = "$$" ] || exit 0; win sc stop "$name"; wait_stopped; win "$PGDYNIP_EXE" unregister -N "$name"
      win reg delete "$services\\postgresql-x64-15" /f; "$server" stop "$dir"; rm -f "$default_pgpass"; rm -rf "$work"' EXIT

"$server" start "$dir" || exit 1
port=$(cat "$dir/port")
image="\"$(zpath "$("$server" bin)/pg_ctl.exe")\" runservice -N \"postgresql-x64-15\" -D \"$(zpath "$dir/data")\" -w"
win reg add "$services\\postgresql-x64-15" /v ImagePath /t REG_EXPAND_SZ /d "$image" /f
sql() {
  PGPASSWORD=$(cat "$dir/password") psql -X -q -A -t -h 127.0.0.1 -p "$port" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 -c "$1"
}
sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('192.0.2.44', '')"
printf '127.0.0.1:%s:*:postgres:%s\n' "$port" "$(cat "$dir/password")" >"$work/pgpass.conf"
# Wine's service manager ignores a service's Environment value (it is read back
# below): the run finds the password file where the client library looks by default.
mkdir -p "$(dirname "$default_pgpass")" && cp "$work/pgpass.conf" "$default_pgpass"

# -p is refused before anything is registered.
win "$PGDYNIP_EXE" register -N "$name" -S demand -d postgres -p secret
expect_eq "-p: exit code" 1 "$rc"
grep -q "^register takes no -p: the service's command line can be read by every local user" "$work/win.out" &&
  pass "-p: the reason" || { fail "-p: the reason"; cat "$work/win.out"; }
win reg query "$services\\$name"
expect_eq "-p: no service key" 1 "$rc"

win "$PGDYNIP_EXE" register -N "$name" -S demand -l "$(zpath "$log")" -f "$(zpath "$work/pgpass.conf")" \
  -d postgres -t "$port"
expect_eq "register: exit code" 0 "$rc"
grep -q "^Service $name registered; it starts after postgresql-x64-15 and logs to " "$work/win.out" &&
  pass "register: its report" || { fail "register: its report"; cat "$work/win.out"; }
expect_eq "stored command line" \
  "\"$(zpath "$PGDYNIP_EXE")\" runservice -N \"$name\" -l \"$(zpath "$log")\" -d \"postgres\" -t \"$port\"" \
  "$(reg_value "$name" ImagePath)"
expect_eq "start type demand" 0x3 "$(reg_value "$name" Start)"
expect_eq "own process" 0x10 "$(reg_value "$name" Type)"
expect_eq "dependency" "postgresql-x64-15" "$(reg_value "$name" DependOnService)"
expect_eq "password file in the environment" "PGPASSFILE=$(zpath "$work/pgpass.conf")" "$(reg_value "$name" Environment)"

win sc start "$name"
[ "$rc" = 0 ] && pass "sc start" || { fail "sc start: $rc"; query_state; }
wait_for "$log" '\* Reloading conf ' 60 || fail "no reload line in the log"
grep -qaF "host    postgres       all         192.0.2.44/24        md5" "$hba" && pass "pg_hba.conf has the rule" ||
  fail "pg_hba.conf has the rule"
expect_eq "banner once" 1 "$(grep -ac '^[0-9-]* [0-9:]* Postgres / dynamic IP address support ver 0.27'$'\r''$' "$log")"
expect_eq "Monitoring... once" 1 "$(grep -ac '^[0-9-]* [0-9:]* Monitoring\.\.\.'$'\r''$' "$log")"
query_state | grep -q "STATE.*RUNNING" && pass "sc query: running" || fail "sc query: running"

win sc stop "$name"
wait_stopped && pass "sc stop: stopped, the process gone" || { fail "sc stop"; query_state; }
grep -aq "Service $name stopped"$'\r$' "$log" && pass "the log says it stopped" || { fail "stop in the log"; cat "$log"; }

# With the server down the run ends by itself, and the service reports exit code 1.
"$server" stop "$dir"
win sc start "$name"
wait_for "$log" "Service $name ends with exit code 1" 60 || fail "no end in the log"
wait_stopped && pass "ended: stopped, the process gone" || fail "ended: stopped"
grep -aq "Connection failed !" "$log" && pass "the log says why" || fail "the log says why"
query_state | grep -Eq "SERVICE_EXIT_CODE *: *1( |$)" && pass "service exit code 1" ||
  { fail "service exit code 1"; query_state; }
expect_eq "two starts, two banners" 2 "$(grep -ac 'Postgres / dynamic IP address support' "$log")"

win "$PGDYNIP_EXE" unregister -N "$name"
expect_eq "unregister: exit code" 0 "$rc"
win reg query "$services\\$name"
expect_eq "unregister: the key is gone" 1 "$rc"
finish
