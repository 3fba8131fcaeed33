# A real reload on Windows, under Wine: the Windows PostgreSQL server started by
# the fixture, in a directory with a blank, and RELOADPOSTGRECONF running its own
# pg_ctl.exe. Every new connection there reads the live pg_hba.conf, so the proof
# is the server's log line, not a connection. A wrong data directory must show
# pg_ctl's complaint and exit code in the result.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
server=$PGDYNIP_SOURCE_DIR/tests/support/windows-server
work=$(realpath "$(mktemp -d)")
dir="$work/win server"
trap '"$server" stop "$dir"; rm -rf "$work"' EXIT

"$server" start "$dir" || exit 1
bin="$("$server" zpath "$("$server" bin)")\\"
data="$("$server" zpath "$dir/data")\\"
reloaded() { grep -q 'received SIGHUP, reloading configuration files' "$dir/server.log"; }
reloaded && fail "the log shows a reload before any"

$PGDYNIP_EMULATOR "$probe" "$bin" "$data" >"$work/result" 2>"$work/probe.err" </dev/null
expect_eq "reload: exit code" 0 $?
expect_eq "reload: result" "$(lines "server signaled"; echo x)" "$(cat "$work/result"; echo x)"
for _ in $(seq 50); do reloaded && break; sleep 0.1; done
if reloaded; then pass "the server reloaded its configuration"; else
  fail "the server log shows no reload"; tail -n 5 "$dir/server.log"; cat "$work/probe.err"
fi

$PGDYNIP_EMULATOR "$probe" "$bin" "$("$server" zpath "$work/nowhere")\\" >"$work/result" 2>"$work/probe.err" </dev/null
expect_eq "wrong data directory: exit code" 0 $?
expect_eq "wrong data directory: last line" "exit code 1" "$(tail -n 1 "$work/result" | tr -d '\r')"
grep -q '^pg_ctl: ' "$work/result" && pass "wrong data directory: pg_ctl's complaint" ||
  { fail "wrong data directory: pg_ctl's complaint"; cat "$work/result"; }
finish
