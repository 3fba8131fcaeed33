// Many look-ups at once: a pass hands over the names of all its rows and gets
// their answers back in the same order, with a bounded number of look-ups in
// flight, so slow name servers cost the pass their delay about once, not once
// per name. The look-ups are GETIPADDRESSASSTRING on a pool of threads, which
// touch nothing but the names and their answers, while the calling thread
// waits for them and tells the service manager that the run is alive. A
// thread's stack is only reserved, not private memory, until used.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pgdynip {

/// The look-ups a pass keeps in flight at most (fewer when the descriptors
/// allowed would not do, see lookUpsAtOnceLimit): 1,000 names at a name
/// server's delay of 30 ms cost about 60 ms, 10,000 names 0.6 s.
inline constexpr size_t kLookUpsInFlight = 512;

/// How long the look-ups' wait goes on telling the service manager that the run
/// is alive after the last look-up that ended: well beyond any resolver's own
/// time-outs (30 s with three name servers and their defaults).
inline constexpr std::chrono::seconds kLookUpStallLimit{60};

/// GETIPADDRESSASSTRING's answer for one name.
struct NameAnswer {
  std::string address;  ///< dotted-decimal; "0.0.0.0" after a failure
  std::string failure;  ///< the WSAERR message; empty when the look-up succeeded
};

/// Looks every name up with at most inFlight look-ups running at once and
/// returns the answers in the order of the names. inFlight 1 (or 0) looks them up
/// one after the other on the calling thread, which says the run is alive
/// before each. When no further thread can be
/// started, the look-ups go on with the threads there are. Never throws but
/// std::bad_alloc.
std::vector<NameAnswer> resolveNames(const std::vector<std::string>& names, size_t inFlight = kLookUpsInFlight);

/// The answers of both families for one name.
struct BothFamiliesAnswer {
  NameAnswer ipv4;  ///< what resolveNames answers for the name
  NameAnswer ipv6;  ///< firstIPv6Address's answer: canonical text, empty after a failure
};

/// resolveNames for both families: each name's IPv4 look-up (the same as
/// resolveNames makes) and its IPv6 look-up (firstIPv6Address) are two look-ups
/// of the pool, taken in the names' order, so both queries of a name go out
/// together. At most inFlight look-ups run at once. Never throws but
/// std::bad_alloc.
std::vector<BothFamiliesAnswer> resolveNamesBothFamilies(const std::vector<std::string>& names,
                                                         size_t inFlight = kLookUpsInFlight);

}  // namespace pgdynip
