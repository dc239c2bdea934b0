// Bounds on waits that must end. A wait in a test ends on an event the other
// side signals; these bounds are only there to turn a hang into a failure at
// once, naming what hung, instead of a run that eats CTest's time limit. They
// are generous, so that no slow or crowded machine trips them: they fire on a
// hang, never on a slow pass.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::seconds kHangBound{60};

// Says "FAILED: `what`" on stderr and ends the program with exit code 1: a
// thread that hangs would keep it from ending otherwise.
[[noreturn]] void FailHung(const std::string& what);

// Yields until `event` is set; fails the program with `what` when it is not
// within `bound`.
void WaitFor(const std::atomic<bool>& event, const std::string& what, std::chrono::seconds bound = kHangBound);

// A thread of its own that fails the program with `what` when Step() has not
// been called for `bound`: for work whose own thread may be the one that
// hangs.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds bound = kHangBound);
  ~Watchdog();
  // A step ended; the bound starts again.
  void Step();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  std::string what_;
  std::chrono::seconds bound_;
  std::atomic<Clock::rep> lastStep_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testing_support
