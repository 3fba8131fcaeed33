#include "hosts/name_batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "hosts/resolver.h"

namespace pgdynip {
namespace {

NameAnswer lookUp(const std::string& name) noexcept {
  NameAnswer answer;
  try {
    answer.address = GETIPADDRESSASSTRING(name, answer.failure);
  } catch (const std::exception& e) {
    // Only an allocation can fail here; the row then fails like any other.
    answer.address = "0.0.0.0";
    answer.failure = e.what();
  }
  return answer;
}

NameAnswer lookUpIPv6(const std::string& name) noexcept {
  NameAnswer answer;
  try {
    answer.address = firstIPv6Address(name, answer.failure);
  } catch (const std::exception& e) {
    answer.address.clear();
    answer.failure = e.what();
  }
  return answer;
}

// Runs lookUpOne(0) to lookUpOne(count - 1) with at most inFlight of them at
// once: every thread, the calling one included, takes the next one not yet taken.
template <typename LookUpOne>
void lookUpAll(size_t count, size_t inFlight, LookUpOne lookUpOne) {
  std::atomic<size_t> next{0};
  auto lookUpTheRest = [count, &next, &lookUpOne]() noexcept {
    for (size_t i = next++; i < count; i = next++) lookUpOne(i);
  };
  const size_t inFlightNow = std::min(std::max<size_t>(inFlight, 1), count);
  const size_t helpers = inFlightNow > 0 ? inFlightNow - 1 : 0;
  if (helpers > 0) beforeLookUpsTogether();
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    while (threads.size() < helpers) threads.emplace_back(lookUpTheRest);
  } catch (const std::system_error&) {
    // Out of threads: fewer look-ups in flight, the same answers.
  }
  lookUpTheRest();
  for (std::thread& thread : threads) thread.join();
  if (helpers > 0) afterLookUpsTogether();
}

}  // namespace

std::vector<NameAnswer> resolveNames(const std::vector<std::string>& names, size_t inFlight) {
  std::vector<NameAnswer> answers(names.size());
  lookUpAll(names.size(), inFlight, [&names, &answers](size_t i) noexcept { answers[i] = lookUp(names[i]); });
  return answers;
}

std::vector<BothFamiliesAnswer> resolveNamesBothFamilies(const std::vector<std::string>& names, size_t inFlight) {
  std::vector<BothFamiliesAnswer> answers(names.size());
  lookUpAll(2 * names.size(), inFlight, [&names, &answers](size_t i) noexcept {
    BothFamiliesAnswer& answer = answers[i / 2];
    if (i % 2 == 0)
      answer.ipv4 = lookUp(names[i / 2]);
    else
      answer.ipv6 = lookUpIPv6(names[i / 2]);
  });
  return answers;
}

}  // namespace pgdynip
