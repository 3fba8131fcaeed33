# The watchdog as a Windows service under Wine's real service manager: register
# (the server it depends on, the log folder it makes, its values stored and read
# back exactly), start, a pass against the Windows server into the log file, stop,
# a log file that is a link, a missing log folder, the run's own end with exit
# code 1, the refused -p and account, and unregister.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
services='HKLM\SYSTEM\CurrentControlSet\Services'
service=pgdynip-test
logs=$work/logs
log=$logs/service.log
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
remove_other_service() {
  local name
  for name in "$service-b" "$service-c"; do win sc stop "$name"; win "$PGDYNIP_EXE" unregister -N "$name"; done
}
other_server=postgresql-x64-99
delete_other_server() { win reg delete "$services\\$other_server" /f; }
remove_default_pgpass() { rm -f "$default_pgpass"; }
at_exit remove_service
at_exit remove_other_service
at_exit delete_other_server
# A second server, listed after the scene's: -t chooses the scene's, which names that
# port. Its data directory holds no more than a postgresql.conf.
mkdir -p "$work/other-server/data" && touch "$work/other-server/data/postgresql.conf"
other_dir=$(zpath "$work/other-server")
win reg add "$services\\$other_server" /v ImagePath /t REG_EXPAND_SZ \
  /d "\"$other_dir\\bin\\pg_ctl.exe\" runservice -N \"postgresql-x64-99\" -D \"$other_dir\\data\" -w" /f
expect_eq "second server entry" 0 "$rc"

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

# An account the system does not know is refused before anything is made.
win "$PGDYNIP_EXE" register -N "$service" -S demand -U nosuchaccount -P x -l "$(zpath "$logs/service.log")" -d postgres
expect_eq "unknown account: exit code" 1 "$rc"
check "unknown account: the reason" win_said "^Can't find the account nosuchaccount: " || cat "$work/win.out"
check "unknown account: no log folder" not test -e "$logs"

win "$PGDYNIP_EXE" register -N "$service" -S demand -l "$(zpath "$log")" -f "$(zpath "$work/pgpass.conf")" \
  -d postgres -t "$port"
expect_eq "register: exit code" 0 "$rc"
check "register: its report" win_said "^Service $service registered; it starts after $server_service and logs to " ||
  cat "$work/win.out"
# Wine keeps no access lists: the folder is there, made with the security
# descriptor register built (CreateDirectoryA succeeded).
check "register made the log folder" test -d "$logs"
expect_eq "stored command line" \
  "\"$(zpath "$PGDYNIP_EXE")\" runservice -N \"$service\" -l \"$(zpath "$log")\" -d \"postgres\" -t \"$port\"" \
  "$(reg_value "$service" ImagePath)"
expect_eq "start type demand" 0x3 "$(reg_value "$service" Start)"
expect_eq "own process" 0x10 "$(reg_value "$service" Type)"
expect_eq "dependency" "$server_service" "$(reg_value "$service" DependOnService)"
expect_eq "password file in the environment" "PGPASSFILE=$(zpath "$work/pgpass.conf")" "$(reg_value "$service" Environment)"

win sc start "$service"
expect_eq "sc start" 0 "$rc" || { cat "$work/win.out"; query_state; }
wait_for "$log" '\* Reloading conf ' 60 || fail "no reload line in the log"
check "pg_hba.conf has the rule" file_has "$(rule 192.0.2.44)"
expect_eq "banner once" 1 "$(grep -ac '^[0-9-]* [0-9:]* Postgres / dynamic IP address support ver 0.28'$'\r''$' "$log")"
expect_eq "Monitoring... once" 1 "$(grep -ac '^[0-9-]* [0-9:]* Monitoring\.\.\.'$'\r''$' "$log")"
check "sc query: running" state_is "STATE.*RUNNING" || query_state

win sc stop "$service"
check "sc stop: stopped, the process gone" wait_stopped || query_state
check "the log says it stopped" log_has "Service $service stopped"$'\r$' || cat "$log"

# pass_with_log_away ADDRESS: a start that must do a pass (a rule for a new row)
# while the log is away, then a stop.
pass_with_log_away() {
  sql "insert into dynamicdnshost (dynhostname, databasename) values ('$1', '')"
  win sc start "$service"
  wait_until 60 file_has "$(rule "$1")" || fail "no rule for $1"
  win sc stop "$service"
  check "stopped again" wait_stopped || query_state
}
# A symbolic link by the log's name (made from Linux; Wine follows it for the
# program) is refused: the run's lines go to the event log, none to its target.
mv "$log" "$work/service.log.kept"
printf 'not a log\r\n' >"$work/elsewhere"
ln -s "$work/elsewhere" "$log"
pass_with_log_away 192.0.2.45
expect_eq "nothing appended through the link" "not a log" "$(tr -d '\r' <"$work/elsewhere")"
rm "$log" && mv "$work/service.log.kept" "$log"

# A missing log folder is not made by the run (it would inherit its parent's
# access list); the pass still runs, its lines to the event log.
mv "$logs" "$work/logs.kept"
pass_with_log_away 192.0.2.46
check "the run made no log folder" not test -e "$logs"
mv "$work/logs.kept" "$logs"

# --listen with no channel name is refused before anything is registered.
win "$PGDYNIP_EXE" register -N "$service-b" -S demand --listen=1bad -d postgres
expect_eq "--listen, no channel name: exit code" 1 "$rc"
check "--listen, no channel name: said" win_said "^--listen needs a channel name" || cat "$work/win.out"
win "$PGDYNIP_EXE" register -N "$service-b" -S demand --listen=pgdynip --listen-interval=0 -d postgres
expect_eq "--listen-interval=0: exit code" 1 "$rc"
check "--listen-interval=0: said" win_said "^--listen-interval needs a whole number of seconds from 1 to 3600: 0" ||
  cat "$work/win.out"
win reg query "$services\\$service-b"
expect_eq "--listen-interval=0: no service key" 1 "$rc"

# Values that look like options are stored and read back as given: the run logs
# to its own file and asks for the database named "-l". --listen and
# --listen-interval go through.
other_log=$work/other/b.log
win "$PGDYNIP_EXE" register -N "$service-b" -S demand -l "$(zpath "$other_log")" -d "-l" --listen=Hosts_1 -u postgres \
  -t "$port" --listen-interval=30
expect_eq "option-like values: exit code" 0 "$rc"
expect_eq "option-like values: stored command line" \
  "\"$(zpath "$PGDYNIP_EXE")\" runservice -N \"$service-b\" -l \"$(zpath "$other_log")\" -d \"-l\" -u \"postgres\" -t \"$port\" --listen=Hosts_1 --listen-interval=30" \
  "$(reg_value "$service-b" ImagePath)"
win sc start "$service-b"
wait_for "$other_log" 'database "-l" does not exist' 60 || { fail "no connection to the database -l"; cat "$other_log"; }
win sc stop "$service-b"
win "$PGDYNIP_EXE" unregister -N "$service-b"
expect_eq "option-like values: unregister" 0 "$rc"

# The rule options are stored as given, in their order, behind the others; a bad
# one is refused before anything is registered.
win "$PGDYNIP_EXE" register -N "$service-c" -S demand -l "$(zpath "$other_log")" --ipv6=0 -t "$port"
expect_eq "bad rule option: exit code" 1 "$rc"
check "bad rule option: the reason" win_said "^Invalid option --ipv6=0: " || cat "$work/win.out"
win reg query "$services\\$service-c"
expect_eq "bad rule option: no service key" 1 "$rc"
win "$PGDYNIP_EXE" register -N "$service-c" -S demand -l "$(zpath "$other_log")" --mask=32 -t "$port" --ipv6 \
  --method=scram-sha-256 --ipv6=96
expect_eq "rule options: exit code" 0 "$rc"
expect_eq "rule options: stored command line" \
  "\"$(zpath "$PGDYNIP_EXE")\" runservice -N \"$service-c\" -l \"$(zpath "$other_log")\" -t \"$port\" \"--mask=32\" \"--ipv6\" \"--method=scram-sha-256\" \"--ipv6=96\"" \
  "$(reg_value "$service-c" ImagePath)"
win "$PGDYNIP_EXE" unregister -N "$service-c"
expect_eq "rule options: unregister" 0 "$rc"

# With the server down the run ends by itself, and the service reports exit code 1
# (no postmaster.pid names the port: discovery takes the last server).
"$server" stop "$pg"
win sc start "$service"
wait_for "$log" "Service $service ends with exit code 1" 60 || fail "no end in the log"
check "ended: stopped, the process gone" wait_stopped
check "the log says why" log_has "Connection failed !" || tr -d "\r" <"$log" | tail -n 12
check "service exit code 1" state_is "SERVICE_EXIT_CODE *: *1( |$)" || query_state
expect_eq "two starts, two banners" 2 "$(grep -ac 'Postgres / dynamic IP address support' "$log")"

win "$PGDYNIP_EXE" unregister -N "$service"
expect_eq "unregister: exit code" 0 "$rc"
win reg query "$services\\$service"
expect_eq "unregister: the key is gone" 1 "$rc"
finish
