# The POSIX writer tests: first as root (owner kept, links, the crash test), then
# the refusals as the unprivileged postgres user, with a 64 KiB tmpfs mounted in
# a private mount namespace as the full disk.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
[ "$(id -u)" = 0 ] || { echo "these tests need root (unshare, mount, a second user)"; exit 1; }

check "as root" "$probe" --gtest_filter='-WriterFaults.*'

new_work_dir
# shellcheck disable=SC2016  # expanded by the inner shell
check "as the postgres user" unshare -m sh -c 'mount -t tmpfs -o size=64k pgdynip-full "$1" && chown postgres "$1" &&
    PGDYNIP_FULL_DIR="$1" exec setpriv --reuid=postgres --regid=postgres --init-groups "$2" --gtest_filter="WriterFaults.*"' \
  sh "$work" "$probe"
finish
