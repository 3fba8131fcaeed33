# A name that stops resolving between passes, end to end on Linux: reported on
# every pass, and the row keeps its old addresses. The pass that loses it still
# counts the marker row (its second pass), so its rule leaves the file; the pass
# after that counts nothing and leaves the file alone.
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-fault-scene.sh"

default_scene
rewriting_pass "stops resolving: while it resolves"
check "stops resolving: the rule while it resolves" file_has "$(rule $A)"
set_hosts_file
for n in 2 3; do
  cp "$hba" "$work/hba.before"
  sql "update dynamicdnshost set rec_changed = null"
  run_pass quiet "${args[@]}"
  expect_eq "stops resolving, pass $n: reported" 1 "$(grep -c "^Can't resolve host IP System error, (OS Code -2):" "$work/out")"
  expect_eq "stops resolving, pass $n: the row untouched" "|$A|true" \
    "$(sql "select coalesce(previous_ip, '') || '|' || current_ip || '|' || (rec_changed is null) from dynamicdnshost where dynhostname = 'client.example.test'")"
done
check "stops resolving: the rule left the file on pass 2" not grep -qF "$A/24" "$hba"
expect_same "stops resolving: pass 3 leaves the file alone" "$work/hba.before" "$hba"
expect_eq "stops resolving: the server accepts the file" 0 "$(rules_in_error)"
finish
