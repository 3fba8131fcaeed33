# The watchdog as a Windows service under Wine's real service manager: register,
# start, a pass against the Windows server into the log file, stop, the run's
# own end with exit code 1, the refused -p, and unregister.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
services='HKLM\SYSTEM\CurrentControlSet\Services'
service=pgdynip-test
log=$work/service.log
port=$(cat "$pg/port")
zpath() { "$server" zpath "$1"; }
default_pgpass=$PGDYNIP_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/postgresql/pgpass.conf

# Every Windows command's output to a file: services.exe and the service hold
# the streams of whatever starts them (never a pipe while the wineserver runs).
win() {
  $PGDYNIP_EMULATOR "$@" </dev/null >"$work/win.out" 2>&1
  rc=$?
}
win_said() { grep -q "$1" "$work/win.out"; }
service_processes() { grep -las "runservice" /proc/[0-9]*/cmdline | xargs -r grep -las -- "$service" | wc -l; }
query_state() { win sc query "$service"; tr -d '\r' <"$work/win.out"; }
state_is() { query_state | grep -Eq "$1"; }
reg_value() { win reg query "$services\\$1" /v "$2"; tr -d '\r' <"$work/win.out" | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
is_stopped() { state_is "STATE.*STOPPED" && [ "$(service_processes)" = 0 ]; }
wait_stopped() { wait_until 15 is_stopped; }
log_has() { grep -aq "$1" "$log"; }
remove_service() { win sc stop "$service"; wait_stopped; win "$PGDYNIP_EXE" unregister -N "$service"; }
remove_default_pgpass() { rm -f "$default_pgpass"; }
at_exit remove_service

sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('192.0.2.44', '')"
printf '127.0.0.1:%s:*:postgres:%s\n' "$port" "$(cat "$pg/password")" >"$work/pgpass.conf"
# Wine's service manager ignores a service's Environment value (it is read back
# below): the run finds the password file where the client library looks by default.
mkdir -p "$(dirname "$default_pgpass")" && cp "$work/pgpass.conf" "$default_pgpass"
at_exit remove_default_pgpass

# -p is refused before anything is registered.
win "$PGDYNIP_EXE" register -N "$service" -S demand -d postgres -p secret
expect_eq "-p: exit code" 1 "$rc"
check "-p: the reason" win_said "^register takes no -p: the service's command line can be read by every local user" ||
  cat "$work/win.out"
win reg query "$services\\$service"
expect_eq "-p: no service key" 1 "$rc"

win "$PGDYNIP_EXE" register -N "$service" -S demand -l "$(zpath "$log")" -f "$(zpath "$work/pgpass.conf")" \
  -d postgres -t "$port"
expect_eq "register: exit code" 0 "$rc"
check "register: its report" win_said "^Service $service registered; it starts after postgresql-x64-15 and logs to " ||
  cat "$work/win.out"
expect_eq "stored command line" \
  "\"$(zpath "$PGDYNIP_EXE")\" runservice -N \"$service\" -l \"$(zpath "$log")\" -d \"postgres\" -t \"$port\"" \
  "$(reg_value "$service" ImagePath)"
expect_eq "start type demand" 0x3 "$(reg_value "$service" Start)"
expect_eq "own process" 0x10 "$(reg_value "$service" Type)"
expect_eq "dependency" "postgresql-x64-15" "$(reg_value "$service" DependOnService)"
expect_eq "password file in the environment" "PGPASSFILE=$(zpath "$work/pgpass.conf")" "$(reg_value "$service" Environment)"

win sc start "$service"
expect_eq "sc start" 0 "$rc"
wait_for "$log" '\* Reloading conf ' 60 || fail "no reload line in the log"
check "pg_hba.conf has the rule" file_has "$(rule 192.0.2.44)"
expect_eq "banner once" 1 "$(grep -ac '^[0-9-]* [0-9:]* Postgres / dynamic IP address support ver 0.27'$'\r''$' "$log")"
expect_eq "Monitoring... once" 1 "$(grep -ac '^[0-9-]* [0-9:]* Monitoring\.\.\.'$'\r''$' "$log")"
check "sc query: running" state_is "STATE.*RUNNING" || query_state

win sc stop "$service"
check "sc stop: stopped, the process gone" wait_stopped || query_state
check "the log says it stopped" log_has "Service $service stopped"$'\r$' || cat "$log"

# With the server down the run ends by itself, and the service reports exit code 1.
"$server" stop "$pg"
win sc start "$service"
wait_for "$log" "Service $service ends with exit code 1" 60 || fail "no end in the log"
check "ended: stopped, the process gone" wait_stopped
check "the log says why" log_has "Connection failed !"
check "service exit code 1" state_is "SERVICE_EXIT_CODE *: *1( |$)" || query_state
expect_eq "two starts, two banners" 2 "$(grep -ac 'Postgres / dynamic IP address support' "$log")"

win "$PGDYNIP_EXE" unregister -N "$service"
expect_eq "unregister: exit code" 0 "$rc"
win reg query "$services\\$service"
expect_eq "unregister: the key is gone" 1 "$rc"
finish
