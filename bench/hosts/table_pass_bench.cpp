// One pass of READHOSTFROMDB over N active rows whose host texts are literal
// addresses (no look-ups), against the cluster named by PGDYNIP_CLUSTER (a
// directory holding its port and password, as tests/support/cluster-fixture
// writes them). "CPU" is this program's own time; "Time" is the wall time, which
// the server's commits (one per row) dominate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "hosts/rule_columns.h"
#include "system/console.h"
#include "common/text.h"
#include "support/test_cluster.h"

namespace pgdynip {
namespace {

void fillTable(const TestCluster& c, int rows) {
  PgConnection db(connectionString("postgres", c.password, "postgres", "127.0.0.1", c.port), "");
  db.exec(
      "set search_path to public;"
      "drop table if exists dynamicdnshost;"
      "create table dynamicdnshost (id integer primary key, dynhostname text, databasename text,"
      " previous_ip text, current_ip text, rec_changed timestamp, active boolean);");
  db.execParams(
      "insert into dynamicdnshost select i, '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' ||"
      " (i % 256), 'db' || i, null, null, null, true from generate_series(1, $1::int) i",
      {std::to_string(rows)});
}

void BM_TablePass(benchmark::State& state) {
  const TestCluster& c = testCluster();
  const int rows = static_cast<int>(state.range(0));
  fillTable(c, rows);
  TableRequest request;
  request.login = {"postgres", c.password, "postgres", "127.0.0.1", c.port};
  for (auto _ : state) {
    const TableRead read = READHOSTFROMDB(request, console());
    if (!read.ok() || static_cast<int>(read.ipv4Addresses.size()) != rows) state.SkipWithError("the pass failed");
    benchmark::DoNotOptimize(read.changes);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_TablePass)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TablePass)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);

// What a notification that changed nothing costs instead of a pass: a read of
// the rule columns on a connection of its own, compared with the pass's read.
void BM_RuleColumnsUnchanged(benchmark::State& state) {
  const TestCluster& c = testCluster();
  const int rows = static_cast<int>(state.range(0));
  fillTable(c, rows);
  const std::string conninfo = connectionString("postgres", c.password, "postgres", "127.0.0.1", c.port);
  TableRequest request;
  request.login = {"postgres", c.password, "postgres", "127.0.0.1", c.port};
  const std::optional<RuleColumns> passRead = READHOSTFROMDB(request, console()).ruleColumns;
  if (!passRead) state.SkipWithError("the pass failed");
  for (auto _ : state) {
    if (readRuleColumns(conninfo, "", TableName()) != passRead) state.SkipWithError("the rule columns differ");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_RuleColumnsUnchanged)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuleColumnsUnchanged)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pgdynip

BENCHMARK_MAIN();
