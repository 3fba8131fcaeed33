/*
 * Winsock version of the socket waits. Both waits run one select over the socket and add the write
 * set only when writability should also end the wait.
 */
#include "system/socket_wait.h"

#include <winsock2.h>

namespace pgdynip {

namespace {

SocketWait waitFor(long long socket, bool orWritable, int milliseconds) {
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  if (orWritable) FD_SET(static_cast<SOCKET>(socket), &writable);
  // The socket is also watched in the exception set, so a report there ends the wait too.
  FD_SET(static_cast<SOCKET>(socket), &failed);
  // Milliseconds are split into seconds and microseconds: 2500 becomes 2 and 500000.
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // The first argument is ignored by winsock.
  const int ready = select(0, &readable, orWritable ? &writable : nullptr, &failed, &limit);
  // Any positive count is answered readable, whichever set reported; only SOCKET_ERROR counts as
  // failed.
  if (ready == 0) return SocketWait::timedOut;
  if (ready == SOCKET_ERROR) return SocketWait::failed;
  return SocketWait::readable;
}

}  // namespace

SocketWait waitUntilReadable(long long socket, int milliseconds) { return waitFor(socket, false, milliseconds); }

SocketWait waitUntilReadableOrWritable(long long socket, int milliseconds) {
  return waitFor(socket, true, milliseconds);
}

// Winsock does not take SO_RCVLOWAT: any byte ends a wait.
void setReadThreshold(long long, int) {}

}  // namespace pgdynip
