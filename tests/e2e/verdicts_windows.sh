# What a newcomer's mistakes give under Wine against the Windows server: the
# cases both targets share (support/verdict-cases.sh), then the server stopped,
# which discovery cannot see (its service entry stays): the connection fails.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/verdict-cases.sh"
export LC_ALL=C
# Discovery names the file from the service entry, in lower case.
hba_named=$("$server" zpath "$hba") os_user=$(id -un) may_not_write="Access denied"
hba_named=${hba_named,,}

verdict_setup
grant_cases
read_only_file_cases
set_hosts_file "$A client.example.test"
table_cases
password_file_case "$("$server" zpath "$work/pgpass")"

"$server" stop "$pg"
verdict "once, the server stopped" once 1 "Connection failed !" "~.*" "${wd_args[@]}"
verdict "check, the server stopped" check 2 "" "~cannot tell: .*" "${wd_args[@]}"
finish
