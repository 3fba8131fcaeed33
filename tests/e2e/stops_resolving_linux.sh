# A name that stops resolving between passes, end to end on Linux: reported on
# every pass, and the row keeps its old addresses and, its last update being
# recent, its rule. The pass that loses it still counts the marker row (its
# second pass) and rewrites the file with the rule kept; the pass after that
# counts nothing and leaves the file alone.
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-fault-scene.sh"

default_scene
rewriting_pass "stops resolving: while it resolves"
check "stops resolving: the rule while it resolves" file_has "$(rule $A)"
kept=$(sql "select rec_changed from dynamicdnshost where dynhostname = 'client.example.test'")
set_hosts_file
for n in 2 3; do
  cp "$hba" "$work/hba.before"
  sql "update dynamicdnshost set rec_changed = null where dynhostname = '$MARKER'"
  run_pass quiet "${args[@]}"
  expect_eq "stops resolving, pass $n: reported" 1 "$(grep -c "^Can't resolve host IP System error, (OS Code -2):" "$work/out")"
  expect_eq "stops resolving, pass $n: the row untouched" "|$A|$kept" \
    "$(sql "select coalesce(previous_ip, '') || '|' || current_ip || '|' || rec_changed from dynamicdnshost where dynhostname = 'client.example.test'")"
done
check "stops resolving: the rule stays through the failed look-ups" file_has "$(rule $A)"
expect_same "stops resolving: pass 3 leaves the file alone" "$work/hba.before" "$hba"
expect_eq "stops resolving: the server accepts the file" 0 "$(rules_in_error)"
finish
