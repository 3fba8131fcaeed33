# The scene of an end-to-end test on Linux, sourced after lib.sh and
# watchdog.sh, with words that add to it:
#   in-memory    the test's folder on a file system in memory (commits and
#                flushes cost nothing, so a few hundred passes stay cheap)
#   own-network  the test runs in a network namespace of its own: its loopback
#                comes up, and a name server of the test's own answers every
#                look-up (slow.example.test after 2 s with 10.20.40.1, every
#                other name with "no such name" at once), so none leaves the machine
#   real-client  the loopback of the test's network namespace also carries
#                $CLIENT (192.0.2.250) and the cluster listens there too, so a
#                connection to it is a real client from that address: connects
#                (its address as the server sees it), admitted, and refused
#                (for want of a pg_hba.conf entry; psql's word in $work/psql.err)
# Always: a folder of the test's own, a private hosts file mounted over
# /etc/hosts (the test runs in a mount namespace of its own), and a cluster
# owned by the postgres user in $work/pg. All of it goes when the test's shell
# ends. The hosts file names localhost alone until the test sets it
# (set_hosts_file). Sets work, pg, hba, server_log, host_args, pass_secs and
# args (the options for the cluster as postgres), and CLIENT with real-client.
# shellcheck disable=SC2034,SC2154  # the scene sets what the suite and the other helpers read
in_memory='' own_network='' real_client=''
for word in "$@"; do
  case $word in
    in-memory) in_memory=1 ;;
    own-network) own_network=1 ;;
    real-client) real_client=1 ;;
  esac
done

unmount_work_dir() { umount -l "$work"; }
unmount_resolv_conf() { umount /etc/resolv.conf 2>/dev/null; }
stop_name_server() { kill "$dns_pid" 2>/dev/null; }
stop_cluster() { cluster_stop "$pg"; }

new_work_dir
if [ -n "$in_memory" ]; then
  mount -t tmpfs -o size=1g,mode=755 tmpfs "$work" || { echo "tmpfs for $work"; exit 1; }
  at_exit unmount_work_dir
fi
mount_hosts_file || { fail "private hosts file"; finish; }
if [ -n "$own_network" ]; then
  ip link set lo up || { echo "loopback of the test's network namespace"; exit 1; }
  echo "nameserver 127.0.0.1" >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf || { fail "private resolv.conf"; finish; }
  at_exit unmount_resolv_conf
  "$PGDYNIP_SOURCE_DIR/tests/support/slow-dns" 2 slow.example.test 10.20.40.1 >"$work/dns.log" 2>&1 </dev/null &
  dns_pid=$!
  at_exit stop_name_server
  wait_for "$work/dns.log" '^ready$' 10 || { fail "name server"; finish; }
fi

cluster_options=()
if [ -n "$real_client" ]; then
  CLIENT=192.0.2.250
  if ! { ip link set lo up && ip addr add "$CLIENT/24" dev lo; }; then
    echo "the loopback of the test's network namespace takes no addresses"
    exit 1
  fi
  cluster_options=(-c "listen_addresses=127.0.0.1,$CLIENT")
  connects() {
    PGPASSWORD=$(cat "$pg/password") psql -X -q -A -t -h "$CLIENT" -p "$(cat "$pg/port")" -U postgres -d postgres \
      -c "select inet_client_addr()" 2>"$work/psql.err"
  }
  admitted() { [ "$(connects)" = "$CLIENT" ]; }
  refused() { ! connects >/dev/null && grep -q "no pg_hba.conf entry for host \"$CLIENT\"" "$work/psql.err"; }
fi

pg=$work/pg
hba=$pg/data/pg_hba.conf
server_log=$pg/server.log
host_args=(-h 127.0.0.1)
pass_secs=60
at_exit stop_cluster
cluster_start "$pg" "${cluster_options[@]}" || exit 1
watchdog_pid=
at_exit stop_watchdog
args=(-d postgres -u postgres -p "$(cat "$pg/password")" "${host_args[@]}" -t "$(cat "$pg/port")")
