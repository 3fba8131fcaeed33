# A libpq81.dll planted in the directory the watchdog starts from is never
# loaded: the current directory is out of the library search.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
planted=$1
key='HKLM\SYSTEM\CurrentControlSet\Services\postgresql-x64-15'
delete_service_entry() { $PGDYNIP_EMULATOR reg delete "$key" /f >/dev/null 2>&1; }
new_work_dir
at_exit delete_service_entry
# A server entry whose bin directory holds no client library either; its data
# directory holds no more than a postgresql.conf.
mkdir -p "$work/pg/data" && touch "$work/pg/data/postgresql.conf"
pg=$("$PGDYNIP_SOURCE_DIR/tests/support/windows-server" zpath "$work/pg")
$PGDYNIP_EMULATOR reg add "$key" /v ImagePath /t REG_EXPAND_SZ \
  /d "\"$pg\\bin\\pg_ctl.exe\" runservice -N \"postgresql-x64-15\" -D \"$pg\\data\" -w" /f >/dev/null 2>&1 ||
  fail "service entry"
cp "$planted" "$work/libpq81.dll"
(cd "$work" && run_pgdynip "$work/out" -t 1 && echo "$rc" >"$work/rc")
check "the planted DLL was not loaded" not test -e "$work/planted-dll-loaded"
expect_eq "exit code" 1 "$(cat "$work/rc")"
check "no client library found" \
  grep -q "^Connection failed None of the dynamic libraries can be found: libpq81.dll, libpq.dll, " "$work/out" ||
  cat "$work/out"
finish
