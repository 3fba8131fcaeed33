# The scene of an end-to-end test under Wine, sourced after lib.sh and
# watchdog.sh: a folder of the test's own, a private hosts file mounted over
# /etc/hosts (the test runs in a mount namespace of its own), the Windows
# PostgreSQL server in a directory with a blank, and a service entry in the
# prefix's registry as the installers write it. All of it goes when the test's
# shell ends. The hosts file names localhost alone until the test sets it
# (set_hosts_file). Sets server, key, work, pg, hba, server_log, host_args,
# pass_secs and args (the options for the server as postgres); defines register
# BIN_DIRECTORY.
# shellcheck disable=SC2034,SC2154  # the scene sets what the suite and the other helpers read
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
# The installers' service name carries the server's major.
server_service=postgresql-x64-${PGDYNIP_WINDOWS_PG_MAJOR:-15}
key="HKLM\SYSTEM\CurrentControlSet\Services\\$server_service"

delete_service_entry() { $PGDYNIP_EMULATOR reg delete "$key" /f >/dev/null 2>&1; }
stop_server() { "$server" stop "$pg"; }
register() {
  local image
  image="\"$("$server" zpath "$1/pg_ctl.exe")\" runservice -N \"$server_service\""
  image+=" -D \"$("$server" zpath "$pg/data")\" -w"
  $PGDYNIP_EMULATOR reg add "$key" /v ImagePath /t REG_EXPAND_SZ /d "$image" /f >/dev/null 2>&1
}

new_work_dir
pg="$work/win pg"
hba=$pg/data/pg_hba.conf
server_log=$pg/server.log
host_args=()
pass_secs=120
mount_hosts_file || { fail "private hosts file"; finish; }
at_exit stop_server
"$server" start "$pg" || exit 1
at_exit delete_service_entry
# A precondition, like the server: Wine's reg now and then fails under load.
register "$("$server" bin)" || { sleep 1 && register "$("$server" bin)"; } || fail "service entry"
watchdog_pid=
at_exit stop_watchdog
args=(-d postgres -p "$(cat "$pg/password")" -t "$(cat "$pg/port")")
