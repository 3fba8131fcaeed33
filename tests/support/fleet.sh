# A fleet on one machine, sourced after lib.sh and watchdog.sh: a publisher and
# subscribers, each a throwaway cluster (wal_level=logical) with the table, the
# row-level notify triggers of doc/fleet.md, and a watchdog of its own. The
# publisher publishes the columns the administrator keeps; each subscriber
# subscribes as the login fleet. Servers are named by their folder ($work/NAME).
# shellcheck disable=SC2034,SC2154  # the suite reads and sets the globals named here

FLEET_PUBLISHED="id, dynhostname, databasename, active"
FLEET_PASSWORD="fleet-$RANDOM"
# The triggers of doc/fleet.md: row-level, so that the apply worker fires them;
# the update's only when a rule column really changed.
FLEET_UPDATE_TRIGGER_SQL="create trigger dynamicdnshost_notify_update
  after update on dynamicdnshost for each row
  when ((old.dynhostname, old.databasename, old.active) is distinct from
        (new.dynhostname, new.databasename, new.active))
  execute function dynamicdnshost_notify()"
FLEET_TRIGGERS_SQL="create function dynamicdnshost_notify() returns trigger language plpgsql as \$\$
begin
  perform pg_notify('pgdynip', '');
  return null;
end \$\$;
create trigger dynamicdnshost_notify_rows
  after insert or delete on dynamicdnshost
  for each row execute function dynamicdnshost_notify();
$FLEET_UPDATE_TRIGGER_SQL;
create trigger dynamicdnshost_notify_truncate
  after truncate on dynamicdnshost
  for each statement execute function dynamicdnshost_notify()"
FLEET_ALWAYS_SQL="alter table dynamicdnshost enable always trigger dynamicdnshost_notify_rows;
alter table dynamicdnshost enable always trigger dynamicdnshost_notify_update;
alter table dynamicdnshost enable always trigger dynamicdnshost_notify_truncate"

fleet_dir() { echo "$work/$1"; }
fleet_sql() { cluster_psql "$(fleet_dir "$1")" -c "$2"; }
fleet_port() { cat "$(fleet_dir "$1")/port"; }
fleet_hba() { echo "$(fleet_dir "$1")/data/pg_hba.conf"; }

# fleet_server NAME [postgres options...]: a cluster in $work/NAME with the table
# and the triggers, logical replication on, stopped at the end.
fleet_servers=()
fleet_server() {
  local name=$1; shift
  cluster_start "$(fleet_dir "$name")" -c wal_level=logical "$@" || return 1
  fleet_servers+=("$name")
  fleet_sql "$name" "$TABLE_SQL; $FLEET_TRIGGERS_SQL" >/dev/null
}
fleet_stop_servers() { local name; for name in "${fleet_servers[@]}"; do cluster_stop "$(fleet_dir "$name")"; done; }
at_exit fleet_stop_servers

# fleet_publish NAME: the publication of the administrator's columns, and the
# login the subscribers connect with.
fleet_publish() {
  fleet_sql "$1" "create publication pgdynip_fleet for table public.dynamicdnshost ($FLEET_PUBLISHED);
    create role fleet login replication password '$FLEET_PASSWORD';
    grant select on public.dynamicdnshost to fleet" >/dev/null
}

# fleet_subscribe NAME PUBLISHER: the subscription, its triggers enabled ALWAYS;
# returns once the table's first copy is in.
fleet_subscribe() {
  fleet_sql "$1" "$FLEET_ALWAYS_SQL" >/dev/null &&
    PGOPTIONS="-c client_min_messages=warning" fleet_sql "$1" "create subscription pgdynip_$1
      connection 'host=127.0.0.1 port=$(fleet_port "$2") dbname=postgres user=fleet password=$FLEET_PASSWORD'
      publication pgdynip_fleet" >/dev/null &&
    wait_until 30 fleet_copied "$1"
}
fleet_copied() { [ "$(fleet_sql "$1" "select count(*) from pg_subscription_rel where srsubstate <> 'r'")" = 0 ]; }

# fleet_received PUBLISHER SUBSCRIBER...: true once each subscriber's apply
# worker has received all the publisher had written when it was asked (30 s at
# most); it applies what it receives at once.
fleet_received() {
  local publisher=$1 lsn name
  shift
  lsn=$(fleet_sql "$publisher" "select pg_current_wal_lsn()") || return 1
  for name in "$@"; do wait_until 30 fleet_has_received "$name" "$lsn" || return 1; done
}
fleet_has_received() {
  [ "$(fleet_sql "$1" "select received_lsn >= '$2' from pg_stat_subscription where relid is null")" = t ]
}

# fleet_watchdog NAME [ARGS...]: the server's own watchdog, as postgres, with
# --listen; its id in fleet_pids[NAME], its console in $work/NAME.out.
declare -A fleet_pids
fleet_watchdog() {
  local name=$1; shift
  start_watchdog "$work/$name.out" -d postgres -u postgres -p "$(cat "$(fleet_dir "$name")/password")" \
    -h 127.0.0.1 -t "$(fleet_port "$name")" --listen=pgdynip "$@"
  fleet_pids[$name]=$watchdog_pid
  watchdog_pid=
}
fleet_watchdog_stop() {
  local pid=${fleet_pids[$1]:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  fleet_pids[$1]=
}
fleet_stop_watchdogs() { local name; for name in "${!fleet_pids[@]}"; do fleet_watchdog_stop "$name"; done; }
at_exit fleet_stop_watchdogs
fleet_listening() { grep -q '^Listening on pgdynip' "$work/$1.out"; }

# fleet_admits NAME ADDRESS: a client at ADDRESS (an address of the loopback,
# which every server listens on) is admitted by the server of NAME.
fleet_admits() {
  [ "$(PGPASSWORD=$(cat "$(fleet_dir "$1")/password") PGCONNECT_TIMEOUT=2 psql -X -q -A -t -h "$2" \
    -p "$(fleet_port "$1")" -U postgres -d postgres -c "select inet_client_addr()" 2>/dev/null)" = "$2" ]
}
