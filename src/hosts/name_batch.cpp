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

}  // namespace

std::vector<NameAnswer> resolveNames(const std::vector<std::string>& names, size_t inFlight) {
  std::vector<NameAnswer> answers(names.size());
  std::atomic<size_t> next{0};
  // Every thread, the calling one included, takes the next name not yet taken.
  auto lookUpTheRest = [&names, &answers, &next]() noexcept {
    for (size_t i = next++; i < names.size(); i = next++) answers[i] = lookUp(names[i]);
  };
  const size_t inFlightNow = std::min(std::max<size_t>(inFlight, 1), names.size());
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
  return answers;
}

}  // namespace pgdynip
