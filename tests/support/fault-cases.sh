# What the fault suites of both targets share, sourced after a scene: the
# watchdog's own role, the usual rows, the hostile rows, and the runner of a
# table of cases. A case NAME has a function setup_NAME, and may have undo_NAME
# (run after the pass) and check_NAME NAME (checks beyond the table's columns).
# shellcheck disable=SC2034,SC2154  # the scene and the suite set and read these globals

MARKER=198.51.100.9

# fault_scene: the table, a role of the watchdog's own whose every statement the
# server logs and that may ask the server about pg_hba.conf (so every pass that
# rewrites asks before its reload), a canary table (hostile rows must not drop
# it), the options in $args and a copy of the untouched pg_hba.conf in
# $work/hba.pristine.
fault_scene() {
  sql "$TABLE_SQL" || exit 1
  WD_PASSWORD="wd-$RANDOM"
  sql "create role watchdog login password '$WD_PASSWORD'; grant select, update on dynamicdnshost to watchdog;
       grant execute on function pg_hba_file_rules() to watchdog;
       alter role watchdog set log_statement = 'all'; create table canary (x int)"
  args=(-d postgres -u watchdog -p "$WD_PASSWORD" "${host_args[@]}" -t "$(cat "$pg/port")")
  cp -p "$hba" "$work/hba.pristine"
}

default_hosts() { set_hosts_file "$A client.example.test"; }
# The table's usual rows: a name from the hosts file and a literal address, the
# marker row, last.
default_rows() {
  sql "delete from dynamicdnshost"
  sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', ''), ('$MARKER', 'postgres')"
}
# default_scene: the usual rows, hosts file and untouched pg_hba.conf (owner and mode too).
default_scene() {
  default_rows
  cp -p "$work/hba.pristine" "$hba"
  default_hosts
}

# console_matches PATTERN: the first line the program wrote after its start-up
# lines (the banner, "Ctrl + Break to terminate !" and two empty lines, then
# "Monitoring..." and its empty line when it got that far) matches the extended
# regex; "none" stands for no such line.
first_reported_line() {
  tr -d '\r' <"$work/out" | tail -n +8 | sed '1{/^Monitoring\.\.\.$/{N;/^Monitoring\.\.\.\n$/d}}' | head -n 1
}
console_matches() {
  local first
  first=$(first_reported_line)
  if [ "$1" = none ]; then [ -z "$first" ]; else grep -Eaq -- "$1" <<<"$first"; fi
}

# check_file NAME absent|same|new: pg_hba.conf not there, byte for byte as
# before, or rewritten with the marker's rule and accepted by the server.
check_file() {
  case $2 in
    absent) check "$1: pg_hba.conf not created" not test -e "$hba" ;;
    same) expect_same "$1: pg_hba.conf untouched" "$work/hba.before" "$hba" ;;
    new)
      check "$1: new rules" file_has "$(rule "$MARKER")" || tail "$hba" | cat -A
      expect_eq "$1: the server accepts the file" 0 "$(rules_in_error)"
      ;;
  esac
}

# run_case "NAME|UNTIL|EXIT|CONSOLE|FILE|TABLE": sets the scene, runs one pass
# (run_pass UNTIL) and checks its exit code (or running), the console (an
# extended regex on the output after the banner, CR removed, or none), pg_hba.conf
# (check_file; on Linux also its owner and mode) and the table's current_ip
# column (table_state; empty: not checked). The set-up may change $run_args and
# $run_as.
run_case() {
  local name until want_rc want_console want_file want_table
  IFS='|' read -r name until want_rc want_console want_file want_table <<<"$1"
  default_scene
  run_as=postgres run_args=("${args[@]}")
  "setup_$name" || { fail "$name: set-up"; return; }
  [ -e "$hba" ] && cp "$hba" "$work/hba.before" && stat -L -c '%U %G %a' "$hba" >"$work/hba.meta"
  run_pass "$until" "${run_args[@]}"
  run_as=postgres
  if declare -F "undo_$name" >/dev/null; then "undo_$name"; fi
  expect_eq "$name: exit" "$want_rc" "$rc"
  check "$name: console" console_matches "$want_console" || cat -A "$work/out" | head -30
  check_file "$name" "$want_file"
  if [ "$PGDYNIP_TARGET" = linux ] && [ -e "$hba" ] && [ "$want_file" != absent ]; then
    expect_eq "$name: owner and mode" "$(cat "$work/hba.meta")" "$(stat -L -c '%U %G %a' "$hba")"
  fi
  [ -z "$want_table" ] || expect_eq "$name: table" "$want_table" "$(table_state)"
  if declare -F "check_$name" >/dev/null; then "check_$name" "$name"; fi
}

# run_cases: every case of the array cases, or only PGDYNIP_CASE's when set.
run_cases() {
  local c
  for c in "${cases[@]}"; do
    [ -n "${PGDYNIP_CASE:-}" ] && [[ "$c" != "$PGDYNIP_CASE|"* ]] && continue
    run_case "$c"
  done
}

# --- Set-ups and checks that both targets' tables use.
setup_hba_read_only() { chmod 444 "$hba"; }
setup_password_wrong() { run_args=(-d postgres -u watchdog -p wrong "${host_args[@]}" -t "$(cat "$pg/port")"); }

# Rows that try to break the rule line, the file or the SQL: the literal-address
# rows carry hostile database names, the others hostile host texts; the last
# row, $MARKER's, is a good one. The canary table and log_statement=all for the
# watchdog's role show that no other SQL ran.
setup_hostile_rows() {
  sql "delete from dynamicdnshost" && sql "insert into dynamicdnshost (dynhostname, databasename) values
    ('192.0.2.1', 'it''s'), ('192.0.2.2', 'back\\slash'), ('192.0.2.3', 'a#b'), ('192.0.2.4', 'a b'),
    ('192.0.2.5', E'line\\nbreak'), ('192.0.2.6', E'ctl\\001\\033x'), ('192.0.2.7', 'a\"b'),
    ('192.0.2.8', 'all'), ('192.0.2.9', repeat('d', 300)), ('192.0.2.10', E'\\ttabbed\\t'),
    ('x''); drop table canary; --', 'postgres'), (E'bad\\\\name', ''), ('#host', ''), ('a b.example.test', ''),
    (E'line\\nbreak.test', ''), (E'ctl\\001.test', ''), ('all', ''), (repeat('h', 300), ''),
    ('192.0.2.0/24', ''), ('192.0.2.11:5432', ''), ('$MARKER', 'postgres')"
}
check_hostile_rows() {
  local want foreign
  expect_eq "$1: canary table still there" 0 "$(sql "select count(*) from canary")"
  expect_eq "$1: rules for the usable rows only" 5 "$(grep -ac '192\.0\.2\.' "$hba")"
  for want in "$(rule 192.0.2.1 "it's")" "$(rule 192.0.2.2 'back\slash')" "$(rule 192.0.2.8 all)" \
    "$(rule 192.0.2.10 tabbed)"; do
    file_has "$want" || fail "$1: no rule [$want]"
  done
  check "$1: the 300-character name, cut" grep -q "192.0.2.9/24" "$hba"
  # Every statement the watchdog's role ran is the program's own: the standby
  # test, the server's settings (those it may read), whether it may
  # ask about pg_hba.conf, the select, the update, the question before the reload.
  foreign=$(tr -d '\r' <"$server_log" | grep -aE 'LOG:  (statement|execute [^:]*):' |
    grep -avE "(statement: select pg_is_in_recovery\(\)|statement: select name,setting from pg_catalog.pg_settings where name in \('data_directory','hba_file','port','server_version_num'\)|statement: select \* from \"public\"\.\"dynamicdnshost\" where active='t' order by id,dynhostname,databasename|statement: select extract\(epoch from pg_catalog\.pg_conf_load_time\(\)\)|statement: select coalesce\(has_function_privilege\(to_regprocedure\('pg_catalog.pg_hba_file_rules\(\)'\),'EXECUTE'\),false\)|statement: select r.line_number,r.error,coalesce\(pg_catalog.to_jsonb\(r\)->>'file_name',''\) from pg_catalog.pg_hba_file_rules\(\) with ordinality as r where r.error is not null and r.type is null order by r.ordinality|execute <unnamed>: update \"public\"\.\"dynamicdnshost\" set previous_ip=\\\$1,current_ip=\\\$2,rec_changed=\\\$3::timestamp where id=\\\$4)\$" | head -3)
  expect_eq "$1: no SQL but the program's own" "" "$foreign"
  expect_eq "$1: every hostile host reported" 10 "$(tr -d '\r' <"$work/out" | grep -c "^Can't resolve host IP ")"
}
