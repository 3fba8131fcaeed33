/*
 * Reads the listen options from the command line and keeps the --listen connection. openUnlessOpen
 * opens it at the start of each pass; wait spends the cycle's pause on it and turns a notification
 * into a pass request. A broken wait drops the connection so the next pass opens it again. Any
 * failure is written once, until a connection opens again.
 */
#include "app/table_listener.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "app/monitoring_cycle.h"
#include "hosts/pg_client.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

// Every match overwrites value: "--channel=a --channel=b" gives "b".
std::optional<std::string> longOptionValue(const std::vector<std::string>& arguments, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  std::optional<std::string> value;
  for (const std::string& argument : arguments)
    if (argument.rfind(prefix, 0) == 0) value = argument.substr(prefix.size());
  return value;
}

int listenIntervalSeconds(const std::vector<std::string>& arguments) {
  const std::string option = "--listen-interval";
  int seconds = kDefaultListenIntervalSeconds;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A two-character short option takes the next argument as its value, so that argument is
    // skipped: in "-p --listen-interval=5" the 5 is never read.
    if (argument.size() == 2 && argument[0] == '-' && argument[1] != '-') {
      ++i;
      continue;
    }
    if (argument != option && argument.rfind(option + "=", 0) != 0) continue;
    // A bare option has no "=": the min gives an empty value, which is then rejected.
    const std::string value = argument.substr(std::min(argument.size(), option.size() + 1));
    // At most four digits keeps stoi far from overflow. "060" and "" are rejected; "5000" passes
    // here but is above 3600 and throws.
    const bool digits = !value.empty() && value.size() <= 4 && value[0] != '0' &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    seconds = digits ? std::stoi(value) : 0;
    if (seconds < 1 || seconds > kMaxListenIntervalSeconds)
      throw Error("--listen-interval needs a whole number of seconds from 1 to " +
                  std::to_string(kMaxListenIntervalSeconds) + ": " + escapedControls(value));
  }
  return seconds;
}

void TableListener::openUnlessOpen(const std::string& conninfo, const std::string& serverBinDir) {
  if (connection_) return;
  try {
    auto connection = std::make_unique<PgConnection>(conninfo, serverBinDir);
    // A standby refuses LISTEN: it hears no notifications.
    if (connection->exec("select pg_is_in_recovery()").text(0, 0) == "t")
      throw Error("the server is in recovery, where LISTEN is refused");
    connection->listen(channel_);
    // The connection is kept only once LISTEN has succeeded.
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
      // Dropping the connection lets the next openUnlessOpen open a new one.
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
