// The throwaway cluster of tests/support/cluster-fixture, as test programs see
// it: the fixture's state directory (PGDYNIP_CLUSTER; PGDYNIP_STANDBY for its hot
// standby) holds its port, a port nothing listens on and the postgres user's
// password, one per file.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/text.h"

namespace pgdynip {

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

inline std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

struct TestCluster {
  int port;
  int closedPort;
  std::string password;
  std::string serverBinDir;  ///< where the Windows libpq.dll lies (PGDYNIP_SERVER_BIN); empty on Linux
};

/// The cluster whose state directory the variable names.
inline TestCluster clusterOf(const char* variable) {
  const std::string dir = environment(variable);
  return TestCluster{toInt32OrZero(firstLineOf(dir + "/port")), toInt32OrZero(firstLineOf(dir + "/closed_port")),
                     firstLineOf(dir + "/password"), environment("PGDYNIP_SERVER_BIN")};
}

inline const TestCluster& testCluster() {
  static const TestCluster cluster = clusterOf("PGDYNIP_CLUSTER");
  return cluster;
}

/// The hot standby of that cluster (PGDYNIP_STANDBY), for the tests that need one.
inline const TestCluster& testStandby() {
  static const TestCluster cluster = clusterOf("PGDYNIP_STANDBY");
  return cluster;
}

}  // namespace pgdynip
