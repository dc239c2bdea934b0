/*
 * Turns waits that would never end into a failed run. WaitFor polls a flag on the caller's thread,
 * Watchdog polls the time of the last Step() on its own, and both end the process through
 * FailHung.
 */
#include "tests/support/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace testing_support {

void FailHung(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  // Runs no destructors or exit handlers, which could block on the hung thread; hence the explicit
  // flushes before it.
  std::_Exit(1);
}

void WaitFor(const std::atomic<bool>& event, const std::string& what, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!event) {
    if (std::chrono::steady_clock::now() > deadline) {
      FailHung(what + " (not within " + std::to_string(bound.count()) + " s)");
    }
    std::this_thread::yield();
  }
}

Watchdog::Watchdog(std::string what, std::chrono::seconds bound)
    : what_(std::move(what)), bound_(bound), lastStep_(Clock::now().time_since_epoch().count()) {
  thread_ = std::thread([this] {
    while (!done_) {
      const Clock::time_point last{Clock::duration{lastStep_.load()}};
      if (Clock::now() - last > bound_) {
        FailHung(what_ + " (no step within " + std::to_string(bound_.count()) + " s)");
      }
      // How often it looks, not a bound: a pass never waits for it but at the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

Watchdog::~Watchdog() {
  // Must precede the join, or the loop would not end; the thread notices after its current sleep.
  done_ = true;
  thread_.join();
}

void Watchdog::Step() { lastStep_ = Clock::now().time_since_epoch().count(); }

}  // namespace testing_support
