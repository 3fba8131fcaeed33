# Faults and hostile input on Windows, under Wine: the Windows PostgreSQL server,
# a service entry in the prefix's registry, the real pg_ctl.exe and libpq.dll.
# One runner walks a table of cases; each sets the scene, runs one pass and checks
# the console, pg_hba.conf and the table.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
export LC_ALL=C
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"

A=10.20.30.40
MARKER=198.51.100.9
set_hosts_file "$A client.example.test"
rule() { printf 'host    %s       all         %s/24        md5\r' "$2" "$1"; }
WD_PASSWORD="wd-$RANDOM"
sql "$TABLE_SQL" || exit 1
sql "create role watchdog login password '$WD_PASSWORD'; grant select, update on dynamicdnshost to watchdog;
     alter role watchdog set log_statement = 'all'; create table canary (x int)"
args=(-d postgres -u watchdog -p "$WD_PASSWORD" -t "$(cat "$dir/port")")
cp "$hba" "$work/hba.pristine"

# --- Set-ups; each may set run_args and a clean-up in undo.
setup_hba_read_only() { chmod 444 "$hba"; undo='chmod 644 "$hba"'; }
# CR-only line ends in the comments at the top. (A file that is CR-only
# throughout is one comment line to the server, which then admits nobody, the
# watchdog included.)
setup_hba_cr_only() { { head -n 20 "$work/hba.pristine" | tr -d '\n'; tail -n +21 "$work/hba.pristine"; } >"$hba"; }
# A program directory with the client library and its DLLs but no pg_ctl.exe.
setup_pg_ctl_missing() {
  mkdir -p "$work/no pg_ctl" && cp "$("$server" bin)"/*.dll "$work/no pg_ctl/" && register "$work/no pg_ctl"
  undo='register "$("$server" bin)"'
}
setup_password_wrong() { run_args=(-d postgres -u watchdog -p wrong -t "$(cat "$dir/port")"); }
setup_server_down() { "$server" stop "$dir"; }

check_hba_cr_only() { expect_eq "$1: CR LF after every line" 0 "$(grep -vac $'\r$' "$hba")"; }

# name | until: exit (ends by itself) or reload (its reload line) | exit code |
#   console (extended regex on the output after the banner, CR removed) |
#   pg_hba.conf: new (rewritten, the server accepts it) or same | table
both="$A,$MARKER"
reloaded='^\* Reloading conf .* \(server signaled$'
cases=(
  "hba_cr_only|reload|running|$reloaded|new|$both"
  "hba_read_only|exit|1|^Unknown error : Access denied$|same|$both"
  "pg_ctl_missing|exit|1|^Unknown error : Failed to execute .*pg_ctl\.exe|new|$both"
  "password_wrong|exit|1|^Connection failed SQL Error: .*password authentication failed|same|-,-"
  "hostile_rows|reload|running|^Can't resolve host IP |new|192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5,192.0.2.6,192.0.2.7,192.0.2.8,192.0.2.9,192.0.2.10,-,-,-,-,-,-,-,-,-,-,$MARKER"
  # Last: the server stays down.
  "server_down|exit|1|^Connection failed !$|same|"
)

run_case() {
  local name until want_rc want_console want_file want_table
  IFS='|' read -r name until want_rc want_console want_file want_table <<<"$1"
  sql "delete from dynamicdnshost"
  sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', ''), ('$MARKER', 'postgres')"
  cp "$work/hba.pristine" "$hba"
  run_args=("${args[@]}") undo=
  "setup_$name" || { fail "$name: set-up"; return; }
  cp "$hba" "$work/hba.before"
  start_watchdog "$work/out" "${run_args[@]}"
  if [ "$until" = exit ]; then wait_exit; else
    wait_for "$work/out" $'^\\)\r$' 120 || true
    stop_watchdog; rc=running
  fi
  eval "$undo"
  expect_eq "$name: exit" "$want_rc" "$rc"
  tail -n +5 "$work/out" | tr -d '\r' | grep -Eaq -- "$want_console" && pass "$name: console" ||
    { fail "$name: console"; cat -A "$work/out" | head -30; }
  if [ "$want_file" = same ]; then expect_same "$name: pg_hba.conf untouched" "$work/hba.before" "$hba"; else
    file_has "$(rule $MARKER postgres)" && pass "$name: new rules" || { fail "$name: new rules"; cat -A "$hba" | tail; }
    expect_eq "$name: the server accepts the file" 0 "$(rules_in_error)"
  fi
  [ -z "$want_table" ] || expect_eq "$name: table" "$want_table" "$(table_state)"
  if declare -f "check_$name" >/dev/null; then "check_$name" "$name"; fi
}

for c in "${cases[@]}"; do [ -n "${PGDYNIP_CASE:-}" ] && [[ "$c" != "$PGDYNIP_CASE|"* ]] && continue; run_case "$c"; done
finish
