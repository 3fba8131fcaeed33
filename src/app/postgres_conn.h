// The application object: the banner, the usage text and the monitoring branch.
#pragma once

#include <string>
#include <vector>

#include "app/application.h"

namespace pgdynip {

/// The notice line of the banner, held as UTF-8.
inline constexpr const char* kNoticeUtf8 = "(c) 2026 the pgdynip developers, Z\xC3\xBCrich";

class TPostgresConn : public CustomApplication {
 public:
  explicit TPostgresConn(std::vector<std::string> arguments);

 protected:
  void DORUN() override;

 private:
  void writeBanner();
  void writeUsage();
  void runMonitoringBranch();
};

}  // namespace pgdynip
