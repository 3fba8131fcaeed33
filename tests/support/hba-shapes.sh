# The pg_hba.conf files of the real-files suites, as arrays of lines, their
# rendering before and after a pass, and the case each file is put through.
# Sourced after the suite sets CLIENT (the row's address), NEW (its rule), OLD1
# and OLD2 (rules an earlier pass wrote), OURS (a line in the watchdog's own
# layout) and TAB.
# shellcheck disable=SC2034,SC2154  # the arrays are read by name; the suite sets the rules
# The files. A line "+..." is there only after the pass (the row's rule), "-..."
# only before it (rules an earlier pass wrote); the others are there throughout.
admin_rules=(
  "# TYPE  DATABASE        USER            ADDRESS                 METHOD" ""
  "# \"local\" is for Unix domain socket connections only"
  "local   all             all                                     md5"
  "# IPv4 local connections:"
  "host    all             all             127.0.0.1/32            md5"
  "host all app 10.0.0.0/8 md5 # Application access" ""
  "# Kept by the HA manager: replication of the standby"
  "local replication standby trust"
  "hostssl replication standby all md5"
  "host all all 0.0.0.0/0 md5" "" "+$NEW"
  "# IPv6 local connections:"
  "host    all             all             ::1/128                 md5"
)
among_old_rules=(
  "local   all             all                                     md5"
  "# IPv4 local connections:"
  "host    all             all             127.0.0.1/32            md5"
  "host all app 10.0.0.0/8 md5 # Application access"
  "-$OLD1" "+$NEW" ""
  "local replication standby trust"
  "-$OLD2"
  "hostssl replication standby all md5" ""
  "# IPv6 local connections:"
  "host    all             all             ::1/128                 md5"
)
no_header=(
  "# Replica section: certificates only"
  "local   all             all                                     md5"
  "hostssl replication     replica         192.0.2.0/24            cert"
  "hostssl all             replica         192.0.2.0/24            cert" ""
  "host    all             all             127.0.0.1/32            md5"
  "host    all             all             all                     scram-sha-256" ""
)
old_guess=(
  "local   all             all                                     md5"
  "hostssl replication     replica         192.0.2.0/24            cert"
  "host    all             all             127.0.0.1/32            md5"
  "-$OLD1" "+$NEW"
  "hostssl all             replica         192.0.2.0/24            cert"
  "-$OLD2" ""
  "# IPv6 local connections:"
  "host    all             all             ::1/128                 md5"
)
tabs_no_header=(
  "local${TAB}all${TAB}all${TAB}md5"
  "host${TAB}all${TAB}all${TAB}127.0.0.1/32${TAB}md5"
  "host${TAB}all${TAB}all${TAB}::1/128${TAB}md5"
)
tabs=(
  "local${TAB}all${TAB}all${TAB}md5"
  "# IPv4 local connections:"
  "host${TAB}all${TAB}all${TAB}127.0.0.1/32${TAB}md5"
  "host${TAB}all${TAB}app${TAB}10.0.0.0/8${TAB}md5" "+$NEW"
  "# the end of the rules"
)
older_header=(
  "# TYPE  DATABASE    USER        IP-ADDRESS        IP-MASK           METHOD"
  "local   all         all                                             md5"
  "# IPv4-style local connections:"
  "host    all         all         127.0.0.1         255.255.255.255   md5" "+$NEW"
  "# IPv6-style local connections:"
  "host    all         all         ::1/128                             md5"
)
host_first=(
  "# The office, before the server's sections"
  "host    all             all             192.168.0.0/16          md5"
  "local   all             all                                     md5"
  "# IPv4 local connections:"
  "host    all             all             127.0.0.1/32            md5" "+$NEW"
  "# IPv6 local connections:"
  "host    all             all             ::1/128                 md5"
)

# render before|after LINE_END LINES...: the file as it is before or after the pass.
render() {
  local when=$1 end=$2 line; shift 2
  for line in "$@"; do
    case $line in
      +*) [ "$when" = before ] || printf '%s%s' "${line:1}" "$end" ;;
      -*) [ "$when" = after ] || printf '%s%s' "${line:1}" "$end" ;;
      *) printf '%s%s' "$line" "$end" ;;
    esac
  done
}


# case_file NAME ARRAY LINE_END written|notice|none OPEN|CLOSED: ARRAY's file with
# LINE_END in place of pg_hba.conf; the pass writes the row's rule (with the
# notice asking for the header), or nothing and says why; OPEN when another line
# of the file admits the client anyway. For each file: what the server refuses
# is no more than before, every line that is not one of the watchdog's rules
# keeps its bytes and its place, the row's rule is loaded, a second pass gives
# the same bytes, a third writes nothing and check finds the file in step.
# The suite defines put_hba FILE (the file in place, as the server keeps it),
# no_rules_said and notice_said (how often the console says each), and, where
# a real client comes from the row's address, refused and admitted (it sets
# real_client=1).
errors() { sql "select error from pg_hba_file_rules where error is not null order by error"; }
# The errors of the file now that the file before did not have.
new_errors() { errors | comm -13 "$work/errors.before" -; }
row_rule() {
  sql "select count(*) from pg_hba_file_rules where address = '$CLIENT' and netmask = '255.255.255.0'
       and database = '{postgres}' and auth_method = 'md5'"
}
case_file() {
  local name=$1 end=$3 outcome=$4 door=$5 state want
  local -n file_lines=$2
  render before "$end" "${file_lines[@]}" >"$work/before"
  render after "$end" "${file_lines[@]}" >"$work/after"
  put_hba "$work/before"
  sql "update dynamicdnshost set previous_ip = null, current_ip = null, rec_changed = null"
  errors >"$work/errors.before"
  [ -z "${real_client:-}" ] || [ "$door" = OPEN ] || check "$name: refused before the pass" wait_until 10 refused

  run_word "$name" once "${args[@]}"
  if [ "$outcome" = none ]; then
    expect_eq "$name: once fails" 1 "$rc"
    expect_eq "$name: says why" 1 "$(no_rules_said)" || cat "$work/out"
    expect_same "$name: the file untouched" "$work/before" "$hba"
    run_word "$name" check "${args[@]}"
    expect_eq "$name: check cannot tell" 2 "$rc"
    expect_eq "$name: check says why" 1 "$(no_rules_said)" || cat "$work/out"
    return
  fi
  expect_eq "$name: once succeeds" 0 "$rc" || cat "$work/out"
  if [ "$outcome" = notice ]; then want=1; else want=0; fi
  expect_eq "$name: the notice asking for the header" "$want" "$(notice_said)"
  expect_same "$name: the file after the pass" "$work/after" "$hba"
  grep -avE "$OURS" "$work/before" >"$work/theirs.before"
  grep -avE "$OURS" "$hba" >"$work/theirs.after"
  expect_same "$name: every other line in its place, byte for byte" "$work/theirs.before" "$work/theirs.after"
  expect_eq "$name: no error the file did not have" "" "$(new_errors)"
  expect_eq "$name: the row's rule loaded" 1 "$(row_rule)"
  [ -z "${real_client:-}" ] || check "$name: admitted after the pass" admitted || cat "$work/psql.err"

  # The pass after a move counts the row once more and writes the same bytes;
  # from the third pass on nothing is written at all.
  run_word "$name" once "${args[@]}"
  expect_eq "$name: a second pass succeeds" 0 "$rc"
  expect_same "$name: and gives the same bytes" "$work/after" "$hba"
  state=$(file_state)
  run_word "$name" once "${args[@]}"
  expect_eq "$name: a third pass writes nothing" "$state" "$(file_state)"
  run_word "$name" check "${args[@]}"
  expect_eq "$name: check finds it in step" 0 "$rc" || cat "$work/out"
}
