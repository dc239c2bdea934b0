// What a host-side caller needs to call a module's objects past their C++
// declarations, as the host does: a slot of the binary table by its index,
// sentinels to see that a call left an out-parameter alone, and threads that
// start together. Used by the tests, qca-inspect's conformance checks and the
// benchmarks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace devhost {

// What an out-parameter is preset to: as a 32-bit value, or as a pointer of
// any type.
inline constexpr std::uint32_t kSentinel = 0xDEADBEEF;
template <class T>
T* SentinelPointer() {
  return reinterpret_cast<T*>(std::uintptr_t{kSentinel});
}

// Calls slot `slot` of `object`'s virtual table with the member convention of
// the platform (__thiscall on 32-bit Windows), bypassing the C++ declaration.
#if defined(_WIN32) && defined(__i386__)
#define QCA_THISCALL __thiscall
#else
#define QCA_THISCALL
#endif

// GCC warns, under -Wpedantic, that __thiscall belongs on member functions;
// here it is exactly what a raw call through the table needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template <class R, class... Args>
R CallSlot(const void* object, std::size_t slot, Args... args) {
  using Function = R(QCA_THISCALL*)(const void*, Args...);
  void* const* table = *static_cast<void* const* const*>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}
#pragma GCC diagnostic pop

// Lets `threads` threads through together: each counts itself in and yields
// until all have. No std::barrier or other user of libstdc++'s atomic wait:
// under Wine, its fallback on winpthreads' condition variable loses a wake-up
// now and then and the threads wait for ever.
class StartGate {
 public:
  explicit StartGate(int threads) : threads_(threads) {}
  void ArriveAndWait() {
    arrived_.fetch_add(1);
    while (arrived_.load() < threads_) std::this_thread::yield();
  }

 private:
  const int threads_;
  std::atomic<int> arrived_{0};
};

// Runs `body(thread)` on `threads` threads that start together.
inline void OnThreadsTogether(int threads, const std::function<void(int)>& body) {
  StartGate start(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      start.ArriveAndWait();
      body(t);
    });
  }
  for (auto& thread : running) thread.join();
}

}  // namespace devhost
