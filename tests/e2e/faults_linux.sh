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

# Started as root, the watchdog refuses after its banner, before it reads or
# writes anything: no discovery, no connection, no pg_ctl.
refusal="pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)"
# note_untouched FILE: keeps FILE's bytes, modification time and the server's
# reload count, for check_untouched.
note_untouched() {
  cp "$1" "$work/untouched.bytes" && stat -c '%Y.%y' "$1" >"$work/untouched.mtime" && sighups >"$work/untouched.sighups"
}
check_untouched() {
  expect_same "$1: bytes unchanged" "$work/untouched.bytes" "$2"
  expect_eq "$1: modification time unchanged" "$(cat "$work/untouched.mtime")" "$(stat -c '%Y.%y' "$2")"
  expect_eq "$1: no reload" "$(cat "$work/untouched.sighups")" "$(sighups)"
}
check_refused() {
  expect_eq "$1: the refusal after the banner" "$refusal" "$(sed -n 5p "$work/out")"
  expect_eq "$1: nothing after it" 5 "$(wc -l <"$work/out")"
}
setup_pg_ctl_as_root() { run_as=root; note_untouched "$hba"; }
check_pg_ctl_as_root() {
  check_refused "$1"
  check_untouched "$1" "$hba"
}

# Any local user may start a program named postgres whose command line names a
# root-owned file as its hba_file, in a directory whose postmaster.pid names the
# real server's port, and beside it a pg_ctl of that user's. A watchdog started
# as root afterwards touches neither. (The planted server is a copy of bash that
# waits on a FIFO: a builtin, so no child of another name is left behind.)
setup_planted_postmaster() {
  local planted=$work/planted
  mkdir -p "$planted/bin" "$planted/data" "$work/root-owned"
  cp /bin/bash "$planted/bin/postgres"
  printf '#!/bin/sh\ntouch %s/pg_ctl-ran\n' "$planted" >"$planted/bin/pg_ctl"
  chmod 755 "$planted/bin/pg_ctl"
  printf '%s\n' 1 "$planted/data" 1 "$(cat "$pg/port")" >"$planted/data/postmaster.pid"
  mkfifo -m 666 "$planted/wait"
  chown -R nobody:nogroup "$planted"
  install -m 600 -o root -g root "$work/hba.pristine" "$work/root-owned/pg_hba.conf"
  # shellcheck disable=SC2016  # "$0" is the planted bash's own, the FIFO
  (cd "$planted/data" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$planted/bin/postgres" \
    -c 'read -rt 600 <>"$0"' "$planted/wait" -c "hba_file=$work/root-owned/pg_hba.conf") </dev/null >/dev/null 2>&1 &
  planted_pid=$!
  wait_until 10 planted_started || return 1
  note_untouched "$work/root-owned/pg_hba.conf"
  run_as=root
}
planted_started() { [ "$(readlink "/proc/$planted_pid/exe")" = "$work/planted/bin/postgres" ]; }
undo_planted_postmaster() { kill "$planted_pid"; wait "$planted_pid" 2>/dev/null; }
check_planted_postmaster() {
  check_refused "$1"
  check_untouched "$1" "$work/root-owned/pg_hba.conf"
  check "$1: the planted pg_ctl never ran" not test -e "$work/planted/pg_ctl-ran"
}

# The login may read the server's settings: they agree with what discovery
# found, and the pass works as ever.
setup_settings_superuser() { run_args=(-d postgres -u postgres -p "$(cat "$pg/password")" "${host_args[@]}" -t "$(cat "$pg/port")"); }
setup_settings_member() { sql "grant pg_read_all_settings to watchdog"; }
undo_settings_member() { sql "revoke pg_read_all_settings from watchdog"; }

# A second server on this machine, started later, and the watchdog given a
# socket folder of its own whose socket, on a port no server names, leads to the
# first one: discovery takes the last server started, and the server reached
# says otherwise. Neither server's file is written, neither is reloaded.
setup_settings_disagree() {
  cluster_start "$work/pg2" || return 1
  cp "$work/pg2/data/pg_hba.conf" "$work/pg2.hba.before"
  reloads_before=$(sighups)
  local alias_port
  alias_port=$(free_port)
  mkdir -p "$work/alias" && ln -sf "$pg/.s.PGSQL.$(cat "$pg/port")" "$work/alias/.s.PGSQL.$alias_port"
  setup_settings_member
  run_args=(-d postgres -u watchdog -p "$WD_PASSWORD" -h "$work/alias" -t "$alias_port")
}
undo_settings_disagree() { undo_settings_member; cluster_stop "$work/pg2"; }
check_settings_disagree() {
  expect_same "$1: the second server's file untouched" "$work/pg2.hba.before" "$work/pg2/data/pg_hba.conf"
  expect_eq "$1: no reload of the first" "$reloads_before" "$(sighups)"
  check "$1: no reload of the second" not grep -q "received SIGHUP" "$work/pg2/server.log"
  check "$1: no reload line" not grep -q '^\* Reloading conf' "$work/out"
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
no_rules='^No rules written to .*/pg_hba\.conf: it has no "# IPv4 local connections:" line; add one where the rules should go$'
cases=(
  "hba_missing|quiet|running|^Can't read .*/pg_hba\.conf: No such file or directory$|absent|$both"
  "hba_empty|quiet|running|$no_rules|same|$both"
  "hba_read_only|exit|1|^Unknown error : Access denied: .*/pg_hba\.conf, OS user postgres: Permission denied$|same|$both"
  "hba_full_fs|exit|1|^Unknown error : Disk Full: .*/pg_hba\.conf, OS user postgres: No space left on device$|same|$both"
  "hba_garbage_only|quiet|running|$no_rules|same|$both"
  "hba_garbage_comments|reload|running|$reloaded|new|$both"
  "hba_long_line|reload|running|$reloaded|new|$both"
  "hba_cr_only|reload|running|$reloaded|new|$both"
  "pg_ctl_missing|exit|1|^Unknown error : Failed to execute .*pg_ctl|new|$both"
  "pg_ctl_as_root|exit|1|none|same|-,-"
  "planted_postmaster|exit|1|none|same|-,-"
  "settings_superuser|reload|running|$reloaded|new|$both"
  "settings_member|reload|running|$reloaded|new|$both"
  "settings_disagree|quiet|running|^pg_hba\.conf left alone: the server reached has data_directory $work/pg/data, discovery found $work/pg2/data/; hba_file $work/pg/data/pg_hba\.conf, discovery found $work/pg2/data/pg_hba\.conf; port $(cat "$pg/port"), discovery found [0-9]+$|same|$both"
  "password_wrong|exit|2|^Connection failed SQL Error: .*password authentication failed|same|-,-"
  "server_down|exit|1|^Unknown error : Can't detect PostgreSQL datafiles; no running server of OS user postgres listens on port [0-9]+; is the cluster started\?$|same|-,-"
  "several_addresses|reload|running|^\* Reloading conf|new|"
  "slow_resolver|reload|running|$reloaded|new|10.20.40.1,$MARKER"
  "hostile_rows|reload|running|^No rule for 192\.0\.2\.3: |new|192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5,192.0.2.6,192.0.2.7,192.0.2.8,192.0.2.9,192.0.2.10,-,-,-,-,-,-,-,-,-,-,$MARKER"
)
run_cases

# A reload that fails leaves it owed: the next pass finds the file in step and
# still reloads, with the real pg_ctl, and says so; the pass after it does not.
# The postmaster.pid that pg_ctl reads is unreadable during the first pass only.
# The watchdog's clock is moved on five minutes at a time (libfaketime reads
# the offset from a file), so that its later passes run at once.
faketime_lib=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime\.so\.1$' | head -n 1)
reload_lines() { grep -c "^)$" "$work/out"; }
sighups_above() { [ "$(sighups)" -gt "$1" ]; }
reload_lines_reach() { [ "$(reload_lines)" -ge "$1" ] || not watchdog_alive; }
owed_pass_over() { table_work_over && [ "$(sql "select count(*) from dynamicdnshost where rec_changed > '$1'")" = 2 ]; }
remove_faketime_memory() { rm -f "/dev/shm/faketime_shm_$watchdog_pid" "/dev/shm/sem.faketime_sem_$watchdog_pid"; }
owed_reload_case() {
  local name=reload_owed pid_file=$pg/data/postmaster.pid mode reloads first second
  local WATCHDOG_ENV=(env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$work/faketime" FAKETIME_CACHE_DURATION=1)
  [ -n "$faketime_lib" ] || { fail "$name: libfaketime (package faketime) is missing"; return; }
  default_scene
  # Nothing is counted: every row already holds its address; only the file differs.
  sql "update dynamicdnshost set previous_ip = '$A', current_ip = '$A' where dynhostname = 'client.example.test';
       update dynamicdnshost set previous_ip = '$MARKER', current_ip = '$MARKER' where dynhostname = '$MARKER'"
  mode=$(stat -c %a "$pid_file")
  chmod 000 "$pid_file"
  reloads=$(sighups)
  echo "+0" >"$work/faketime" && chmod 644 "$work/faketime"
  start_watchdog "$work/out" "${args[@]}"
  wait_until "$pass_secs" reload_lines_reach 1
  chmod "$mode" "$pid_file"
  first=$(tr -d '\r' <"$work/out" | grep -a '^\* Reloading conf' | head -n 1)
  check "$name: the first reload fails" grep -aq 'exit code 1' "$work/out"
  check "$name: its line as ever" grep -Eq '^\* Reloading conf [^,]* \(pg_ctl: could not open PID file' <<<"$first" || echo "$first"
  check "$name: the rule is written" file_has "$(rule "$MARKER")"
  expect_eq "$name: no reload yet" "$reloads" "$(sighups)"

  cp "$hba" "$work/hba.in-step"
  echo "+400" >"$work/faketime"
  wait_until "$pass_secs" reload_lines_reach 2
  second=$(tr -d '\r' <"$work/out" | grep -a '^\* Reloading conf' | sed -n 2p)
  check "$name: the next pass pays the owed reload" \
    grep -Eq '^\* Reloading conf .*, owed since the reload of .* failed \(server signaled$' <<<"$second" ||
    cat "$work/out"
  wait_until 10 sighups_above "$reloads"
  expect_eq "$name: the server reloaded" $((reloads + 1)) "$(sighups)"
  expect_same "$name: the file in step is not rewritten" "$work/hba.in-step" "$hba"

  echo "+800" >"$work/faketime"
  wait_until "$pass_secs" owed_pass_over "$(sql "select max(rec_changed) from dynamicdnshost")"
  sleep 0.5
  expect_eq "$name: once paid, no reload is owed" 2 "$(reload_lines)"
  expect_eq "$name: the server reloaded once" $((reloads + 1)) "$(sighups)"
  stop_watchdog
  remove_faketime_memory
}
if [ -z "${PGDYNIP_CASE:-}" ] || [ "$PGDYNIP_CASE" = reload_owed ]; then owed_reload_case; fi
finish
