# The scene of an end-to-end test under Wine, sourced after lib.sh and
# watchdog.sh: a folder of the test's own, a private hosts file mounted over
# /etc/hosts (the test runs in a mount namespace of its own), the Windows
# PostgreSQL server in a directory with a blank, and a service entry in the
# prefix's registry as the installers write it. All of it goes when the test's
# shell ends. The hosts file names localhost alone until the test sets it
# (set_hosts_file). Sets server, key, work, dir, hba, server_log; defines
# register BIN_DIRECTORY and sql TEXT.
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
key='HKLM\SYSTEM\CurrentControlSet\Services\postgresql-x64-15'
work=$(realpath "$(mktemp -d)")
dir="$work/win pg"
hba=$dir/data/pg_hba.conf
server_log=$dir/server.log
watchdog_pid=
trap '[ "$BASHPID" = "$$" ] || exit 0; stop_watchdog; $PGDYNIP_EMULATOR reg delete "$key" /f >/dev/null 2>&1; "$server" stop "$dir";
      umount /etc/hosts 2>/dev/null; rm -rf "$work"' EXIT

mount_hosts_file || { fail "private hosts file"; finish; }

"$server" start "$dir" || exit 1
register() {
  local image="\"$("$server" zpath "$1/pg_ctl.exe")\" runservice -N \"postgresql-x64-15\""
  image+=" -D \"$("$server" zpath "$dir/data")\" -w"
  $PGDYNIP_EMULATOR reg add "$key" /v ImagePath /t REG_EXPAND_SZ /d "$image" /f >/dev/null 2>&1
}
register "$("$server" bin)" || fail "service entry"

sql() {
  PGPASSWORD=$(cat "$dir/password") psql -X -q -A -t -h 127.0.0.1 -p "$(cat "$dir/port")" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 -c "$1"
}
