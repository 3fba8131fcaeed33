# A fleet follows one table through PostgreSQL's own logical replication, on
# Linux: a publisher and two subscribers (three clusters of the test's own,
# wal_level=logical), each with its own watchdog and --listen, in a network
# namespace whose loopback also carries the clients' addresses (every server
# listens there too, so a connection from one is a real client). The publisher
# publishes the administrator's columns; the triggers of doc/fleet.md, enabled
# ALWAYS on the subscribers, wake each subscriber's watchdog for a replicated
# change, and only for a change of a rule column. Every pass after a
# watchdog's first is woken by a notification or by SIGHUP: the five-minute
# timer never comes round during the test.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
export LC_ALL=C

A=192.0.2.250 B=198.51.100.250
if ! { ip link set lo up && ip addr add "$A/32" dev lo && ip addr add "$B/32" dev lo; }; then
  echo "the loopback of the test's network namespace takes no addresses"
  exit 1
fi
new_work_dir
mount_hosts_file "$A client.fleet.test" "$B moved.fleet.test" "$A second.fleet.test" || { fail "private hosts file"; finish; }
. "$PGDYNIP_SOURCE_DIR/tests/support/fleet.sh"

SUBSCRIBERS=(east west)
SERVERS=(central "${SUBSCRIBERS[@]}")
for name in "${SERVERS[@]}"; do
  # Every statement is logged: the reads of a woken watchdog show there.
  fleet_server "$name" -c "listen_addresses=127.0.0.1,$A,$B" -c log_statement=all || { fail "$name: cluster"; finish; }
done
check "the server is 15 or later" test "$(fleet_sql central "select current_setting('server_version_num')::int")" -ge 150000
fleet_publish central || { fail "the publication"; finish; }
for name in "${SUBSCRIBERS[@]}"; do
  fleet_subscribe "$name" central || { fail "$name: the subscription"; finish; }
done

# every_server WHAT CHECK ADDRESS [SERVERS...]: CHECK (admitted, refused) comes
# true for a client at ADDRESS on each server within 20 s.
admitted() { fleet_admits "$@"; }
refused() { not fleet_admits "$@"; }
every_server() {
  local what=$1 state=$2 address=$3 name
  shift 3
  [ $# -gt 0 ] || set -- "${SERVERS[@]}"
  for name in "$@"; do
    check "$what: $address $state by $name" wait_until 20 "$state" "$name" "$address" || cat "$work/$name.out"
  done
}
# has_rule NAME ADDRESS: the server's file holds the rule for ADDRESS's /24.
has_rule() { grep -qaxF "$(rule "$2")" "$(fleet_hba "$1")"; }
rule_in_every_file() {
  local name
  for name in "${SERVERS[@]}"; do check "$1: $name's file has $2's rule" has_rule "$name" "$2"; done
}
no_rule_in_any_file() {
  local name
  for name in "${SERVERS[@]}"; do check "$1: $name's file has no rule for $2" not has_rule "$name" "$2"; done
}
written() { fleet_sql "$1" "select coalesce(string_agg(concat_ws(' ', id, previous_ip, current_ip, rec_changed), ','
  order by id), '-') from dynamicdnshost"; }
RULE_READ='statement: select id,dynhostname,databasename,active from "public"."dynamicdnshost"'
log_size() { stat -c %s "$(fleet_dir "$1")/server.log"; }
reads_since() { tail -c +"$(($2 + 1))" "$(fleet_dir "$1")/server.log" | grep -c "$RULE_READ"; }

for name in "${SUBSCRIBERS[@]}"; do fleet_watchdog "$name" --listen-interval=1; done
for name in "${SUBSCRIBERS[@]}"; do
  check "$name: listening" wait_until 30 fleet_listening "$name" || cat "$work/$name.out"
done

# 1. An insert on the publisher: each subscriber's watchdog is woken by the
# replicated row and writes its own columns in its own table; nothing of it
# travels back to the publisher, whose own watchdog has not run yet.
fleet_sql central "insert into dynamicdnshost (dynhostname, databasename) values ('client.fleet.test', 'postgres')"
every_server "insert" admitted "$A" "${SUBSCRIBERS[@]}"
for name in "${SUBSCRIBERS[@]}"; do
  expect_eq "insert: $name keeps its own columns" t \
    "$(fleet_sql "$name" "select current_ip = '$A' and rec_changed is not null from dynamicdnshost")"
done
fleet_received central "${SUBSCRIBERS[@]}" || fail "the subscribers receive the publisher's changes"
expect_eq "insert: the subscribers' writes never reach the publisher" "1" "$(written central)"

# 2. The publisher's own watchdog: its first pass writes every row's columns on
# the publisher, which replication carries to the subscribers as updates of the
# published columns alone. They keep their own columns and wake nobody.
declare -A kept offset
for name in "${SUBSCRIBERS[@]}"; do kept[$name]=$(written "$name") offset[$name]=$(log_size "$name"); done
fleet_watchdog central --listen-interval=1
every_server "the publisher's watchdog" admitted "$A" central
check "the publisher's pass wrote its columns" test "$(written central)" != 1
fleet_received central "${SUBSCRIBERS[@]}" || fail "the publisher's pass reaches the subscribers"
sleep 2
for name in "${SUBSCRIBERS[@]}"; do
  expect_eq "the publisher's pass: $name's own columns kept" "${kept[$name]}" "$(written "$name")"
  expect_eq "the publisher's pass: $name's watchdog not woken" 0 "$(reads_since "$name" "${offset[$name]}")"
done
# Without the WHEN clause the same pass wakes a subscriber: the apply worker
# marks every column it receives as updated, so a trigger on the update of the
# rule columns fires for each row the publisher's watchdog writes.
fleet_sql west "drop trigger dynamicdnshost_notify_update on dynamicdnshost;
  create trigger dynamicdnshost_notify_update after update of dynhostname, databasename, active
    on dynamicdnshost for each row execute function dynamicdnshost_notify();
  alter table dynamicdnshost enable always trigger dynamicdnshost_notify_update" >/dev/null
offset[east]=$(log_size east) offset[west]=$(log_size west) before=$(written central)
kill -HUP "${fleet_pids[central]}"
publisher_passed() { [ "$(written central)" != "$before" ]; }
check "a pass of the publisher on demand" wait_until 20 publisher_passed
fleet_received central "${SUBSCRIBERS[@]}" || fail "the publisher's second pass reaches the subscribers"
sleep 2
expect_eq "the publisher's pass, with the WHEN clause: east not woken" 0 "$(reads_since east "${offset[east]}")"
check "the publisher's pass, without the WHEN clause: west woken" test "$(reads_since west "${offset[west]}")" -ge 1
fleet_sql west "drop trigger dynamicdnshost_notify_update on dynamicdnshost; $FLEET_UPDATE_TRIGGER_SQL;
  alter table dynamicdnshost enable always trigger dynamicdnshost_notify_update" >/dev/null || fail "west's trigger back"

# 3. The changes an administrator makes on the publisher, each in every file and
# in what every server admits.
rule_in_every_file "insert" "$A"
fleet_sql central "update dynamicdnshost set dynhostname = 'moved.fleet.test' where dynhostname = 'client.fleet.test'"
every_server "move" admitted "$B"
every_server "move" refused "$A"
rule_in_every_file "move" "$B"
no_rule_in_any_file "move" "$A"
fleet_sql central "update dynamicdnshost set active = false"
every_server "deactivate" refused "$B"
no_rule_in_any_file "deactivate" "$B"
fleet_sql central "update dynamicdnshost set active = true"
every_server "reactivate" admitted "$B"
fleet_sql central "delete from dynamicdnshost"
every_server "delete" refused "$B"
no_rule_in_any_file "delete" "$B"
# A truncate reaches a subscriber as one, and wakes it by the statement-level
# trigger of the truncate.
fleet_sql central "insert into dynamicdnshost (dynhostname, databasename) values ('client.fleet.test', 'postgres')"
every_server "insert again" admitted "$A"
fleet_sql central "truncate dynamicdnshost"
every_server "truncate" refused "$A"
for name in "${SERVERS[@]}"; do expect_eq "$name: no rule in error" 0 "$(fleet_sql "$name" \
  "select count(*) from pg_hba_file_rules where error is not null")"; done

# 4. A subscriber stopped: its server and its watchdog. The publisher's change
# meanwhile reaches it once it is back, and its watchdog's first pass, or the
# notification of the change's late arrival, gives the rule.
fleet_watchdog_stop west
cluster_stop "$(fleet_dir west)"
fleet_sql central "insert into dynamicdnshost (dynhostname, databasename) values ('second.fleet.test', 'postgres')"
every_server "while west is stopped" admitted "$A" central east
cluster_run "$(fleet_dir west)" -c wal_level=logical -c "listen_addresses=127.0.0.1,$A,$B" -c log_statement=all ||
  fail "west started again"
fleet_watchdog west --listen-interval=1
every_server "west back" admitted "$A" west
expect_eq "west back: the row's copy" 1 "$(fleet_sql west "select count(*) from dynamicdnshost")"

# 5. The publisher stopped: the subscribers keep their rules, and their
# watchdogs go on with their copy of the table: a pass on demand follows the
# client's move to B.
fleet_watchdog_stop central
cluster_stop "$(fleet_dir central)"
for name in "${SUBSCRIBERS[@]}"; do cp "$(fleet_hba "$name")" "$work/$name.hba"; done
set_hosts_file "$B second.fleet.test"
for name in "${SUBSCRIBERS[@]}"; do kill -HUP "${fleet_pids[$name]}"; done
every_server "the publisher down" admitted "$B" "${SUBSCRIBERS[@]}"
every_server "the publisher down" refused "$A" "${SUBSCRIBERS[@]}"
for name in "${SUBSCRIBERS[@]}"; do
  expect_eq "the publisher down: $name's row updated in its own copy" "$B" \
    "$(fleet_sql "$name" "select current_ip from dynamicdnshost")"
  check "the publisher down: $name's watchdog still runs" kill -0 "${fleet_pids[$name]}"
done
finish
