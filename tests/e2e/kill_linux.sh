# SIGKILL at random moments during passes over 200 rows, end to end on Linux.
# Each round moves the rows and kills the watchdog at a random delay within
# about one pass. After every kill pg_hba.conf is the whole old or the whole new
# version, the server reads it without error, its owner and mode are kept, and
# each row is either untouched or updated by that pass.
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-fault-scene.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/moving-rows.sh"
row_check_and_errors="select ($row_check) || ' ' || (select count(*) from pg_hba_file_rules where error is not null)"

# kill_round R: one round; fails and returns 1 when what the kill left is wrong.
# Sets got (the file's version) and updated (the rows the pass updated).
kill_round() {
  local torn errors meta bad=0
  move_rows "$1"
  start_watchdog "$work/out" "${args[@]}"
  sleep "$(awk -v r=$RANDOM -v ms="$window_ms" 'BEGIN { printf "%.3f", r / 32767 * ms / 1000 }')"
  kill -KILL "$watchdog_pid" 2>/dev/null
  wait "$watchdog_pid" 2>/dev/null
  got=$(version_of "$current" "$1")
  read -r torn updated errors <<<"$(sql "$row_check_and_errors")"
  meta=$(stat -c '%U %G %a' "$hba")
  [[ "$got" =~ ^[0-9]+$ ]] || { fail "kill $1: pg_hba.conf holds $got"; bad=1; }
  [ "$torn" = 0 ] || { fail "kill $1: $torn rows neither untouched nor updated"; bad=1; }
  [ "$meta" = "$(cat "$work/hba.meta")" ] || { fail "kill $1: owner and mode are $meta"; bad=1; }
  [ "$errors" = 0 ] || { fail "kill $1: the server finds $errors rules in error"; bad=1; }
  return $bad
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
  kill_round $round || { bad=1; break; }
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
check "kill: some kills landed during the table work" test "$partial" -gt 0
check "kill: kills landed before and after the swap" test "$swapped" -gt 0 -a "$swapped" -lt "$rounds"
round=$((rounds + 1))
move_rows $round
until_reload >/dev/null
expect_eq "kill: the next whole pass writes its version" $round "$(version_of $round)"
check "kill: no temporary file after a whole pass" not test -e "$hba.pgdynip-new"
finish
