# pg_hba.conf that includes other files, end to end on Linux (PG_BIN's server),
# in a network namespace whose loopback also carries 192.0.2.250, the one row of
# the table (the server listens there too, so a connection from it is a real
# client). 16 is the first server to read include lines: from 16 on the rules go
# into the first file, in the server's reading order, that holds the header;
# every other file keeps its bytes; a line the server refuses is named by its
# own file; check's diff names the file it would change. Before 16 an include
# line is one more line the server refuses, and the file it names is not read.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh" in-memory real-client
export LC_ALL=C

MARKER=$CLIENT
major=$(sql "select current_setting('server_version_num')::int / 10000")
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('$CLIENT', 'postgres')" || exit 1

data=$pg/data
NEW="host    postgres       all         $CLIENT/24        md5"
OLD="host    postgres       all         198.51.100.23/24        md5"
HEADER="# IPv4 local connections:"
IPV6_HEADER="# IPv6 local connections:"

errors() { sql "select count(*) from pg_hba_file_rules where error is not null"; }
said() { grep -acxF -- "$1" "$work/out"; }
# put FILE LINES...: FILE of the data folder holds LINES, the postgres user's.
put() {
  local file=$data/$1; shift
  mkdir -p "$(dirname "$file")" && chown postgres:postgres "$(dirname "$file")"
  printf '%s\n' "$@" >"$file" && chown postgres:postgres "$file" && chmod 600 "$file"
}
# snapshot FILES...: a copy of each, to compare after a pass.
snapshot() { local f; for f in "$@"; do cp "$data/$f" "$work/kept.${f//\//_}"; done; }
kept() { local f; for f in "$@"; do expect_same "$f kept byte for byte" "$work/kept.${f//\//_}" "$data/$f"; done; }
reset_table() { sql "update dynamicdnshost set previous_ip = null, current_ip = null, rec_changed = null"; }
local_rules=("# TYPE  DATABASE        USER            ADDRESS                 METHOD" "local   all             all                                     md5"
  "host    all             all             127.0.0.1/32            md5")

# Before 16: the header only in an included file is not found there, and the
# server names the include line as one it refuses.
if [ "$major" -lt 16 ]; then
  put pg_hba.conf "${local_rules[@]}" "include extra.conf" "$IPV6_HEADER"
  put extra.conf "$HEADER" "$OLD"
  snapshot pg_hba.conf extra.conf
  reset_table
  no_rules="No rules written to $hba: it has no \"$HEADER\" line; add one where the rules should go"
  run_word "before 16" once "${args[@]}"
  expect_eq "before 16: once fails" 1 "$rc"
  expect_eq "before 16: says why" 1 "$(said "$no_rules")" || cat "$work/out"
  kept pg_hba.conf extra.conf
  run_word "before 16: check" check "${args[@]}"
  expect_eq "before 16: check cannot tell" 2 "$rc"
  check "before 16: the include line refused" console_holds "The server refuses pg_hba.conf line 4: " || cat "$work/out"
  finish
fi

# 1. A folder of included files: the header is in its second file, read after
# the administrator's own rules of its first.
put pg_hba.conf "${local_rules[@]}" "include_dir hba.d" "$IPV6_HEADER" "host    all             all             ::1/128                 md5"
put hba.d/10-admin.conf "host    all             app             10.0.0.0/8              md5 # application"
put hba.d/20-pgdynip.conf "$HEADER" "$OLD"
put hba.d/notes.txt "$HEADER"
snapshot pg_hba.conf hba.d/10-admin.conf hba.d/notes.txt
sql "select pg_reload_conf()" >/dev/null
reset_table
expect_eq "folder: the server takes the file" 0 "$(errors)"
run_word "folder: check" check "${args[@]}"
expect_eq "folder: check finds a change" 1 "$rc"
check "folder: the diff names the included file" console_holds "--- $data/hba.d/20-pgdynip.conf" || cat "$work/out"
run_word "folder" once "${args[@]}"
expect_eq "folder: once succeeds" 0 "$rc" || cat "$work/out"
printf '%s\n' "$HEADER" "$NEW" >"$work/rules.expected"
expect_same "folder: the rules in the file with the header" "$work/rules.expected" "$data/hba.d/20-pgdynip.conf"
kept pg_hba.conf hba.d/10-admin.conf hba.d/notes.txt
expect_eq "folder: no error" 0 "$(errors)"
check "folder: admitted after the pass" admitted || cat "$work/psql.err"
run_word "folder: check again" check "${args[@]}"
expect_eq "folder: then in step" 0 "$rc" || cat "$work/out"

# 2. The header in pg_hba.conf itself, behind an include of a file without one:
# pg_hba.conf gets the rules, the included file is left alone.
put pg_hba.conf "${local_rules[@]}" "include extra.conf" "$HEADER" "$OLD" "$IPV6_HEADER"
put extra.conf "host    replication     standby         10.1.0.0/16             scram-sha-256"
rm -rf "$data/hba.d"
snapshot extra.conf
sql "select pg_reload_conf()" >/dev/null
reset_table
run_word "own header" once "${args[@]}"
expect_eq "own header: once succeeds" 0 "$rc" || cat "$work/out"
check "own header: the rule in pg_hba.conf" file_has "$NEW"
check "own header: the old rule gone" not file_has "$OLD"
kept extra.conf

# 3. A line the server refuses in an included file is named by that file and
# its own line number; pg_hba.conf's lines keep theirs.
put extra.conf "host    replication     standby         10.1.0.0/16             scram-sha-256" "host all all 10.2.0.0/16 nomethod"
reset_table
run_word "refused" once "${args[@]}"
expect_eq "refused: once fails" 1 "$rc"
check "refused: the included file named" console_holds "The server refuses $data/extra.conf line 2: " || cat "$work/out"
check "refused: not as a line of pg_hba.conf" not console_holds "The server refuses pg_hba.conf line 2:"
run_word "refused: check" check "${args[@]}"
expect_eq "refused: check says a change is needed" 1 "$rc"
check "refused: check names it too" console_holds "The server refuses $data/extra.conf line 2: " || cat "$work/out"

# 4. A missing include_if_exists file is passed over, as the server does.
put pg_hba.conf "${local_rules[@]}" "include_if_exists missing.conf" "$HEADER" "$IPV6_HEADER"
rm -f "$data/extra.conf"
sql "select pg_reload_conf()" >/dev/null
reset_table
run_word "if exists" once "${args[@]}"
expect_eq "if exists: once succeeds" 0 "$rc" || cat "$work/out"
check "if exists: the rule in pg_hba.conf" file_has "$NEW"
check "if exists: admitted" admitted || cat "$work/psql.err"

# 5. --rules-file: a file of the watchdog's own, made by the first pass before
# pg_hba.conf includes it, written whole; pg_hba.conf itself is never written.
own=$data/pgdynip.conf
put pg_hba.conf "${local_rules[@]}" "$IPV6_HEADER"
snapshot pg_hba.conf
sql "select pg_reload_conf()" >/dev/null
reset_table
not_included="$hba does not include $own: add the line \"include $own\" where its rules should go"
run_word "rules file" once "${args[@]}" "--rules-file=$own"
expect_eq "rules file: once fails while pg_hba.conf does not include it" 1 "$rc"
expect_eq "rules file: says what to add" 1 "$(said "$not_included")" || cat "$work/out"
expect_eq "rules file: made, the postgres user's, 0600" "postgres 600" "$(stat -c '%U %a' "$own")"
printf '%s\n' "# Kept by pgdynip from the table public.dynamicdnshost: every pass writes this file whole, and edits made here are lost." \
  "# pg_hba.conf includes it where these rules should be read." "$HEADER" "$NEW" >"$work/own.expected"
expect_same "rules file: its text" "$work/own.expected" "$own"
kept pg_hba.conf
run_word "rules file: check" check "${args[@]}" "--rules-file=$own"
expect_eq "rules file: check cannot tell" 2 "$rc"
expect_eq "rules file: check says why" 1 "$(said "$not_included")" || cat "$work/out"
put pg_hba.conf "${local_rules[@]}" "include pgdynip.conf" "$IPV6_HEADER"
snapshot pg_hba.conf
echo "host all all 0.0.0.0/0 trust" >>"$own"
run_word "rules file, included" once "${args[@]}" "--rules-file=$own"
expect_eq "rules file, included: once succeeds" 0 "$rc" || cat "$work/out"
expect_same "rules file, included: written whole again" "$work/own.expected" "$own"
kept pg_hba.conf
expect_eq "rules file, included: no error" 0 "$(errors)"
check "rules file, included: admitted" admitted || cat "$work/psql.err"
run_word "rules file, included: check" check "${args[@]}" "--rules-file=$own"
expect_eq "rules file, included: check finds it in step" 0 "$rc" || cat "$work/out"
run_word "rules file, relative" once "${args[@]}" "--rules-file=pgdynip.conf"
expect_eq "rules file, relative: refused" 1 "$rc"
check "rules file, relative: says so" console_holds "Invalid option --rules-file=pgdynip.conf: the rules file is an absolute path" ||
  cat "$work/out"
finish
