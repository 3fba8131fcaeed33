// The application object: the banner, the usage text and the monitoring branch.
#pragma once

#include <string>
#include <vector>

#include "app/application.h"
#include "app/clock.h"
#include "server/discovery.h"

namespace pgdynip {

/// The notice line of the banner, held as UTF-8.
inline constexpr const char* kNoticeUtf8 = "(c) 2026 the pgdynip developers, Z\xC3\xBCrich";

class TPostgresConn : public CustomApplication {
 public:
  /// `clock` drives the monitoring cycle; it must outlive the object.
  explicit TPostgresConn(std::vector<std::string> arguments, Clock& clock);

 protected:
  void DORUN() override;

 private:
  /// What the monitoring branch works with for the whole run.
  struct Run {
    InstallationPaths paths;
    std::string hbaFile;
    std::string database, user, password, host, port;
  };

  void writeBanner();
  void writeUsage();
  void runMonitoringBranch();
  /// One pass; false when the table could not be read.
  bool monitoringPass(Run& run);

  Clock& clock_;
};

}  // namespace pgdynip
