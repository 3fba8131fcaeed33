# Under Wine: a pg_hba.conf that is a symbolic link (made on the Unix side, which
# Wine follows) keeps its link; the file it names gets the new text.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
helper=$1
new_work_dir
mkdir "$work/etc" "$work/t"
printf 'old\r\n' >"$work/etc/pg_hba.conf"
ln -s etc/pg_hba.conf "$work/pg_hba.conf"
# shellcheck disable=SC2086
$PGDYNIP_EMULATOR "$helper" rewrite-once "Z:${work//\//\\}\\pg_hba.conf" new >"$work/t/out" 2>/dev/null </dev/null
expect_eq "rewrite through the link" "0" "$?"
cat "$work/t/out"
check "the link stays" test -L "$work/pg_hba.conf"
printf 'new\r\n' >"$work/t/expected"
expect_same "the file it names has the new text" "$work/t/expected" "$work/etc/pg_hba.conf"
expect_eq "no temporary file" "etc pg_hba.conf t" "$(cd "$work" && echo *)"
expect_eq "nothing else in etc" "pg_hba.conf" "$(cd "$work/etc" && echo *)"
finish
