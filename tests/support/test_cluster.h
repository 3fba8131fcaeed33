// The throwaway cluster of tests/support/cluster-fixture, as test programs see
// it: the fixture's state directory (PGDYNIP_CLUSTER) holds its port, a port
// nothing listens on and the postgres user's password, one per file.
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

inline const TestCluster& testCluster() {
  static const TestCluster cluster = [] {
    const std::string dir = environment("PGDYNIP_CLUSTER");
    return TestCluster{toInt32OrZero(firstLineOf(dir + "/port")), toInt32OrZero(firstLineOf(dir + "/closed_port")),
                       firstLineOf(dir + "/password"), environment("PGDYNIP_SERVER_BIN")};
  }();
  return cluster;
}

}  // namespace pgdynip
