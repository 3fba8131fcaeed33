#include "hosts/name_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "hosts/resolver.h"
#include "system/service_notify.h"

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

// The look-ups of one batch that have ended, waited for by the calling thread.
class LookUpsEnded {
 public:
  explicit LookUpsEnded(size_t count) : count_(count) {}

  void oneEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++ended_ == count_) allEnded_.notify_all();
  }

  // Until every look-up has ended, saying that the run is alive every
  // kServiceAlivePeriod as long as look-ups end: one that hangs beyond every
  // resolver time-out (a stuck name service) stops the pings after
  // kLookUpStallLimit, and the service manager's watchdog takes over.
  void waitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t seen = ended_;
    auto lastEnd = std::chrono::steady_clock::now();
    while (ended_ < count_) {
      if (ended_ != seen) {
        seen = ended_;
        lastEnd = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() - lastEnd < kLookUpStallLimit) notifyServiceAlive();
      allEnded_.wait_for(lock, kServiceAlivePeriod);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable allEnded_;
  size_t count_;
  size_t ended_ = 0;
};

// Runs lookUpOne(0) to lookUpOne(count - 1) with at most inFlight of them at
// once: each helper thread takes the next one not yet taken, while the calling
// thread waits for them. One at a time (or when no helper can be started), the
// calling thread looks them all up itself.
template <typename LookUpOne>
void lookUpAll(size_t count, size_t inFlight, LookUpOne lookUpOne) {
  std::atomic<size_t> next{0};
  LookUpsEnded ended(count);
  auto lookUpTheRest = [count, &next, &lookUpOne, &ended]() noexcept {
    for (size_t i = next++; i < count; i = next++) {
      lookUpOne(i);
      ended.oneEnded();
    }
  };
  const size_t helpers = std::min({std::max<size_t>(inFlight, 1), count, lookUpsAtOnceLimit()});
  std::vector<std::thread> threads;
  if (helpers > 1) {
    beforeLookUpsTogether();
    threads.reserve(helpers);
    try {
      while (threads.size() < helpers) threads.emplace_back(lookUpTheRest);
    } catch (const std::system_error&) {
      // Out of threads: fewer look-ups in flight, the same answers.
    }
  }
  if (threads.empty()) {
    for (size_t i = next++; i < count; i = next++) {
      notifyServiceAlive();
      lookUpOne(i);
    }
    return;
  }
  ended.waitForAll();
  for (std::thread& thread : threads) thread.join();
  afterLookUpsTogether();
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
