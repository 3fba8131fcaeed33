// Windows: where the client library is looked for. This program loads it only in
// its last step, so the earlier steps see a process without it.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/host_table.h"
#include "common/text.h"
#include "support/line_collector.h"
#include "support/test_cluster.h"

namespace pgdynip {
namespace {

std::vector<std::string> passLines(const std::string& serverBinDir, bool expected) {
  LineCollector output;
  // The database postgres holds no host table: once connected, the select fails.
  TableRequest request;
  request.login = {"postgres", testCluster().password, "postgres", "127.0.0.1", testCluster().port};
  request.serverBinDir = serverBinDir;
  const TableRead read = READHOSTFROMDB(request, output);
  const bool result = read.ok();
  const int changes = read.changes;
  EXPECT_EQ(result, expected);
  EXPECT_EQ(changes, 0);
  return output.lines;
}

TEST(ClientLibrary, FromTheServerDirectoryThenByNameThenKept) {
  EXPECT_EQ(passLines("", false),
            std::vector<std::string>{"Connection failed None of the dynamic libraries can be found: "
                                     "libpq81.dll, libpq.dll"});
  EXPECT_EQ(passLines("Z:\\no\\such\\dir\\", false),
            std::vector<std::string>{"Connection failed None of the dynamic libraries can be found: "
                                     "Z:\\no\\such\\dir\\libpq.dll, libpq81.dll, libpq.dll"});
  // A relative directory would be looked up from wherever the program runs.
  EXPECT_EQ(passLines("no\\such\\dir", false),
            std::vector<std::string>{"Connection failed None of the dynamic libraries can be found: "
                                     "libpq81.dll, libpq.dll"});

  // The server's program directory, here without its trailing delimiter.
  std::string bin = environment("PGDYNIP_SERVER_BIN");
  ASSERT_FALSE(bin.empty());
  bin.pop_back();
  std::vector<std::string> loaded = passLines(bin, false);
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded[0].rfind("The table public.dynamicdnshost cannot be read: SQL Error: ERROR:  relation \"public.dynamicdnshost\"", 0), 0u) << loaded[0];

  // Loaded once, the library stays: no directory needed any more.
  std::vector<std::string> again = passLines("", false);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], loaded[0]);
}

}  // namespace
}  // namespace pgdynip
