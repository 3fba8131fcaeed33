# The POSIX writer tests: first as root (owner kept, links, the crash test), then
# the refusals as the unprivileged postgres user, with a 64 KiB tmpfs mounted in
# a private mount namespace as the full disk; last, under strace, edits made
# while the exchange of two names is held, and the replaces that expect the
# file's bytes on a file system that refuses the exchange (every renameat2
# answers EINVAL or ENOSYS).
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
[ "$(id -u)" = 0 ] || { echo "these tests need root (unshare, mount, a second user)"; exit 1; }

check "as root" "$probe" --gtest_filter='-WriterFaults.*'

new_work_dir
# shellcheck disable=SC2016  # expanded by the inner shell
check "as the postgres user" unshare -m sh -c 'mount -t tmpfs -o size=64k pgdynip-full "$1" && chown postgres "$1" &&
    PGDYNIP_FULL_DIR="$1" exec setpriv --reuid=postgres --regid=postgres --init-groups "$2" --gtest_filter="WriterFaults.*"' \
  sh "$work" "$probe"

check "strace" need_strace || finish
check "an edit while the exchange is held" strace -f -qq -o /dev/null --inject=renameat2:delay_enter=300ms \
  env PGDYNIP_EXCHANGE_HELD=1 "$probe" --gtest_filter='Writer.AnEditDuringTheExchangeIsSwappedBack'
for refusal in EINVAL ENOSYS; do
  check "without the exchange ($refusal)" strace -f -qq -o "$work/strace.log" \
    --inject=renameat2:error="$refusal" "$probe" --gtest_filter='Writer.*'
  check "without the exchange ($refusal): the exchange was refused" \
    grep -q "renameat2(.*RENAME_EXCHANGE) = -1 $refusal .*(INJECTED)" "$work/strace.log"
done
finish
