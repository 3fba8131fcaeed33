# A real reload on Windows, under Wine: the Windows PostgreSQL server started by
# the fixture, in a directory with a blank, and RELOADPOSTGRECONF running its own
# pg_ctl.exe. Every new connection there reads the live pg_hba.conf, so the proof
# is the server's log line, not a connection. A wrong data directory must show
# pg_ctl's complaint and exit code in the result.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
new_work_dir
dir="$work/win server"
stop_server() { "$server" stop "$dir"; }
at_exit stop_server

"$server" start "$dir" || exit 1
bin="$("$server" zpath "$("$server" bin)")\\"
data="$("$server" zpath "$dir/data")\\"
reloaded() { grep -q 'received SIGHUP, reloading configuration files' "$dir/server.log"; }
check "no reload before the first" not reloaded

$PGDYNIP_EMULATOR "$probe" "$bin" "$data" >"$work/result" 2>"$work/probe.err" </dev/null
expect_eq "reload: exit code" 0 $?
expect_eq "reload: result" "$(lines "server signaled"; echo x)" "$(cat "$work/result"; echo x)"
check "the server reloaded its configuration" wait_until 5 reloaded ||
  { tail -n 5 "$dir/server.log"; cat "$work/probe.err"; }

$PGDYNIP_EMULATOR "$probe" "$bin" "$("$server" zpath "$work/nowhere")\\" >"$work/result" 2>"$work/probe.err" </dev/null
expect_eq "wrong data directory: exit code" 0 $?
expect_eq "wrong data directory: last line" "exit code 1" "$(tail -n 1 "$work/result" | tr -d '\r')"
check "wrong data directory: pg_ctl's complaint" grep -q '^pg_ctl: ' "$work/result" || cat "$work/result"
finish
