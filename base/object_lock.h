// ObjectLock: the re-entrant lock embedded in every object of the module; a
// Windows critical section on the product leg, a recursive mutex natively.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <mutex>
#endif

namespace brisa {

class ObjectLock {
 public:
#if defined(_WIN32)
  ObjectLock() { InitializeCriticalSection(&section); }
  ~ObjectLock() { DeleteCriticalSection(&section); }
  void Enter() {
    EnterCriticalSection(&section);
    ++depth;
  }
  void Leave() {
    --depth;
    LeaveCriticalSection(&section);
  }
#else
  ObjectLock() = default;
  ~ObjectLock() = default;
  void Enter() {
    section.lock();
    ++depth;
  }
  void Leave() {
    --depth;
    section.unlock();
  }
#endif

  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
#if defined(_WIN32)
  CRITICAL_SECTION section;
#else
  std::recursive_mutex section;
#endif
  // Nesting count; kept for debugging, nothing decides on it.
  std::int32_t depth = 0;
};

// Holds one ObjectLock for the length of a scope, however the scope is left.
class ObjectLockGuard {
 public:
  explicit ObjectLockGuard(ObjectLock& lock) : lock_(lock) { lock_.Enter(); }
  ~ObjectLockGuard() { lock_.Leave(); }

  ObjectLockGuard(const ObjectLockGuard&) = delete;
  ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

 private:
  ObjectLock& lock_;
};

}  // namespace brisa
