// Waiting on a network socket that another library owns (the client library's
// connection to the server): poll on POSIX, winsock's select on Windows.
#pragma once

namespace pgdynip {

enum class SocketWait {
  readable,  ///< data or the peer's close can be read
  timedOut,  ///< nothing came within the time, or a signal ended the wait early
  failed,    ///< the socket is no longer usable
};

/// Waits until the socket can be read, at most milliseconds (0: just looks).
/// The socket is a file descriptor on POSIX, a SOCKET on Windows.
SocketWait waitUntilReadable(long long socket, int milliseconds);

}  // namespace pgdynip
