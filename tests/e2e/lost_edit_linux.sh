# No edit of pg_hba.conf by hand is lost to a pass, end to end against a cluster
# of the test's own. strace holds the pass at the entry of its swap (the first
# rename or renameat2; the put-back's is the second) for 2 s, and the
# administrator edits the file meanwhile:
#   - a line appended after the pass read the file: the file stays as edited,
#     one line says so, nothing is reloaded, and `once` exits 1; in the cycle the
#     next pass splices its rules into the edited file and reloads;
#   - the server refuses a line that stands in the file, and the administrator
#     mends it before the put-back: the mended file stays, and the next pass
#     reloads it;
#   - the same append where the file system refuses the exchange (strace answers
#     EINVAL after the delay): the comparison before the plain rename keeps it.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh"
export LC_ALL=C
check "strace" need_strace || finish

set_hosts_file "$A client.example.test"
sql "$TABLE_SQL" || exit 1
sql "insert into dynamicdnshost (dynhostname, databasename) values ('client.example.test', 'postgres')" || exit 1

ADDED="host    all    all    192.0.2.77/32    md5"
REFUSED="host all all 1.2.3.4/99 md5"
CHANGED_LINE="pg_hba.conf changed while this pass ran: left as it is, the next pass starts from it"
MENDED_LINE="pg_hba.conf changed after this pass wrote it: left as it is, and not reloaded"
temporary=$hba.pgdynip-new

# start_traced OUT INJECT... ARGS...: the watchdog as start_watchdog starts it,
# under strace with each --inject=INJECT word given before the program's own
# arguments (the words up to "--"); $watchdog_pid names the watchdog itself, so
# signals reach it, and $tracer_pid strace.
tracer_pid=
start_traced() {
  local out=$1 injects=()
  shift
  while [ "$1" != -- ]; do injects+=(--inject="$1"); shift; done
  shift
  : >"$out"
  [ -x "$work/pgdynip" ] || install -m 755 "$PGDYNIP_EXE" "$work/pgdynip"
  strace -f -qq -o "$work/strace.log" "${injects[@]}" \
    setpriv --reuid=postgres --regid=postgres --init-groups env -C "$work" \
    "$work/pgdynip" "$@" >"$out" 2>"$out.stderr" </dev/null &
  tracer_pid=$!
  watchdog_pid=
  wait_until 10 find_traced_watchdog || fail "strace started no watchdog"
}
# The child of strace that runs the watchdog (strace forks short-lived children
# of its own to test the kernel's features first).
find_traced_watchdog() {
  local pid pids=()
  read -ra pids 2>/dev/null <"/proc/$tracer_pid/task/$tracer_pid/children"
  for pid in "${pids[@]}"; do
    if [ "$(readlink "/proc/$pid/exe")" = "$work/pgdynip" ]; then watchdog_pid=$pid; return 0; fi
  done
  return 1
}
tracer_alive() { kill -0 "$tracer_pid" 2>/dev/null; }
stop_traced() {
  [ -n "$tracer_pid" ] || return 0
  # While strace runs, its child has not been reaped: the id is still the watchdog's.
  if tracer_alive && [ -n "$watchdog_pid" ]; then kill "$watchdog_pid" 2>/dev/null; fi
  if ! wait_until 20 not tracer_alive; then
    fail "the traced watchdog did not end"
    [ -z "$watchdog_pid" ] || kill -KILL "$watchdog_pid" 2>/dev/null
  fi
  wait "$tracer_pid" 2>/dev/null
  rc=$?
  tracer_pid='' watchdog_pid=''
}
at_exit stop_traced

# The pass has written its temporary file and is held at the swap. holding_text
# TEXT: the temporary file holds TEXT (the put-back's, not the swap's).
swap_held() { [ -e "$temporary" ]; }
holding_text() { [ -e "$temporary" ] && [ "$(cat "$temporary")" = "$1" ]; }
reload_lines() { grep -c '^\* Reloading conf' "$work/out"; }
without_rule() { grep -vxF "$(rule "$1")" "$hba"; }
# The file as the administrator left it, with the pass's rule for ADDRESS spliced in.
edited_and_spliced() { [ "$(without_rule "$1")" = "$(cat "$work/edited")" ] && file_has "$(rule "$1")"; }

# once: the edit after the read is kept, said, not reloaded, exit 1.
reloads=$(sighups)
start_traced "$work/out" rename,renameat2:delay_enter=2s:when=1 -- once "${args[@]}"
check "once: the pass is held at its swap" wait_until 30 swap_held || cat "$work/out"
printf '%s\n' "$ADDED" >>"$hba"
cp "$hba" "$work/edited"
wait_until 30 not tracer_alive
stop_traced
expect_eq "once: exit code" 1 "$rc"
expect_same "once: the edited file byte for byte" "$work/edited" "$hba"
check "once: said" console_holds "$CHANGED_LINE" || cat "$work/out"
check "once: no reload line" not console_holds "* Reloading conf"
expect_eq "once: no reload" "$reloads" "$(sighups)"
check "once: no temporary file" not swap_held

# The cycle: the same, then the next pass starts from the edited file.
set_hosts_file "$B client.example.test"
start_traced "$work/out" rename,renameat2:delay_enter=2s:when=1 -- "${args[@]}"
check "cycle: the pass is held at its swap" wait_until 30 swap_held || cat "$work/out"
printf '%s\n' "# and one more by hand" >>"$hba"
cp "$hba" "$work/edited"
check "cycle: said" wait_until 30 console_holds "$CHANGED_LINE" || cat "$work/out"
expect_same "cycle: the edited file byte for byte" "$work/edited" "$hba"
expect_eq "cycle: no reload for that pass" "0 $reloads" "$(reload_lines) $(sighups)"
kill -HUP "$watchdog_pid"
check "cycle: the next pass reloads" wait_for "$work/out" "$RELOAD_END" 30
check "cycle: its rule in the edited file, every edit kept" edited_and_spliced "$B" || cat "$hba"
expect_eq "cycle: one reload" $((reloads + 1)) "$(sighups)"
stop_traced

# The put-back: a line the server refuses stands in the file, and a moved client
# makes the pass write. The administrator mends the line while the put-back is
# held; the mended file stays, and the next pass reloads it.
printf '%s\n' "$REFUSED" >>"$hba"
cp "$hba" "$work/before"
set_hosts_file "$A client.example.test"
reloads=$(sighups)
start_traced "$work/out" rename,renameat2:delay_enter=2s:when=2 -- "${args[@]}"
check "put-back: held" wait_until 30 holding_text "$(cat "$work/before")" || cat "$work/out"
grep -vxF "$REFUSED" "$hba" >"$work/edited"
cat "$work/edited" >"$hba"
check "put-back: said" wait_until 30 console_holds "$MENDED_LINE" || cat "$work/out"
check "put-back: the refusal" console_holds 'The server refuses pg_hba.conf line' || cat "$work/out"
check "put-back: not said put back" not console_holds "put back as it was"
expect_same "put-back: the mended file byte for byte" "$work/edited" "$hba"
check "put-back: the pass's rule in it" file_has "$(rule "$A")"
expect_eq "put-back: no reload for that pass" "0 $reloads" "$(reload_lines) $(sighups)"
kill -HUP "$watchdog_pid"
check "put-back: the next pass reloads" wait_for "$work/out" "$RELOAD_END" 30
expect_same "put-back: the mended file still" "$work/edited" "$hba"
expect_eq "put-back: one reload" $((reloads + 1)) "$(sighups)"
expect_eq "put-back: the server takes the file" 0 "$(rules_in_error)"
stop_traced

# A file system without the exchange: held at the exchange that it then refuses,
# the pass compares just before a plain rename, and keeps the edit.
set_hosts_file "$B client.example.test"
reloads=$(sighups)
start_traced "$work/out" renameat2:error=EINVAL:delay_enter=2s:when=1 -- once "${args[@]}"
check "no exchange: held" wait_until 30 swap_held || cat "$work/out"
printf '%s\n' "$ADDED" >>"$hba"
cp "$hba" "$work/edited"
wait_until 30 not tracer_alive
stop_traced
check "no exchange: the exchange was refused" grep -q 'RENAME_EXCHANGE) = -1 EINVAL .*(INJECTED)' "$work/strace.log"
expect_eq "no exchange: exit code" 1 "$rc"
expect_same "no exchange: the edited file byte for byte" "$work/edited" "$hba"
check "no exchange: said" console_holds "$CHANGED_LINE" || cat "$work/out"
expect_eq "no exchange: no reload" "$reloads" "$(sighups)"
check "no exchange: no temporary file" not swap_held
finish
