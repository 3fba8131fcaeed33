# A pass over a large table waits on the client library's socket for its
# answers and never sleeps, and it reads them in batches, not one read per
# answer: the table test's large case (20,000 rows), traced, calls no nanosleep
# or clock_nanosleep in any thread, and reads its socket fewer than 2,000 times.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
program=$1 hosts=$2
new_work_dir
trace=$work/trace
bash "$PGDYNIP_SOURCE_DIR/tests/support/with-hosts" "$hosts" \
  strace -f -qq -e trace=nanosleep,clock_nanosleep,recvfrom -o "$trace" \
  "$program" --gtest_filter=HostTable.ALargeTableKeepsEachRowsCommitAlone >"$work/out" 2>&1
rc=$?
check "the large pass passes under the trace" test "$rc" -eq 0 || cat "$work/out"
check "the large case ran" grep -q '^\[  PASSED  \] 1 test' "$work/out" || cat "$work/out"
sleeps=$(grep -c 'nanosleep(' "$trace")
check "no sleep in the pass ($sleeps)" test "$sleeps" -eq 0 || grep 'nanosleep(' "$trace" | head -n 5
reads=$(grep -c 'recvfrom(' "$trace")
check "the answers read in batches ($reads reads)" test "$reads" -lt 2000
finish
