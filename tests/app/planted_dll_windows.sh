# A libpq81.dll or libpq.dll planted where the system searches for a bare name is
# never loaded: not from the directory the watchdog starts from, and not from
# beside the program or PATH when the server's bin directory holds the library
# (15's, or PGDYNIP_WINDOWS_PG_DIR's under the service name of its major).
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
planted=$1
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
service=postgresql-x64-${PGDYNIP_WINDOWS_PG_MAJOR:-15}
key="HKLM\SYSTEM\CurrentControlSet\Services\\$service"
delete_service_entry() { $PGDYNIP_EMULATOR reg delete "$key" /f >/dev/null 2>&1; }
server_entry() {
  $PGDYNIP_EMULATOR reg add "$key" /v ImagePath /t REG_EXPAND_SZ \
    /d "\"$1\\pg_ctl.exe\" runservice -N \"$service\" -D \"$2\" -w" /f >/dev/null 2>&1 ||
    fail "service entry"
}
loaded() { test -e "$work/planted-dll-loaded"; }
new_work_dir
at_exit delete_service_entry

# A server entry whose bin directory holds no client library: the bare names are
# tried after it (discovery gives the path in lower case), and the current
# directory is out of their search. Its data directory holds no more than a
# postgresql.conf.
mkdir -p "$work/pg/data" && touch "$work/pg/data/postgresql.conf"
pg=$("$server" zpath "$work/pg")
server_entry "$pg\\bin" "$pg\\data"
cp "$planted" "$work/libpq81.dll"
(cd "$work" && run_pgdynip "$work/out" -t 1 && echo "$rc" >"$work/rc")
check "the planted DLL in the current directory was not loaded" not loaded
expect_eq "exit code" 1 "$(cat "$work/rc")"
check "no client library found, the server's first" \
  grep -qiF "Connection failed None of the dynamic libraries can be found: $pg\\bin\\libpq.dll, libpq81.dll, libpq.dll" \
  "$work/out" || cat "$work/out"
rm -f "$work/libpq81.dll"

# The real server's bin directory: its libpq.dll is loaded by its full path,
# whatever lies beside a copy of the program or on PATH under both names. Port 1
# refuses the connection, which only the real library can report.
server_entry "$("$server" zpath "$("$server" bin)")" "$pg\\data"
mkdir "$work/program" "$work/path"
cp "$PGDYNIP_EXE" "$work/program/"
for dir in program path; do
  cp "$planted" "$work/$dir/libpq81.dll" && cp "$planted" "$work/$dir/libpq.dll"
done
(cd "$work" && WINEPATH=$("$server" zpath "$work/path") PGDYNIP_EXE=$work/program/$(basename "$PGDYNIP_EXE") \
  run_pgdynip "$work/out2" -t 1 && echo "$rc" >"$work/rc2")
check "no planted DLL beside the program or on PATH was loaded" not loaded
expect_eq "exit code, server's library" 1 "$(cat "$work/rc2")"
check "the server's library answered" grep -q "^Connection failed SQL Error: " "$work/out2" || cat "$work/out2"
finish
