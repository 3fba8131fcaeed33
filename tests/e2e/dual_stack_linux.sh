# Dual-stack clients end to end on Linux: the built program with --ipv6 (and
# --mask, --method) against a cluster of the test's own, in a network namespace
# whose loopback carries 2001:db8::10 and 192.0.2.250 (the C library asks for a
# family's addresses only when a non-loopback address of it exists), with the
# server listening on 2001:db8::10 too, so a connection from that address is a
# real IPv6 client. A private /etc/hosts names the clients. One runner walks a
# table of cases; each case runs passes and checks the file, what the server
# reads of it, the table, the console and real connections.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
if ! { ip link set lo up && ip addr add 2001:db8::10/64 dev lo && ip addr add 192.0.2.250/24 dev lo; }; then
  echo "the loopback of the test's network namespace takes no addresses"
  exit 1
fi
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C

SIX=2001:db8::10        # the loopback's address: connections from inside come from it
MOVED=2001:db8:1::5     # where six.example.test moves to
FOUR=192.0.2.9
MARKER=198.51.100.9
BEGIN='# IPv6 rules kept by pgdynip from dynamicdnshost: begin'
END='# IPv6 rules kept by pgdynip from dynamicdnshost: end'

# The server also listens on the IPv6 address.
cluster_stop "$pg"
cluster_run "$pg" -c "listen_addresses=127.0.0.1,$SIX" || exit 1

sql "$TABLE_SQL" || exit 1
WD_PASSWORD="wd-$RANDOM"
sql "create role watchdog login password '$WD_PASSWORD'; grant connect on database postgres to watchdog;
     grant usage on schema public to watchdog; grant select on dynamicdnshost to watchdog;
     grant update (previous_ip, current_ip, rec_changed) on dynamicdnshost to watchdog"
base_args=(-d postgres -u watchdog -p "$WD_PASSWORD" -h 127.0.0.1 -t "$(cat "$pg/port")")
cp -p "$hba" "$work/hba.pristine"

# six.example.test at $FOUR and $1 (IPv4 only when empty).
hosts_six() { set_hosts_file "$FOUR six.example.test" ${1:+"$1 six.example.test"}; }

# one_pass NAME reload|quiet OPTIONS...: one pass of a fresh run with the options.
one_pass() {
  local name=$1 want=$2; shift 2
  sql "update dynamicdnshost set rec_changed = null where dynhostname = '$MARKER'"
  if [ "$want" = reload ]; then
    run_pass reload "${base_args[@]}" "$@" || fail "$name: no reload line"
  else
    run_pass quiet "${base_args[@]}" "$@"
    check "$name: no reload line" not grep -q '^\* Reloading conf' "$work/out"
  fi
  expect_eq "$name: the server accepts the file" 0 "$(rules_in_error)"
}
rule6() { printf 'host    %s       all         %s        %s' "${3:-postgres}" "$1" "${2:-md5}"; }
has_line() { grep -qxF -- "$1" "$hba"; }
expect_line() { check "$1" has_line "$2" || cat "$hba"; }
expect_no_line() { check "$1" not has_line "$2" || cat "$hba"; }
# The lines between the markers.
marked_block() { sed -n "/^$BEGIN\$/,/^$END\$/p" "$hba"; }
console_has() { check "$1" console_holds "$2" || cat "$work/out"; }
# A real client from 2001:db8::10.
connects_from_six() {
  PGPASSWORD=$(cat "$pg/password") psql -X -q -A -t -h "$SIX" -p "$(cat "$pg/port")" -U postgres -d postgres \
    -c "select inet_client_addr()" 2>"$work/psql.err"
}
admitted() { [ "$(connects_from_six)" = "$SIX" ]; }
refused() { ! connects_from_six >/dev/null && grep -q "no pg_hba.conf entry for host \"$SIX\"" "$work/psql.err"; }

# Each case starts from the pristine file and the rows six.example.test and the marker.
start_case() {
  install -o postgres -g postgres -m 600 "$work/hba.pristine" "$hba"
  sql "select pg_reload_conf()" >/dev/null
  sql "delete from dynamicdnshost; insert into dynamicdnshost (dynhostname, databasename) values
       ('six.example.test', 'postgres'), ('$MARKER', 'postgres') $1"
}

# Both rules, a real connection admitted only once the pass put its rule in, and
# the rule following the AAAA record on the next pass (not counted: previous_ip
# stays; the file differs, so it is rewritten).
case_dual_stack() {
  start_case "" ; hosts_six "$SIX"
  check "$1: refused before the pass" refused
  one_pass "$1" reload --ipv6
  expect_line "$1: the IPv4 rule" "$(rule "$FOUR")"
  expect_line "$1: the IPv6 rule" "$(rule6 "$SIX/64")"
  expect_eq "$1: the rule between the markers" "$BEGIN|$(rule6 "$SIX/64")|$END" "$(marked_block | paste -sd '|')"
  check "$1: admitted after the pass" admitted || cat "$work/psql.err"
  expect_eq "$1: the server's view" "{postgres}|{all}|$SIX|ffff:ffff:ffff:ffff::|md5" \
    "$(sql "select database::text || '|' || user_name::text || '|' || address || '|' || netmask || '|' || auth_method
            from pg_hba_file_rules where address = '$SIX'")"
  hosts_six "$MOVED"
  one_pass "$1" reload --ipv6
  expect_line "$1: the rule follows the move" "$(rule6 "$MOVED/64")"
  expect_no_line "$1: the old rule gone" "$(rule6 "$SIX/64")"
  check "$1: refused after the move" refused
  expect_eq "$1: the IPv4 address only in the table" "$FOUR $FOUR" \
    "$(sql "select previous_ip || ' ' || current_ip from dynamicdnshost where dynhostname = 'six.example.test'")"
}

case_exact_rule() {
  start_case ""; hosts_six "$SIX"
  one_pass "$1" reload --ipv6=128
  expect_line "$1: the /128 rule" "$(rule6 "$SIX/128")"
  check "$1: admitted" admitted
}

case_narrowed() {
  start_case ""; hosts_six "$SIX"
  one_pass "$1" reload --ipv6 --mask=32 --method=scram-sha-256
  expect_line "$1: the IPv4 rule narrowed" "$(rule6 "$FOUR/32" scram-sha-256)"
  expect_line "$1: the IPv6 rule's method" "$(rule6 "$SIX/64" scram-sha-256)"
  expect_eq "$1: the server's view" "255.255.255.255|scram-sha-256 ffff:ffff:ffff:ffff::|scram-sha-256" \
    "$(sql "select string_agg(netmask || '|' || auth_method, ' ' order by line_number) from pg_hba_file_rules
            where address in ('$FOUR', '$SIX')")"
}

# No A record: the IPv6 rule, and no failure line for the name.
case_ipv6_only() {
  start_case ", ('only6.example.test', 'postgres')"
  set_hosts_file "2001:db8:2::20 only6.example.test"
  one_pass "$1" reload --ipv6
  expect_line "$1: its IPv6 rule" "$(rule6 2001:db8:2::20/64)"
  check "$1: no failure line for it" not grep -q "only6" "$work/out"
  console_has "$1: the name without either family fails as before" "Can't resolve host IP System error"
}

# Host texts and answers that give no IPv6 rule: text|the failure line's end.
refused_cases=(
  "::1|The address ::1 is a loopback address"
  "::|The address :: is an unspecified address"
  "::ffff:192.0.2.1|The address ::ffff:c000:201 is an IPv4-mapped address"
  "FE80::1|The address fe80::1 is a link-local address"
  "ff02::1|The address ff02::1 is a multicast address"
  "2001:db8::1%lo|The host text 2001:db8::1%lo holds ':' but is no IPv6 address"
  "[2001:db8::1]|The host text [2001:db8::1] holds ':' but is no IPv6 address"
  "2001:db8::1/64|The host text 2001:db8::1/64 holds ':' but is no IPv6 address"
  "host.example.test:5432|The host text host.example.test:5432 holds ':' but is no IPv6 address"
  "loop6.example.test|The address ::1 of loop6.example.test is a loopback address"
  "link6.example.test|The address fe80::7 of link6.example.test is a link-local address"
  # Answers whose /64 holds ::1, or stands for every IPv4 host behind a translator.
  "zero6.example.test|The address ::2 of zero6.example.test is an address of ::/8"
  "compat6.example.test|The address ::c000:20a of compat6.example.test is an address of ::/8"
  "xlat6.example.test|The address ::ffff:0:c000:20a of xlat6.example.test is an address of ::/8"
  "nat64.example.test|The address 64:ff9b::c000:20a of nat64.example.test is a NAT64 address"
)
case_refused_forms() {
  local c values="" text
  for c in "${refused_cases[@]}"; do values+=", ('${c%%|*}', 'postgres')"; done
  start_case "$values"
  set_hosts_file "$FOUR six.example.test" "$SIX six.example.test" "::1 loop6.example.test" \
    "fe80::7 link6.example.test" "::2 zero6.example.test" "::c000:20a compat6.example.test" \
    "::ffff:0:c000:20a xlat6.example.test" "64:ff9b::c000:20a nat64.example.test"
  one_pass "$1" reload --ipv6
  for c in "${refused_cases[@]}"; do
    text=${c%%|*}
    console_has "$1: $text reported" "Can't resolve host IP ${c#*|}"
  done
  expect_eq "$1: only six.example.test's rule between the markers" "$(rule6 "$SIX/64")" \
    "$(marked_block | sed '1d;$d')"
  expect_eq "$1: the refused rows untouched" 0 \
    "$(sql "select count(*) from dynamicdnshost where current_ip is not null
            and dynhostname not in ('six.example.test', '$MARKER')")"
}

# The markers go in once; pass after pass the file keeps its length; a second
# run with the same table is quiet.
case_idempotent() {
  start_case ""; hosts_six "$SIX"
  local lines
  one_pass "$1" reload --ipv6
  lines=$(wc -l <"$hba")
  expect_eq "$1: the markers come after the server's IPv6 section" \
    "# IPv6 local connections:|host    all             all             ::1/128                 md5|$BEGIN" \
    "$(grep -A2 '^# IPv6 local connections:' "$hba" | paste -sd '|')"
  for round in 1 2 3; do
    hosts_six "2001:db8:$round::10"
    one_pass "$1 rewrite $round" reload --ipv6
    expect_eq "$1: rewrite $round, the same number of lines" "$lines" "$(wc -l <"$hba")"
  done
  one_pass "$1 again" quiet --ipv6
  expect_eq "$1: one begin marker" 1 "$(grep -cxF "$BEGIN" "$hba")"
  expect_eq "$1: one end marker" 1 "$(grep -cxF "$END" "$hba")"
}

# Without --ipv6 the marked block stays as it is, even when the AAAA moved.
case_turned_off() {
  start_case ""; hosts_six "$SIX"
  one_pass "$1" reload --ipv6
  marked_block >"$work/block.before"
  hosts_six "$MOVED"
  sql "update dynamicdnshost set previous_ip = null"   # so the run without --ipv6 counts and rewrites
  one_pass "$1" reload
  expect_eq "$1: the block untouched" "$(cat "$work/block.before")" "$(marked_block)"
}

# With a column current_ip6: written each pass (NULL without an AAAA record), and
# kept through an outage for a day, as current_ip is. Without it, an outage
# drops the IPv6 rule at once.
case_ip6_column() {
  start_case ", ('four.example.test', 'postgres')"
  set_hosts_file "$FOUR six.example.test" "$SIX six.example.test" "192.0.2.77 four.example.test"
  one_pass "$1 without the column" reload --ipv6
  set_hosts_file "192.0.2.77 four.example.test"
  one_pass "$1 without the column, outage" reload --ipv6
  expect_line "$1: the IPv4 rule stays through the outage" "$(rule "$FOUR")"
  expect_no_line "$1: without the column the IPv6 rule goes at once" "$(rule6 "$SIX/64")"

  sql "alter table dynamicdnshost add column current_ip6 text; grant update (current_ip6) on dynamicdnshost to watchdog"
  set_hosts_file "$FOUR six.example.test" "$SIX six.example.test" "192.0.2.77 four.example.test"
  one_pass "$1 with the column" reload --ipv6
  expect_eq "$1: written" "$SIX|-" "$(sql "select string_agg(coalesce(current_ip6, '-'), '|' order by dynhostname desc)
    from dynamicdnshost where dynhostname in ('six.example.test', 'four.example.test')")"
  set_hosts_file "192.0.2.77 four.example.test"
  one_pass "$1 with the column, outage" quiet --ipv6
  expect_line "$1: the IPv6 rule kept from current_ip6" "$(rule6 "$SIX/64")"
  sql "update dynamicdnshost set rec_changed = localtimestamp - interval '25 hours' where dynhostname = 'six.example.test'"
  one_pass "$1 with the column, a day later" reload --ipv6
  expect_no_line "$1: after a day the rule goes" "$(rule6 "$SIX/64")"
  sql "alter table dynamicdnshost drop column current_ip6"
}

# A bad option ends the start after the banner, before the table is read.
case_bad_option() {
  start_case ""; hosts_six "$SIX"
  run_pass exit "${base_args[@]}" --ipv6=129
  expect_eq "$1: exit code (a wrong set-up)" 2 "$rc"
  expect_eq "$1: the message after the banner" \
    "Invalid option --ipv6=129: the IPv6 rules' prefix length is a whole number from 1 to 128" "$(sed -n 5p "$work/out")"
  expect_eq "$1: nothing more" 5 "$(wc -l <"$work/out")"
  expect_eq "$1: the table unread" "" "$(sql "select current_ip from dynamicdnshost where dynhostname = 'six.example.test'")"
}

for c in dual_stack exact_rule narrowed ipv6_only refused_forms idempotent turned_off ip6_column bad_option; do
  [ -n "${PGDYNIP_CASE:-}" ] && [ "$c" != "$PGDYNIP_CASE" ] && continue
  "case_$c" "$c"
done
finish
