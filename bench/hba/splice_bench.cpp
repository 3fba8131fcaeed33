// Locating and splicing a 100,000-line pg_hba.conf with 10,000 allowed-address
// entries, file read included. Budget: under 50 ms per call.
// The IPv6 part: a 100,000-line text whose marked IPv6 block holds 10,000 rules,
// spliced again with 10,000 IPv6 entries (in memory). Budget: under 15 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hba/access_rules.h"
#include "hba/hba_file.h"
#include "hba/ipv6_block.h"
#include "common/text.h"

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
  // A static fixture is destroyed at program exit, which removes the scratch file.
  ~Fixture() { std::filesystem::remove(path); }
};

void BM_ParseAndSplice(benchmark::State& state) {
  // Built on the first call, before the timed loop, so writing the file is not measured.
  static Fixture fixture;
  std::string content;
  for (auto _ : state) {
    // The file is read again on every iteration, so its read is part of the time.
    bool found = pgdynip::PARSEPGHBA(fixture.path, "corva", fixture.entries, content);
    if (!found) state.SkipWithError("no block found");
    benchmark::DoNotOptimize(content.data());
  }
  // Taken after the loop, from the last iteration's output.
  state.counters["bytes_out"] = static_cast<double>(content.size());
}
BENCHMARK(BM_ParseAndSplice)->Unit(benchmark::kMillisecond);

// i=300 gives "2001:db8:1::45"; the last group is i%256+1, so it is never 0.
std::string ipv6Address(int i) {
  return "2001:db8:" + std::to_string(i / 256 % 256) + "::" + std::to_string(i % 256 + 1);
}

// Held in memory, exactly 100,000 lines. The IPv4 rules come from accessRuleLine in the program's
// own layout, and the marked IPv6 block holds 10,000 /64 rules named old0, old1 and so on, which
// the splice replaces with the entries' lines.
struct IPv6Fixture {
  std::string text;
  std::vector<std::string> ipv4Entries;
  std::vector<std::string> entries;

  IPv6Fixture() {
    std::string out;
    for (int i = 0; i < 45000; ++i) out += "# comment line " + std::to_string(i) + " of the preamble, kept as it is\n";
    out += "# IPv4 local connections:\nhost    all         all         127.0.0.1/32          md5\n";
    for (int i = 0; i < 10000; ++i) {
      ipv4Entries.push_back("192.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "@@@db" +
                            std::to_string(i));
      out += pgdynip::accessRuleLine(false, "db" + std::to_string(i),
                                     "192.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256)) +
             "\n";
    }
    out += "\n# IPv6 local connections:\nhost    all         all         ::1/128               md5\n";
    out += std::string(pgdynip::kIPv6BeginMarker) + "\n";
    for (int i = 0; i < 10000; ++i) {
      // Every sixth i (0, 6, 12, ...) gets no database part, and the other multiples of three get
      // "ssl:hr".
      const std::string database = i % 3 ? "db" + std::to_string(i) : i % 2 ? "ssl:hr" : "";
      entries.push_back(ipv6Address(i) + "@@@" + database);
      out += "host    old" + std::to_string(i) + "       all         " + ipv6Address(i) + "/64        md5\n";
    }
    out += std::string(pgdynip::kIPv6EndMarker) + "\n";
    for (int i = 0; i < 34993; ++i) out += "# trailing comment " + std::to_string(i) + "\n";
    text = std::move(out);
  }
};

void BM_SpliceIPv6(benchmark::State& state) {
  static IPv6Fixture fixture;
  pgdynip::IPv6Splice splice;
  for (auto _ : state) {
    splice = pgdynip::spliceIPv6Block(fixture.text, "corva", fixture.entries, pgdynip::RuleShape());
    // A refusal ends the benchmark with its reason as the error text.
    if (splice.refusal) state.SkipWithError(splice.refusal->c_str());
    benchmark::DoNotOptimize(splice.text.data());
  }
  // Counted after the loop, so splitting the input is not timed.
  state.counters["lines"] = static_cast<double>(pgdynip::splitLineViews(fixture.text).size());
  state.counters["bytes_out"] = static_cast<double>(splice.text.size());
}
BENCHMARK(BM_SpliceIPv6)->Unit(benchmark::kMillisecond);

// Both splices of a pass, one after the other, on the same text.
void BM_SpliceBothFamilies(benchmark::State& state) {
  // A fixture of its own, built again on this function's first call.
  static IPv6Fixture fixture;
  std::string ipv4;
  pgdynip::IPv6Splice splice;
  for (auto _ : state) {
    // The IPv4 output feeds the IPv6 splice, so the second works on text the first has already
    // changed; the IPv6 refusal is not checked here.
    if (!pgdynip::spliceIPv4Block(fixture.text, "corva", fixture.ipv4Entries, ipv4))
      state.SkipWithError("no block found");
    splice = pgdynip::spliceIPv6Block(ipv4, "corva", fixture.entries, pgdynip::RuleShape());
    benchmark::DoNotOptimize(splice.text.data());
  }
}
BENCHMARK(BM_SpliceBothFamilies)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
