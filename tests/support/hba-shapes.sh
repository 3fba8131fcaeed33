# The pg_hba.conf files of the real-files suites, as arrays of lines, and their
# rendering before and after a pass. Sourced after the suite sets NEW (the row's
# rule), OLD1 and OLD2 (rules an earlier pass wrote) and TAB.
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

