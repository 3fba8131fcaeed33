# The paramchange control asks the running service for a pass at once (the next
# one on the timer is five minutes away): a row inserted just before gets its rule.
# Run as paramchange_windows.sh SERVICE_CONTROL_EXE.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
control_exe=$1
service=pgdynip-paramchange
log=$work/logs/service.log
zpath() { "$server" zpath "$1"; }
win() {
  $PGDYNIP_EMULATOR "$@" </dev/null >"$work/win.out" 2>&1
  rc=$?
}
default_pgpass=$PGDYNIP_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/postgresql/pgpass.conf
remove_default_pgpass() { rm -f "$default_pgpass"; }
# Each clean-up step has a limit: a step that hangs is said, with the service's
# log and the prefix's processes, instead of holding the test run.
bounded() {
  # shellcheck disable=SC2086  # the emulator is a command and its arguments
  timeout 60 $PGDYNIP_EMULATOR "$@" </dev/null >"$work/win.out" 2>&1
  [ $? != 124 ] && return 0
  echo "clean-up: $* did not return within 60 s"
  tail -n 20 "$log"
  pgrep -ai '\.exe'
}
remove_service() { bounded sc stop "$service"; sleep 2; bounded "$PGDYNIP_EXE" unregister -N "$service"; }
reload_lines() { grep -ac '\* Reloading conf ' "$log" 2>/dev/null; }
passes_after() { [ "$(reload_lines)" -ge "$1" ]; }

sql "$TABLE_SQL" && sql "insert into dynamicdnshost (dynhostname, databasename) values ('192.0.2.44', '')"
mkdir -p "$(dirname "$default_pgpass")" &&
  printf '127.0.0.1:%s:*:postgres:%s\n' "$(cat "$pg/port")" "$(cat "$pg/password")" >"$default_pgpass"
at_exit remove_default_pgpass
at_exit remove_service
win "$PGDYNIP_EXE" register -N "$service" -S demand -l "$(zpath "$log")" -d postgres -t "$(cat "$pg/port")"
expect_eq "register" 0 "$rc" || cat "$work/win.out"
win sc start "$service"
expect_eq "sc start" 0 "$rc"
wait_for "$log" '\* Reloading conf ' 60 >/dev/null || fail "the first pass"
sql "insert into dynamicdnshost (dynhostname, databasename) values ('198.51.100.47', '')"
win "$control_exe" "$service"
expect_eq "paramchange taken" 0 "$rc" || cat "$work/win.out"
check "paramchange: a second pass" wait_until 30 passes_after 2 || cat "$log"
check "paramchange: the new row's rule" file_has "$(rule 198.51.100.47)"
finish
