#include "system/service_notify.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "system/file_descriptor_posix.h"

namespace pgdynip {

namespace {

// The manager's protocol, without its library (which would load six more):
// one datagram to the AF_UNIX socket NOTIFY_SOCKET names, a path or, after an
// '@', an abstract name. The kernel gives the manager the sender's process.
// Without the variable, as outside a unit of Type=notify, nothing is sent.
void notifyManager(const std::string& message) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.isOpen()) return;
  ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
}

// The manager takes one datagram of NAME=VALUE lines: a line end in the
// status would start a variable of its own.
std::string statusAssignment(std::string_view status) {
  std::string assignment = "STATUS=";
  for (const char c : status) assignment += c == '\n' || c == '\r' ? ' ' : c;
  return assignment;
}

}  // namespace

void notifyServiceReady(std::string_view status) {
  notifyManager("READY=1\n" + statusAssignment(status));
}

void notifyServiceStatus(std::string_view status) { notifyManager(statusAssignment(status)); }

void notifyServiceAlive() {
  using std::chrono::steady_clock;
  static std::atomic<steady_clock::rep> last{0};  // 0: none sent yet
  const steady_clock::rep now = steady_clock::now().time_since_epoch().count();
  steady_clock::rep before = last.load();
  const steady_clock::rep period = std::chrono::duration_cast<steady_clock::duration>(kServiceAlivePeriod).count();
  if (before != 0 && now - before < period) return;
  if (!last.compare_exchange_strong(before, now)) return;  // another thread sends it
  notifyManager("WATCHDOG=1");
}

}  // namespace pgdynip
