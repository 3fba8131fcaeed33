// Waiting on a network socket that another library owns (the client library's
// connection to the server): poll on POSIX, winsock's select on Windows.
#pragma once

namespace pgdynip {

enum class SocketWait {
  readable,  ///< data or the peer's close can be read (or, when asked, the socket takes more)
  timedOut,  ///< nothing came within the time, or a signal ended the wait early
  failed,    ///< the socket is no longer usable
};

/// Waits until the socket can be read, at most milliseconds (0: just looks).
/// The socket is a file descriptor on POSIX, a SOCKET on Windows.
SocketWait waitUntilReadable(long long socket, int milliseconds);

/// Waits as waitUntilReadable does, and also ends the wait (with readable) once
/// the socket takes more to send: for a sender with output still queued, whose
/// peer may be waiting to be read before it reads itself.
SocketWait waitUntilReadableOrWritable(long long socket, int milliseconds);

/// From now on a wait for readable on the socket ends only once at least bytes
/// can be read, or the peer closed (POSIX: SO_RCVLOWAT). Where the system has
/// no such setting (Windows), or refuses it, any byte still ends the wait.
void setReadThreshold(long long socket, int bytes);

}  // namespace pgdynip
