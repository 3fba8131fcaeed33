// Host name resolution: a client's host name to its IPv4 address (and, asked
// separately, its IPv6 address) through the system's resolver (WinSock on
// Windows, getaddrinfo on POSIX). Nothing is cached and nothing is printed; a
// failure comes back as a message with the address 0 (IPv6: empty).
#pragma once

#include <string>

namespace pgdynip {

/// The longest name handed to the resolver; longer names are cut, not refused.
inline constexpr size_t kResolverNameMax = 255;

/// Resolves the name (its first 255 characters) to the first IPv4 address the
/// resolver lists, in host byte order: the first octet in the most significant
/// byte. WSAERR is emptied first; after a failed look-up the answer is 0 and
/// WSAERR holds the framed system message (see osErrorMessage). When the socket
/// library cannot be started the answer is 0 and WSAERR stays empty. Never throws.
int GETIPADDRESS(const std::string& PHOSTNAME, std::string& WSAERR);

/// GETIPADDRESS as dotted-decimal text; "0.0.0.0" after every failure. The caller
/// tells success from failure by WSAERR alone.
std::string GETIPADDRESSASSTRING(const std::string& PHOSTNAME, std::string& WSAERR);

/// Resolves the name (its first 255 characters) to the first IPv6 address the
/// resolver lists, as canonical text (formatIPv6). WSAERR is emptied first; after
/// a failed look-up, or when the name has no IPv6 address, the answer is empty and
/// WSAERR holds the framed system message; when the socket library cannot be
/// started, WSAERR says so. Windows: getaddrinfo under WinSock 2.2. Never throws
/// but std::bad_alloc.
std::string firstIPv6Address(const std::string& PHOSTNAME, std::string& WSAERR);

/// The socket library version a session asks for (Windows only).
enum class SocketVersion {
  WinSock11,  ///< what the IPv4 look-up has always started
  WinSock22,  ///< for IPv6 look-ups
};

/// The platform's socket library, held for the span of one look-up: WinSock 1.1
/// (or 2.2) on Windows, nothing on POSIX.
class ResolverSession {
 public:
  explicit ResolverSession(SocketVersion version = SocketVersion::WinSock11);
  ~ResolverSession();
  ResolverSession(const ResolverSession&) = delete;
  ResolverSession& operator=(const ResolverSession&) = delete;
  /// False when the socket library could not be started.
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

/// Around look-ups on several threads at once. POSIX: the threads share the
/// program's one heap, and its free pages go back to the system afterwards (the C
/// library would give each thread a heap of its own, whose pages stay the
/// program's private memory after the threads end). Windows: nothing to do.
void beforeLookUpsTogether();
void afterLookUpsTogether();

/// The most look-ups that may run at once without running out of descriptors:
/// each holds a socket and, now and then, the hosts file open. POSIX: half of
/// what the process may open beyond a reserve for everything else; Windows: no
/// such limit (the largest size_t).
size_t lookUpsAtOnceLimit();

/// The message of a failed look-up (see osErrorMessage): code is getaddrinfo's
/// answer, 0 when it gave success but no address.
std::string lookUpFailure(int code);

/// The name as the resolver gets it: at most its first 255 characters.
std::string resolverName(const std::string& name);

/// "%d.%d.%d.%d" of the address's bytes, the most significant first.
std::string dottedAddress(int address);

}  // namespace pgdynip
