#include "system/service_notify.h"

#include <atomic>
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
  static std::atomic<steady_clock::rep> last{0};  // 0: none sent yet
  const steady_clock::rep now = steady_clock::now().time_since_epoch().count();
  steady_clock::rep before = last.load();
  const steady_clock::rep period = std::chrono::duration_cast<steady_clock::duration>(kServiceAlivePeriod).count();
  if (before != 0 && now - before < period) return;
  if (!last.compare_exchange_strong(before, now)) return;  // another thread sends it
  sd_notify(0, "WATCHDOG=1");
}

}  // namespace pgdynip
