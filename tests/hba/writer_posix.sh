# The POSIX writer tests: first as root (owner kept, links, the crash test), then
# the refusals as the unprivileged postgres user, with a 64 KiB tmpfs mounted in
# a private mount namespace as the full disk.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
probe=$1
[ "$(id -u)" = 0 ] || { echo "these tests need root (unshare, mount, a second user)"; exit 1; }

"$probe" --gtest_filter='-WriterFaults.*' && pass "as root" || fail "as root"

full=$(mktemp -d)
chmod 755 "$full"
trap 'rm -rf "$full"' EXIT
if unshare -m sh -c 'mount -t tmpfs -o size=64k pgdynip-full "$1" && chown postgres "$1" &&
    PGDYNIP_FULL_DIR="$1" exec setpriv --reuid=postgres --regid=postgres --init-groups "$2" --gtest_filter="WriterFaults.*"' \
    sh "$full" "$probe"; then
  pass "as the postgres user"
else
  fail "as the postgres user"
fi
finish
