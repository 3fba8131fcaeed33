// The listening connection of --listen: one more connection to the server,
// open between passes, LISTENing on a channel; a notification asks for a pass.
// Its failures never end the run: each is said once, and the passes follow the
// timer until it is open again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pass_requests.h"
#include "hosts/pg_client.h"
#include "system/clock.h"
#include "system/console.h"

namespace pgdynip {

/// The value of "--NAME=VALUE" among the arguments (the last one wins); nothing
/// when no argument gives it.
std::optional<std::string> longOptionValue(const std::vector<std::string>& arguments, const std::string& name);

/// The seconds of "--listen-interval=SECONDS" among the arguments (the program
/// not included): plain decimal digits without a leading zero, 1 to 3600; the
/// last occurrence wins, and kDefaultListenIntervalSeconds without one. The
/// argument after a short option ("-p") is that option's value and is not
/// read. Throws Error with the line that names the option for any other value,
/// a bare "--listen-interval" included.
int listenIntervalSeconds(const std::vector<std::string>& arguments);

class TableListener {
 public:
  /// channel must be a channel name (isChannelName); output and requests must
  /// outlive the listener.
  TableListener(std::string channel, LineSink& output, PassRequests& requests)
      : channel_(std::move(channel)), output_(output), requests_(requests) {}

  /// Opens the connection and LISTENs, unless it is open: called at the start of
  /// each pass, so that a change the pass does not read yet is heard.
  void openUnlessOpen(const std::string& conninfo, const std::string& serverBinDir);

  /// The cycle's wait: at most milliseconds, less when a notification came (it
  /// then asks for a pass). Without an open connection the clock's sleep.
  void wait(int milliseconds, Clock& clock);

 private:
  /// Writes line unless a failure was said since the connection last opened.
  void sayOnce(const std::string& line);

  std::string channel_;
  LineSink& output_;
  PassRequests& requests_;
  std::unique_ptr<PgConnection> connection_;
  bool failureSaid_ = false;
};

}  // namespace pgdynip
