// Locating and splicing a 100,000-line pg_hba.conf with 10,000 allowed-address
// entries, file read included. Budget: under 50 ms per call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hba/hba_file.h"

namespace {

struct Fixture {
  std::string path;
  std::vector<std::string> entries;

  Fixture() {
    path = (std::filesystem::temp_directory_path() / "pgdynip-splice-bench.conf").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 45000; ++i) out << "# comment line " << i << " of the preamble, kept as it is\n";
    out << "# IPv4 local connections:\nhost    all         all         127.0.0.1/32          md5\n";
    for (int i = 0; i < 10000; ++i)
      out << "host    db" << i << "       all         10." << i / 256 % 256 << "." << i % 256 << ".1/24        md5\n";
    out << "\n# IPv6 local connections:\nhost    all         all         ::1/128               md5\n";
    for (int i = 0; i < 44996; ++i) out << "# trailing comment " << i << "\n";
    for (int i = 0; i < 10000; ++i)
      entries.push_back("192.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                        (i % 3   ? "@@@db" + std::to_string(i)
                         : i % 2 ? "@@@ssl:hr"
                                 : "@@@"));
  }
  ~Fixture() { std::filesystem::remove(path); }
};

void BM_ParseAndSplice(benchmark::State& state) {
  static Fixture fixture;
  std::string content;
  for (auto _ : state) {
    bool found = pgdynip::PARSEPGHBA(fixture.path, "corva", fixture.entries, content);
    if (!found) state.SkipWithError("no block found");
    benchmark::DoNotOptimize(content.data());
  }
  state.counters["bytes_out"] = static_cast<double>(content.size());
}
BENCHMARK(BM_ParseAndSplice)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
