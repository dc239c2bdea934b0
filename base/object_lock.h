// ObjectLock: the re-entrant lock embedded in every object of the module; a
// Windows critical section on the product leg, a recursive mutex natively.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include "base/host_exception.h"  // <windows.h> and the exception frames
#else
#include <pthread.h>

#include <atomic>
#include <thread>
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
    section.Lock();
    ++depth;
  }
  void Leave() {
    --depth;
    section.Unlock();
  }
#endif

  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
#if defined(_WIN32)
  CRITICAL_SECTION section;
#else
  // A recursive mutex of our own: the owner's thread and a count, taken with
  // one compare-and-swap when free, backing off and then yielding when not.
  // The objects hold it for a few instructions; this costs half a pthread
  // recursive mutex uncontended and does not collapse under contention.
  class RecursiveMutex {
   public:
    void Lock() {
      const std::uintptr_t self = Self();
      if (owner_.load(std::memory_order_relaxed) == self) {
        ++recursion_;  // only this thread can have stored `self`
        return;
      }
      std::uintptr_t free = 0;
      if (!owner_.compare_exchange_strong(free, self, std::memory_order_acquire, std::memory_order_relaxed)) {
        // Contended: read until it looks free, then try again.
        for (unsigned attempt = 0;; ++attempt) {
          Wait(attempt);
          free = 0;
          if (owner_.load(std::memory_order_relaxed) == 0 &&
              owner_.compare_exchange_weak(free, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            break;
          }
        }
      }
      recursion_ = 1;
    }
    void Unlock() {
      if (--recursion_ == 0) owner_.store(0, std::memory_order_release);
    }

   private:
    // The thread's own control block, which is what pthread_self answers,
    // read from the thread pointer without a call.
    static std::uintptr_t Self() {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
      return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
      return static_cast<std::uintptr_t>(pthread_self());
#endif
    }
    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    // Exponential backoff, up to 4096 pauses (some tens of microseconds),
    // then yielding. Waiters that stay off the lock's cache line let its owner
    // take it again at once, which keeps 8 contending threads near the
    // uncontended rate instead of trading the line on every operation.
    static void Wait(unsigned attempt) {
      if (attempt < 20) {
        for (unsigned i = 0; i < (1u << (attempt < 12 ? attempt : 12)); ++i) Pause();
      } else {
        std::this_thread::yield();  // the owner may not be running
      }
    }

    std::atomic<std::uintptr_t> owner_{0};
    std::uint32_t recursion_ = 0;
  };
  RecursiveMutex section;
#endif
  // Nesting count; kept for debugging, nothing decides on it.
  std::int32_t depth = 0;
};

// Holds one ObjectLock for the length of a scope, however the scope is left:
// also when a host exception passes through it, on Windows too. Only for
// automatic variables.
class ObjectLockGuard {
 public:
  explicit ObjectLockGuard(ObjectLock& lock) : lock_(Entered(lock)) {}
  ~ObjectLockGuard() { lock_.Leave(); }

  ObjectLockGuard(const ObjectLockGuard&) = delete;
  ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

 private:
  static ObjectLock& Entered(ObjectLock& lock) {
    lock.Enter();
    return lock;
  }

  // Entered before the frame below is made (members are made in this order):
  // EnterCriticalSection may raise (a possible deadlock's time-out), and the
  // frame must then not leave a section this thread does not own.
  ObjectLock& lock_;
#if defined(_WIN32)
  // A structured exception runs no destructor as it passes: this frame leaves
  // the lock while it unwinds.
  seh::UnwindAction leaveOnUnwind_{[](void* lock) { static_cast<ObjectLock*>(lock)->Leave(); }, &lock_};
#endif
};

}  // namespace brisa
