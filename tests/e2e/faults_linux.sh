# Faults and hostile input, end to end on Linux: the built program as a separate
# process against a cluster of the test's own (a private process table and mount
# namespace, a private /etc/hosts, a network namespace with its own loopback for
# a slow name server). One runner walks a table of cases; each case
# sets the scene, runs one pass and checks the console, pg_hba.conf and the table.
# Then the watchdog is killed at random moments during passes over 200 rows.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
export LC_ALL=C
work=$(realpath "$(mktemp -d)")
# Everything on a file system in memory: commits and flushes cost nothing, so a
# few hundred passes stay cheap.
mount -t tmpfs -o size=1g,mode=755 tmpfs "$work" || { echo "tmpfs for $work"; exit 1; }
watchdog_pid= dns_pid=
cleanup() {
  # Only the test's own shell cleans up: a background child killed before it
  # started its program would otherwise run this too.
  [ "$BASHPID" = "$$" ] || exit 0
  stop_watchdog
  umount "$PG_BIN" 2>/dev/null
  cluster_stop "$work/pg"
  umount "$work/full" 2>/dev/null
  umount /etc/hosts /etc/resolv.conf 2>/dev/null
  [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null
  umount -l "$work"
  rmdir "$work"
}
trap cleanup EXIT

ip link set lo up || { echo "loopback of the test's network namespace"; exit 1; }
A=10.20.30.40
MARKER=198.51.100.9
default_hosts() { set_hosts_file "$A client.example.test"; }
mount_hosts_file "$A client.example.test" || { fail "private hosts file"; finish; }
# The name server of the test's own: it knows slow.example.test (and answers
# after 2 s) and no other name, so no look-up leaves the machine.
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || { fail "private resolv.conf"; finish; }
"$PGDYNIP_SOURCE_DIR/tests/support/slow-dns" 2 slow.example.test 10.20.40.1 >"$work/dns.log" 2>&1 </dev/null &
dns_pid=$!
wait_for "$work/dns.log" '^ready$' 10 || { fail "name server"; finish; }

cluster_start "$work/pg" || exit 1
pg=$work/pg
hba=$pg/data/pg_hba.conf
server_log=$pg/server.log
sql() { cluster_psql "$pg" -c "$1"; }
rule() { printf 'host    %s       all         %s/24        md5' "$2" "$1"; }
WD_PASSWORD="wd-$RANDOM"
sql "$TABLE_SQL" || exit 1
sql "create role watchdog login password '$WD_PASSWORD'; grant select, update on dynamicdnshost to watchdog;
     alter role watchdog set log_statement = 'all'; create table canary (x int)"
args=(-d postgres -u watchdog -p "$WD_PASSWORD" -h 127.0.0.1 -t "$(cat "$pg/port")")
cp -p "$hba" "$work/hba.pristine"

# The table's usual rows: a name from the hosts file and a literal address, the
# last row, whose update marks the end of a pass's table work.
default_rows() {
  sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', ''), ('$MARKER', 'postgres')"
}
marker_done() { [ "$(sql "select rec_changed is not null from dynamicdnshost where dynhostname = '$MARKER'")" = t ]; }

# One pass, then the program is stopped or has ended. until: exit (the program
# ends by itself), reload (its reload line), quiet (the marker row is updated,
# then a moment for the file work, which writes nothing).
run_pass() {
  local until=$1; shift
  start_watchdog "$work/out" "$@"
  case $until in
    exit) wait_exit ;;
    reload) wait_for "$work/out" '^\)$' 60 || true; sleep 0.2; stop_watchdog; rc=running ;;
    quiet)
      for ((i = 0; i < 300; i++)); do marker_done && break; kill -0 "$watchdog_pid" 2>/dev/null || break; sleep 0.1; done
      sleep 0.5
      if kill -0 "$watchdog_pid" 2>/dev/null; then stop_watchdog; rc=running; else wait "$watchdog_pid"; rc=$?; fi
      ;;
  esac
}
# What the program wrote after its banner; "none" stands for nothing after
# "Monitoring..." and its empty line.
console_matches() {
  if [ "$1" = none ]; then [ -z "$(tail -n +10 "$work/out")" ]; else tail -n +5 "$work/out" | grep -Eaq -- "$1"; fi
}

# --- Set-ups: each may also set run_as, run_args, and a clean-up in undo.
setup_hba_missing() { rm "$hba"; }
setup_hba_empty() { : >"$hba"; }
setup_hba_read_only() { chmod 444 "$hba"; }
setup_hba_full_fs() {
  mkdir -p "$work/full"
  mount -t tmpfs -o size=64k,mode=755,uid="$(id -u postgres)" tmpfs "$work/full" || return 1
  cp -p "$hba" "$work/full/pg_hba.conf" && ln -sf "$work/full/pg_hba.conf" "$hba"
  dd if=/dev/zero of="$work/full/filler" bs=1k count=1000 2>/dev/null
  undo='[ -L "$hba" ] && touch "$work/link-kept"; ls -a "$work/full" >"$work/full.ls"
        rm -f "$hba"; cp -p "$work/full/pg_hba.conf" "$hba"; umount "$work/full"'
}
garbage_line() { printf '#'; head -c 3000 /dev/urandom | tr -d '\r\n\000'; }
setup_hba_garbage_only() { head -c 8192 /dev/urandom >"$hba"; }
setup_hba_garbage_comments() {
  garbage_line >"$work/garbage.1"; garbage_line >"$work/garbage.2"
  { cat "$work/garbage.1"; echo; cat "$work/hba.pristine" "$work/garbage.2"; echo; } >"$hba"
}
setup_hba_long_line() {
  { printf '# '; head -c $((1024 * 1024)) /dev/zero | tr '\0' x; echo; } >"$work/long.line"
  cat "$work/long.line" "$work/hba.pristine" >"$hba"
}
setup_hba_cr_only() { tr '\n' '\r' <"$work/hba.pristine" >"$hba"; }
setup_pg_ctl_missing() { mount -t tmpfs -o size=1m tmpfs "$PG_BIN"; undo='umount "$PG_BIN"'; }
setup_pg_ctl_as_root() { run_as=root; }
setup_password_wrong() { run_args=(-d postgres -u watchdog -p wrong -h 127.0.0.1 -t "$(cat "$pg/port")"); }
setup_server_down() { cluster_stop "$pg"; undo='cluster_run "$pg"'; }
setup_several_addresses() {
  set_hosts_file "$A client.example.test" "10.20.31.1 client.example.test" "10.20.32.1 client.example.test"
}
# A name that only the test's name server knows, and it answers after 2 s.
setup_slow_resolver() {
  sql "update dynamicdnshost set dynhostname = 'slow.example.test' where dynhostname = 'client.example.test'"
}
check_slow_resolver() { file_has "$(rule 10.20.40.1 postgres)" && pass "$1: its rule" || fail "$1: its rule"; }

# --- Checks beyond the table's columns.
check_hba_garbage_comments() {
  grep -qaxF -f "$work/garbage.1" "$hba" && grep -qaxF -f "$work/garbage.2" "$hba" &&
    pass "$1: garbage comments carried through" || fail "$1: garbage comments carried through"
}
check_hba_long_line() {
  expect_eq "$1: the long line carried through" "$(md5sum <"$work/long.line")" "$(head -n 1 "$hba" | md5sum)"
}
check_hba_cr_only() { grep -q $'\r' "$hba" && fail "$1: CR left" || pass "$1: LF line ends"; }
check_hba_full_fs() {
  expect_eq "$1: nothing left beside the file" ". .. filler pg_hba.conf" "$(echo $(cat "$work/full.ls"))"
  [ -e "$work/link-kept" ] && pass "$1: the link stays" || fail "$1: the link stays"
}
check_pg_ctl_as_root() {
  expect_eq "$1: owner kept" "postgres postgres" "$(stat -c '%U %G' "$hba")"
  grep -q 'exit code 1' "$work/out" && pass "$1: the refusal is in the reload line" ||
    fail "$1: the refusal is in the reload line"
}
# One of the three (the resolver may sort them), the same in the table and the file.
check_several_addresses() {
  local first
  first=$(sql "select current_ip from dynamicdnshost where id = (select min(id) from dynamicdnshost)")
  [[ " $A 10.20.31.1 10.20.32.1 " == *" $first "* ]] && pass "$1: one of its addresses" || fail "$1: got [$first]"
  file_has "$(rule "$first" postgres)" && pass "$1: the rule for it" || fail "$1: the rule for it"
  expect_eq "$1: one rule for the name" 1 "$(grep -c '^host    postgres .*10\.20\.3' "$hba")"
}

# name | until | exit code | console (extended regex, whole output after Monitoring...) |
#   pg_hba.conf: new (rewritten, server accepts it), same (byte for byte), absent | table
both="$A,$MARKER"
cases=(
  "hba_missing|quiet|running|none|absent|$both"
  "hba_empty|quiet|running|none|same|$both"
  "hba_read_only|exit|1|^Unknown error : Access denied$|same|$both"
  "hba_full_fs|exit|1|^Unknown error : Disk Full$|same|$both"
  "hba_garbage_only|quiet|running|none|same|$both"
  "hba_garbage_comments|reload|running|^\* Reloading conf .* \(server signaled$|new|$both"
  "hba_long_line|reload|running|^\* Reloading conf .* \(server signaled$|new|$both"
  "hba_cr_only|reload|running|^\* Reloading conf .* \(server signaled$|new|$both"
  "pg_ctl_missing|exit|1|^Unknown error : Failed to execute .*pg_ctl|new|$both"
  "pg_ctl_as_root|reload|running|cannot be run as root|new|$both"
  "password_wrong|exit|1|^Connection failed SQL Error: .*password authentication failed|same|-,-"
  "server_down|exit|1|^Unknown error : Can't detect PostgreSQL datafiles$|same|-,-"
  "several_addresses|reload|running|^\* Reloading conf|new|"
  "slow_resolver|reload|running|^\* Reloading conf .* \(server signaled$|new|10.20.40.1,$MARKER"
  "hostile_rows|reload|running|^Can't resolve host IP |new|192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5,192.0.2.6,192.0.2.7,192.0.2.8,192.0.2.9,192.0.2.10,-,-,-,-,-,-,-,-,-,-,$MARKER"
)

run_case() {
  local name until want_rc want_console want_file want_table
  IFS='|' read -r name until want_rc want_console want_file want_table <<<"$1"
  sql "delete from dynamicdnshost"
  default_rows
  install -o postgres -g postgres -m 600 "$work/hba.pristine" "$hba"
  default_hosts
  run_as=postgres run_args=("${args[@]}") undo=
  "setup_$name" || { fail "$name: set-up"; return; }
  [ -e "$hba" ] && cp "$hba" "$work/hba.before" && stat -L -c '%U %G %a' "$hba" >"$work/hba.meta"
  if [ "$run_as" = root ]; then
    start_watchdog_as_root "$work/out" "${run_args[@]}"
    wait_for "$work/out" '^\)$' 60 || true; sleep 0.2; stop_watchdog; rc=running
  else
    run_pass "$until" "${run_args[@]}"
  fi
  eval "$undo"
  expect_eq "$name: exit" "$want_rc" "$rc"
  console_matches "$want_console" && pass "$name: console" || { fail "$name: console"; cat -A "$work/out" | head -30; }
  case $want_file in
    absent) [ -e "$hba" ] && fail "$name: pg_hba.conf created" || pass "$name: pg_hba.conf not created" ;;
    same) expect_same "$name: pg_hba.conf untouched" "$work/hba.before" "$hba" ;;
    new)
      file_has "$(rule $MARKER postgres)" && pass "$name: new rules" || { fail "$name: new rules"; cat -A "$hba" | tail; }
      expect_eq "$name: the server accepts the file" 0 "$(rules_in_error)"
      ;;
  esac
  [ -e "$hba" ] && [ "$want_file" != absent ] && expect_eq "$name: owner and mode" "$(cat "$work/hba.meta")" \
    "$(stat -L -c '%U %G %a' "$hba")"
  [ -z "$want_table" ] || expect_eq "$name: table" "$want_table" "$(table_state)"
  if declare -f "check_$name" >/dev/null; then "check_$name" "$name"; fi
}

for c in "${cases[@]}"; do run_case "$c"; done

# --- A name that stops resolving between passes: reported on every pass, and
# the row keeps its old addresses and, its last update being recent, its rule.
# The pass that loses it still counts the marker row (its second pass) and
# rewrites the file with the rule kept; the pass after that counts nothing and
# leaves the file alone.
sql "delete from dynamicdnshost"
install -o postgres -g postgres -m 600 "$work/hba.pristine" "$hba"
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', ''), ('$MARKER', 'postgres')"
default_hosts
run_pass reload "${args[@]}"
file_has "$(rule $A postgres)" && pass "stops resolving: the rule while it resolves" || fail "stops resolving: first rule"
kept=$(sql "select rec_changed from dynamicdnshost where dynhostname = 'client.example.test'")
set_hosts_file
for n in 2 3; do
  cp "$hba" "$work/hba.before"
  sql "update dynamicdnshost set rec_changed = null where dynhostname = '$MARKER'"
  run_pass quiet "${args[@]}"
  expect_eq "stops resolving, pass $n: reported" 1 "$(grep -c "^Can't resolve host IP System error, (OS Code -2):" "$work/out")"
  expect_eq "stops resolving, pass $n: the row untouched" "|$A|$kept" \
    "$(sql "select coalesce(previous_ip, '') || '|' || current_ip || '|' || rec_changed from dynamicdnshost where dynhostname = 'client.example.test'")"
done
file_has "$(rule $A postgres)" && pass "stops resolving: the rule stays through the failed look-ups" ||
  fail "stops resolving: the rule stays through the failed look-ups"
expect_same "stops resolving: pass 3 leaves the file alone" "$work/hba.before" "$hba"
expect_eq "stops resolving: the server accepts the file" 0 "$(rules_in_error)"
default_hosts

# --- SIGKILL at random moments during passes over 200 rows. Round r moves every
# row i to an address of its own, 10.(20 + r mod 200).i.1, and kills the watchdog
# at a random delay within about one pass. After every kill pg_hba.conf is the
# whole old or the whole new version (the rules may come in any order: the server
# returns the rows as it likes), the server reads it without error, its owner and
# mode are kept, and each row is either untouched or updated by that pass.
sql "delete from dynamicdnshost"
install -o postgres -g postgres -m 600 "$work/hba.pristine" "$hba"
sql "insert into dynamicdnshost (dynhostname, databasename) select '10.20.' || i || '.1', 'postgres' from generate_series(0, 199) i;
     create table snapshot as select id, previous_ip, current_ip from dynamicdnshost"
generated='^host    postgres       all         10\.'
pristine_frame=$(grep -avE "$generated" "$work/hba.pristine" | md5sum)
rules_of() {
  awk -v o=$((20 + $1 % 200)) 'BEGIN { for (i = 0; i < 200; i++) printf "host    postgres       all         10.%d.%d.1/24        md5\n", o, i }' |
    sort | md5sum
}
# version_of R...: which of the rounds R the file is the whole version of, or what is wrong with it.
version_of() {
  local rules r
  [ "$(grep -avE "$generated" "$hba" | md5sum)" = "$pristine_frame" ] || { echo "the lines around the rules changed"; return; }
  rules=$(grep -aE "$generated" "$hba" | sort | md5sum)
  for r in "$@"; do [ "$rules" = "$(rules_of "$r")" ] && { echo "$r"; return; }; done
  echo "$(grep -caE "$generated" "$hba") rules of neither version"
}
# move_rows R: the rows move to round R's addresses; the snapshot keeps what they held.
move_rows() {
  sql "update dynamicdnshost set dynhostname = '10.$((20 + $1 % 200)).' || split_part(dynhostname, '.', 3) || '.1';
       delete from snapshot; insert into snapshot select id, previous_ip, current_ip from dynamicdnshost"
}
# Rows neither untouched nor updated by the pass, and rows updated by it.
row_check="select count(*) filter (where not (untouched or updated)) || ' ' || count(*) filter (where updated and not untouched)
  from (select d.previous_ip is not distinct from s.previous_ip and d.current_ip is not distinct from s.current_ip as untouched,
               d.previous_ip is not distinct from s.current_ip and d.current_ip = d.dynhostname as updated
        from dynamicdnshost d join snapshot s using (id)) r"
row_check_and_errors="select ($row_check) || ' ' || (select count(*) from pg_hba_file_rules where error is not null)"
# until_reload: the watchdog's time in ms until its reload line (10 ms steps), then stops it.
until_reload() {
  local start i
  start=$(date +%s%N)
  start_watchdog "$work/out" "${args[@]}"
  for ((i = 0; i < 3000; i++)); do grep -q '^)$' "$work/out" && break; sleep 0.01; done
  echo $((($(date +%s%N) - start) / 1000000))
  stop_watchdog
}

# A whole pass: its version, and the time a pass takes.
until_reload >/dev/null
pass_ms=$(until_reload)
expect_eq "kill: a whole pass writes the whole version" 0 "$(version_of 0)"
stat -c '%U %G %a' "$hba" >"$work/hba.meta"
rounds=${PGDYNIP_KILL_ROUNDS:-200}
bad=0 partial=0 swapped=0 current=0
# The kills fall at random within a window that follows the machine's pace: a
# kill that came before the table work widens it, one after the swap narrows it,
# so that kills keep landing on both sides however loaded the machine is.
window_ms=$((pass_ms * 12 / 10 + 1))
for ((round = 1; round <= rounds; round++)); do
  move_rows $round
  start_watchdog "$work/out" "${args[@]}"
  sleep "$(awk -v r=$RANDOM -v ms="$window_ms" 'BEGIN { printf "%.3f", r / 32767 * ms / 1000 }')"
  kill -KILL "$watchdog_pid" 2>/dev/null
  wait "$watchdog_pid" 2>/dev/null
  got=$(version_of $current $round)
  read -r torn updated errors <<<"$(sql "$row_check_and_errors")"
  meta=$(stat -c '%U %G %a' "$hba")
  [[ "$got" =~ ^[0-9]+$ ]] || { fail "kill $round: pg_hba.conf holds $got"; bad=1; }
  [ "$torn" = 0 ] || { fail "kill $round: $torn rows neither untouched nor updated"; bad=1; }
  [ "$meta" = "$(cat "$work/hba.meta")" ] || { fail "kill $round: owner and mode are $meta"; bad=1; }
  [ "$errors" = 0 ] || { fail "kill $round: the server finds $errors rules in error"; bad=1; }
  [ "$bad" = 0 ] || break
  ((updated > 0 && updated < 200)) && partial=$((partial + 1))
  if [ "$got" = $round ]; then
    swapped=$((swapped + 1)); current=$round
    window_ms=$((window_ms * 95 / 100 + 1))
  elif ((updated == 0)); then
    window_ms=$((window_ms * 11 / 10 + 1))
  fi
done
[ "$bad" = 0 ] && pass "kill: $rounds kills, each left a whole file, whole rows, owner and mode, no rule in error"
echo "kill: $partial kills during the table work, $swapped after the new file was in place (a pass takes ${pass_ms} ms; last window ${window_ms} ms)"
((partial > 0)) && pass "kill: some kills landed during the table work" || fail "kill: no kill landed during the table work"
((swapped > 0 && swapped < rounds)) && pass "kill: kills landed before and after the swap" || fail "kill: kills all on one side of the swap"
round=$((rounds + 1))
move_rows $round
until_reload >/dev/null
expect_eq "kill: the next whole pass writes its version" $round "$(version_of $round)"
[ -e "$hba.pgdynip-new" ] && fail "kill: a temporary file outlived a whole pass" || pass "kill: no temporary file after a whole pass"

# --- The server stopped in the middle of a pass (each update waits a little, so
# the pass lasts long enough to stop the server within it): the rows after the
# stop are reported and stay as they were, the file is still written whole, the
# failed reload shows in its line, and the program goes on.
sql "create function slow_update() returns trigger language plpgsql as 'begin perform pg_sleep(0.01); return new; end';
     create trigger slow before update on dynamicdnshost for each row execute function slow_update()"
round=$((round + 1))
move_rows $round
start_watchdog "$work/out" "${args[@]}"
for ((i = 0; i < 300; i++)); do
  [ "$(sql "select count(*) > 20 from dynamicdnshost d join snapshot s using (id) where d.current_ip = d.dynhostname")" = t ] && break
  sleep 0.05
done
# The watchdog is held while the server goes down, so that its reload comes
# only after the server is gone, never while it is still shutting down.
kill -STOP "$watchdog_pid"
as_postgres "$PG_BIN/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1 </dev/null
kill -CONT "$watchdog_pid"
wait_for "$work/out" '^\)$' 60
kill -0 "$watchdog_pid" 2>/dev/null && pass "server stopped: the program goes on" || fail "server stopped: the program ended"
stop_watchdog
cluster_run "$pg" || fail "server stopped: restart"
grep -q "^Can't resolve host IP SQL Error: " "$work/out" && pass "server stopped: the failed updates reported" ||
  { fail "server stopped: the failed updates reported"; head -20 "$work/out"; }
grep -q '^exit code 1$' "$work/out" && pass "server stopped: the failed reload shows" ||
  { fail "server stopped: the failed reload shows"; tail -n 8 "$work/out"; }
expect_eq "server stopped: the whole new file" $round "$(version_of $round)"
read -r torn updated <<<"$(sql "$row_check")"
expect_eq "server stopped: rows untouched or updated" 0 "$torn"
((updated > 0 && updated < 200)) && pass "server stopped: $updated rows updated before the stop" ||
  fail "server stopped: $updated rows updated"
expect_eq "server stopped: the server accepts the file" 0 "$(rules_in_error)"
finish
