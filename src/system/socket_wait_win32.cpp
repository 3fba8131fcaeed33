#include "system/socket_wait.h"

#include <winsock2.h>

namespace pgdynip {

SocketWait waitUntilReadable(long long socket, int milliseconds) {
  fd_set readable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  FD_SET(static_cast<SOCKET>(socket), &failed);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // The first argument is ignored by winsock.
  const int ready = select(0, &readable, nullptr, &failed, &limit);
  if (ready == 0) return SocketWait::timedOut;
  if (ready == SOCKET_ERROR) return SocketWait::failed;
  return SocketWait::readable;
}

}  // namespace pgdynip
