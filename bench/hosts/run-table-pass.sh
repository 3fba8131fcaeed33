#!/usr/bin/env bash
# Runs the table-pass benchmark against a throwaway cluster with the server's
# default durability (every commit flushed), then stops it.
# Usage: bench/hosts/run-table-pass.sh [BUILD_DIR]   (default build/linux)
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/linux}
state=$(mktemp -d /tmp/pgdynip-bench.XXXXXX)
end_cluster() { bash "$root/tests/support/cluster-fixture" stop "$state/cluster"; rm -rf "$state"; }
trap end_cluster EXIT
bash "$root/tests/support/cluster-fixture" start "$state/cluster" || exit 1
PGDYNIP_CLUSTER=$state/cluster "$build/bench/hosts/hosts_table_pass_bench"
