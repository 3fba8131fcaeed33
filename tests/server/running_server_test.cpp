// Installation discovery on POSIX against the servers that the scripts start
// (running_server.sh, several_servers_linux.sh); they give the connection's host
// and port (TARGET_HOST, TARGET_PORT) and the expected paths in the environment.
#include <cstdlib>

#include <gtest/gtest.h>

#include "server/discovery.h"
#include "server/installation.h"
#include "common/platform.h"

namespace pgdynip {
namespace {

std::string expected(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(RunningServer, FindsTheChosenServer) {
  std::string appDir = "stale", dataDir = "stale";
  ServerFacts facts;
  facts.hbaFile = "stale";
  POSTGREDATAFILELOCATION(appDir, dataDir, facts,
                          {expected("TARGET_HOST"), std::atoi(expected("TARGET_PORT").c_str())});
  InstallationPaths paths = deriveInstallationPaths(appDir, dataDir);
  if (expected("EXPECT_DATA_DIR").empty()) {
    EXPECT_EQ(appDir, "");
    EXPECT_EQ(dataDir, "");
    EXPECT_EQ(paths.dataDirectory, std::string(1, kPathDelimiter));
    return;
  }
  EXPECT_EQ(paths.programDirectory, expected("EXPECT_PROGRAM_DIR"));
  EXPECT_EQ(paths.dataDirectory, expected("EXPECT_DATA_DIR"));
  EXPECT_EQ(facts.hbaFile, expected("EXPECT_HBA_FILE"));
}

}  // namespace
}  // namespace pgdynip
