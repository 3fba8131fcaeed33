#include "app/table_listener.h"

#include <chrono>
#include <exception>

#include "hosts/pg_client.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

std::optional<std::string> longOptionValue(const std::vector<std::string>& arguments, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  std::optional<std::string> value;
  for (const std::string& argument : arguments)
    if (argument.rfind(prefix, 0) == 0) value = argument.substr(prefix.size());
  return value;
}

void TableListener::openUnlessOpen(const std::string& conninfo, const std::string& serverBinDir) {
  if (connection_) return;
  try {
    auto connection = std::make_unique<PgConnection>(conninfo, serverBinDir);
    // A standby refuses LISTEN: it hears no notifications.
    if (connection->exec("select pg_is_in_recovery()").text(0, 0) == "t")
      throw Error("the server is in recovery, where LISTEN is refused");
    connection->listen(channel_);
    connection_ = std::move(connection);
    failureSaid_ = false;
    output_.writeLine("Listening on " + channel_);
  } catch (const std::exception& e) {
    sayOnce("Not listening on " + channel_ + ": " + escapedControls(e.what()) + "; the passes follow the timer");
  }
}

void TableListener::wait(int milliseconds, Clock& clock) {
  if (!connection_) return clock.sleepMilliseconds(milliseconds);
  switch (connection_->waitForNotification(std::chrono::milliseconds(milliseconds))) {
    case ListenWait::timedOut:
      return;
    case ListenWait::notified:
      requests_.notify();
      return;
    case ListenWait::broken:
      sayOnce("The listening connection on " + channel_ + " broke (" + escapedControls(connection_->connectionFailure()) +
              "); the passes follow the timer, and the next one opens it again");
      connection_.reset();
      return;
  }
}

void TableListener::sayOnce(const std::string& line) {
  if (failureSaid_) return;
  failureSaid_ = true;
  output_.writeLine(line);
}

}  // namespace pgdynip
