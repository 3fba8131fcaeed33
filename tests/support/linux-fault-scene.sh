# The scene of the Linux fault suites, sourced first: the helpers, the Linux
# scene in memory with a network of the test's own, and the fault suites'
# shared scene (fault_scene).
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
. "$PGDYNIP_SOURCE_DIR/tests/support/watchdog.sh"
export LC_ALL=C
. "$PGDYNIP_SOURCE_DIR/tests/support/linux-scene.sh" in-memory own-network
. "$PGDYNIP_SOURCE_DIR/tests/support/fault-cases.sh"
fault_scene
