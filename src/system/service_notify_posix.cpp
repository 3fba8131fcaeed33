#include "system/service_notify.h"

#include <chrono>
#include <string>

#include <systemd/sd-daemon.h>

namespace pgdynip {

namespace {

// The manager takes one datagram of NAME=VALUE lines: a line end in the
// status would start a variable of its own.
std::string statusAssignment(std::string_view status) {
  std::string assignment = "STATUS=";
  for (const char c : status) assignment += c == '\n' || c == '\r' ? ' ' : c;
  return assignment;
}

}  // namespace

void notifyServiceReady(std::string_view status) {
  sd_notify(0, ("READY=1\n" + statusAssignment(status)).c_str());
}

void notifyServiceStatus(std::string_view status) { sd_notify(0, statusAssignment(status).c_str()); }

void notifyServiceAlive() {
  using std::chrono::steady_clock;
  static steady_clock::time_point last;
  const steady_clock::time_point now = steady_clock::now();
  if (last != steady_clock::time_point() && now - last < std::chrono::seconds(1)) return;
  last = now;
  sd_notify(0, "WATCHDOG=1");
}

}  // namespace pgdynip
