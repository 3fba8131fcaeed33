# Discovery with two PostgreSQL services on one Windows machine, under Wine: two
# Windows servers, each with its service entry in the prefix's real registry
# (postgresql-x64-14, then postgresql-x64-15). The connection's port chooses the
# service whose data directory's postmaster.pid names it; otherwise the last wins.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
work=$(realpath "$(mktemp -d)")
services='HKLM\SYSTEM\CurrentControlSet\Services'
cleanup() {
  $PGDYNIP_EMULATOR reg delete "$services\\postgresql-x64-14" /f >/dev/null 2>&1 </dev/null
  $PGDYNIP_EMULATOR reg delete "$services\\postgresql-x64-15" /f >/dev/null 2>&1 </dev/null
  "$server" stop "$work/14"; "$server" stop "$work/15"; rm -rf "$work"
}
trap cleanup EXIT

bin=$("$server" zpath "$("$server" bin)")
lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }
for version in 14 15; do
  "$server" start "$work/$version" || exit 1
  data=$("$server" zpath "$work/$version/data")
  $PGDYNIP_EMULATOR reg add "$services\\postgresql-x64-$version" /v ImagePath /t REG_EXPAND_SZ \
    /d "\"$bin\\pg_ctl.exe\" runservice -N \"postgresql-x64-$version\" -D \"$data\" -w" /f \
    >/dev/null 2>&1 </dev/null || fail "reg add postgresql-x64-$version"
done

check() {
  local name=$1 data
  data="$(lower "$("$server" zpath "$work/$4/data")")\\"
  if TARGET_HOST=$2 TARGET_PORT=$3 EXPECT_PROGRAM_DIR="$(lower "$bin")\\" EXPECT_DATA_DIR="$data" \
    EXPECT_HBA_FILE="${data}pg_hba.conf" $PGDYNIP_EMULATOR "$probe" >"$work/probe.log" 2>&1 </dev/null; then
    pass "$name"
  else
    fail "$name"; cat "$work/probe.log"
  fi
}

port14=$(cat "$work/14/port")
port15=$(cat "$work/15/port")
check "the port names the earlier service" 127.0.0.1 "$port14" 14
check "this machine's name and the port" "$(hostname)" "$port14" 14
check "the port names the later service" "" "$port15" 15
check "no server on the port: the last service" localhost "$(free_port)" 15
check "another machine: the last service" 192.0.2.1 "$port14" 15
finish
