# The program's end when the service's ImagePath is not text, through the
# prefix's real registry.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
new_work_dir
key='HKLM\SYSTEM\CurrentControlSet\Services\postgresql-x64-15'
delete_service_entry() { $PGDYNIP_EMULATOR reg delete "$key" /f >/dev/null 2>&1; }
at_exit delete_service_entry

for type in REG_MULTI_SZ REG_DWORD; do
  if [ $type = REG_DWORD ]; then data=7; else data='"D:\PG\bin\pg_ctl.exe"\0-D\0D:\PG\data'; fi
  $PGDYNIP_EMULATOR reg add "$key" /v ImagePath /t $type /d "$data" /f >/dev/null 2>&1 || fail "reg add $type"
  run_pgdynip "$work/out" x
  expect_eq "$type: last line" 'Unknown error : Invalid registry data type: "ImagePath"' \
    "$(tail -n 1 "$work/out" | tr -d '\r')"
  expect_eq "$type: exit code" 1 "$rc"
done
finish
