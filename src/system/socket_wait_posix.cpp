#include "system/socket_wait.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

namespace pgdynip {

namespace {

SocketWait waitFor(long long socket, short events, int milliseconds) {
  pollfd watched{static_cast<int>(socket), events, 0};
  const int ready = poll(&watched, 1, milliseconds);
  // A signal (EINTR) ends the wait early: the cycle looks at its requests then.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return SocketWait::timedOut;
  if (ready < 0 || (watched.revents & POLLNVAL) != 0) return SocketWait::failed;
  // POLLHUP and POLLERR come with what is left to read: the reader learns why.
  return SocketWait::readable;
}

}  // namespace

SocketWait waitUntilReadable(long long socket, int milliseconds) { return waitFor(socket, POLLIN, milliseconds); }

SocketWait waitUntilReadableOrWritable(long long socket, int milliseconds) {
  return waitFor(socket, POLLIN | POLLOUT, milliseconds);
}

void setReadThreshold(long long socket, int bytes) {
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

}  // namespace pgdynip
