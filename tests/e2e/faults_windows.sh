# Faults and hostile input on Windows, under Wine: the Windows PostgreSQL server,
# a service entry in the prefix's registry, the real pg_ctl.exe and libpq.dll.
# One runner walks a table of cases; each sets the scene, runs one pass and checks
# the console, pg_hba.conf and the table.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
export LC_ALL=C
. "$PGDYNIP_SOURCE_DIR/tests/support/windows-scene.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/fault-cases.sh"
fault_scene

# --- Set-ups, their undo steps and the checks beyond the table's columns.
# CR-only line ends in the comments at the top. (A file that is CR-only
# throughout is one comment line to the server, which then admits nobody, the
# watchdog included.)
setup_hba_cr_only() { { head -n 20 "$work/hba.pristine" | tr -d '\n'; tail -n +21 "$work/hba.pristine"; } >"$hba"; }
check_hba_cr_only() { expect_eq "$1: CR LF after every line" 0 "$(grep -vac $'\r$' "$hba")"; }
# A program directory with the client library and its DLLs but no pg_ctl.exe.
setup_pg_ctl_missing() {
  mkdir -p "$work/no pg_ctl" && cp "$("$server" bin)"/*.dll "$work/no pg_ctl/" && register "$work/no pg_ctl"
}
undo_pg_ctl_missing() { register "$("$server" bin)"; }
setup_server_down() { "$server" stop "$pg"; }

# name | until: exit (ends by itself) or reload (its reload line) | exit code |
#   console (extended regex on the first line after the start-up lines, CR removed) |
#   pg_hba.conf: new (rewritten, the server accepts it) or same | table
both="$A,$MARKER"
reloaded='^\* Reloading conf .* \(server signaled$'
cases=(
  "hba_cr_only|reload|running|$reloaded|new|$both"
  "hba_read_only|exit|1|^Unknown error : Access denied: .*pg_hba\.conf, OS user [^:]+: .+$|same|$both"
  "pg_ctl_missing|exit|1|^Unknown error : Failed to execute .*pg_ctl\.exe|new|$both"
  "password_wrong|exit|2|^Connection failed SQL Error: .*password authentication failed|same|-,-"
  "hostile_rows|reload|running|^No rule for 192\.0\.2\.3: |new|192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5,192.0.2.6,192.0.2.7,192.0.2.8,192.0.2.9,192.0.2.10,-,-,-,-,-,-,-,-,-,-,$MARKER"
  # Last: the server stays down.
  "server_down|exit|1|^Connection failed SQL Error: |same|"
)
run_cases
finish
