# Faults and hostile input, end to end on Linux: the built program as a separate
# process against a cluster of the test's own (a private process table and mount
# namespace, a private /etc/hosts, a network namespace with its own loopback for
# a slow name server). One runner walks a table of cases; each case sets the
# scene, runs one pass and checks the console, pg_hba.conf and the table.
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-fault-scene.sh"

# --- Set-ups, their undo steps and the checks beyond the table's columns.
setup_hba_missing() { rm "$hba"; }
setup_hba_empty() { : >"$hba"; }
setup_hba_full_fs() {
  mkdir -p "$work/full"
  mount -t tmpfs -o size=64k,mode=755,uid="$(id -u postgres)" tmpfs "$work/full" || return 1
  cp -p "$hba" "$work/full/pg_hba.conf" && ln -sf "$work/full/pg_hba.conf" "$hba"
  # Fills the disk, and so ends in failure.
  dd if=/dev/zero of="$work/full/filler" bs=1k count=1000 2>/dev/null || true
}
undo_hba_full_fs() {
  [ -L "$hba" ] && touch "$work/link-kept"
  ls -a "$work/full" >"$work/full.ls"
  rm -f "$hba"; cp -p "$work/full/pg_hba.conf" "$hba"; umount "$work/full"
}
check_hba_full_fs() {
  expect_eq "$1: nothing left beside the file" ". .. filler pg_hba.conf" "$(paste -sd ' ' "$work/full.ls")"
  check "$1: the link stays" test -e "$work/link-kept"
}

garbage_line() { printf '#'; head -c 3000 /dev/urandom | tr -d '\r\n\000'; }
setup_hba_garbage_only() { head -c 8192 /dev/urandom >"$hba"; }
setup_hba_garbage_comments() {
  garbage_line >"$work/garbage.1"; garbage_line >"$work/garbage.2"
  { cat "$work/garbage.1"; echo; cat "$work/hba.pristine" "$work/garbage.2"; echo; } >"$hba"
}
carries_garbage() { grep -qaxF -f "$work/garbage.1" "$hba" && grep -qaxF -f "$work/garbage.2" "$hba"; }
check_hba_garbage_comments() { check "$1: garbage comments carried through" carries_garbage; }

setup_hba_long_line() {
  { printf '# '; head -c $((1024 * 1024)) /dev/zero | tr '\0' x; echo; } >"$work/long.line"
  cat "$work/long.line" "$work/hba.pristine" >"$hba"
}
check_hba_long_line() {
  expect_eq "$1: the long line carried through" "$(md5sum <"$work/long.line")" "$(head -n 1 "$hba" | md5sum)"
}

setup_hba_cr_only() { tr '\n' '\r' <"$work/hba.pristine" >"$hba"; }
check_hba_cr_only() { check "$1: LF line ends" not grep -q $'\r' "$hba"; }

setup_pg_ctl_missing() { mount -t tmpfs -o size=1m tmpfs "$PG_BIN"; }
undo_pg_ctl_missing() { umount "$PG_BIN" 2>/dev/null; }
at_exit undo_pg_ctl_missing  # before the cluster's stop, which needs pg_ctl

setup_pg_ctl_as_root() { run_as=root; }
check_pg_ctl_as_root() {
  expect_eq "$1: owner kept" "postgres postgres" "$(stat -c '%U %G' "$hba")"
  check "$1: the refusal is in the reload line" grep -q 'exit code 1' "$work/out"
}

setup_server_down() { cluster_stop "$pg"; }
undo_server_down() { cluster_run "$pg"; }

setup_several_addresses() {
  set_hosts_file "$A client.example.test" "10.20.31.1 client.example.test" "10.20.32.1 client.example.test"
}
# One of the three (the resolver may sort them), the same in the table and the file.
is_one_of() {
  local want=$1 word; shift
  for word in "$@"; do [ "$word" = "$want" ] && return 0; done
  return 1
}
check_several_addresses() {
  local first
  first=$(sql "select current_ip from dynamicdnshost where id = (select min(id) from dynamicdnshost)")
  check "$1: one of its addresses (got [$first])" is_one_of "$first" "$A" 10.20.31.1 10.20.32.1
  check "$1: the rule for it" file_has "$(rule "$first")"
  expect_eq "$1: one rule for the name" 1 "$(grep -c '^host    postgres .*10\.20\.3' "$hba")"
}

# A name that only the test's name server knows, and it answers after 2 s.
setup_slow_resolver() {
  sql "update dynamicdnshost set dynhostname = 'slow.example.test' where dynhostname = 'client.example.test'"
}
check_slow_resolver() { check "$1: its rule" file_has "$(rule 10.20.40.1)"; }

# name | until | exit code | console (extended regex on the first line after the start-up lines) |
#   pg_hba.conf: new (rewritten, server accepts it), same (byte for byte), absent | table
both="$A,$MARKER"
reloaded='^\* Reloading conf .* \(server signaled$'
cases=(
  "hba_missing|quiet|running|none|absent|$both"
  "hba_empty|quiet|running|none|same|$both"
  "hba_read_only|exit|1|^Unknown error : Access denied$|same|$both"
  "hba_full_fs|exit|1|^Unknown error : Disk Full$|same|$both"
  "hba_garbage_only|quiet|running|none|same|$both"
  "hba_garbage_comments|reload|running|$reloaded|new|$both"
  "hba_long_line|reload|running|$reloaded|new|$both"
  "hba_cr_only|reload|running|$reloaded|new|$both"
  "pg_ctl_missing|exit|1|^Unknown error : Failed to execute .*pg_ctl|new|$both"
  "pg_ctl_as_root|reload|running|cannot be run as root|new|$both"
  "password_wrong|exit|1|^Connection failed SQL Error: .*password authentication failed|same|-,-"
  "server_down|exit|1|^Unknown error : Can't detect PostgreSQL datafiles$|same|-,-"
  "several_addresses|reload|running|^\* Reloading conf|new|"
  "slow_resolver|reload|running|$reloaded|new|10.20.40.1,$MARKER"
  "hostile_rows|reload|running|^No rule for 192\.0\.2\.3: |new|192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5,192.0.2.6,192.0.2.7,192.0.2.8,192.0.2.9,192.0.2.10,-,-,-,-,-,-,-,-,-,-,$MARKER"
)
run_cases
finish
