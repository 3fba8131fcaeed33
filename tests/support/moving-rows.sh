# 200 rows with literal addresses that move together, for the Linux suites that
# interrupt passes; sourced after fault-cases.sh and fault_scene. Round r moves
# every row i to an address of its own, 10.(20 + r mod 200).i.1. The rules may
# come in any order (the server returns the rows as it likes).
# shellcheck disable=SC2034,SC2154  # the scene and the suite set and read these globals
sql "delete from dynamicdnshost"
sql "insert into dynamicdnshost (dynhostname, databasename) select '10.20.' || i || '.1', 'postgres' from generate_series(0, 199) i;
     create table snapshot as select id, previous_ip, current_ip from dynamicdnshost"
generated='^host    postgres       all         10\.'
pristine_frame=$(grep -avE "$generated" "$work/hba.pristine" | md5sum)
rules_of() {
  awk -v o=$((20 + $1 % 200)) 'BEGIN { for (i = 0; i < 200; i++) printf "host    postgres       all         10.%d.%d.1/24        md5\n", o, i }' |
    sort | md5sum
}
# version_of R...: which of the rounds R the file is the whole version of, or what is wrong with it.
version_of() {
  local rules r
  [ "$(grep -avE "$generated" "$hba" | md5sum)" = "$pristine_frame" ] || { echo "the lines around the rules changed"; return; }
  rules=$(grep -aE "$generated" "$hba" | sort | md5sum)
  for r in "$@"; do [ "$rules" = "$(rules_of "$r")" ] && { echo "$r"; return; }; done
  echo "$(grep -caE "$generated" "$hba") rules of neither version"
}
# move_rows R: the rows move to round R's addresses; the snapshot keeps what they held.
move_rows() {
  sql "update dynamicdnshost set dynhostname = '10.$((20 + $1 % 200)).' || split_part(dynhostname, '.', 3) || '.1';
       delete from snapshot; insert into snapshot select id, previous_ip, current_ip from dynamicdnshost"
}
# Rows neither untouched nor updated by the pass, and rows updated by it.
row_check="select count(*) filter (where not (untouched or updated)) || ' ' || count(*) filter (where updated and not untouched)
  from (select d.previous_ip is not distinct from s.previous_ip and d.current_ip is not distinct from s.current_ip as untouched,
               d.previous_ip is not distinct from s.current_ip and d.current_ip = d.dynhostname as updated
        from dynamicdnshost d join snapshot s using (id)) r"
# until_reload: the watchdog's time in ms until its reload line (10 ms steps), then stops it.
until_reload() {
  local start
  start=$(date +%s%N)
  start_watchdog "$work/out" "${args[@]}"
  WAIT_STEP=0.01 wait_until 30 grep -q '^)$' "$work/out"
  echo $((($(date +%s%N) - start) / 1000000))
  stop_watchdog
}
