// The object model shared by the three classes the module hands out.
//
//   class Thing final : public RefCounted<IThing, Thing> {
//     friend RefCounted;          // the destroying slot runs ~Thing
//     Thing(...) { ObjectLockGuard hold(lock); ...; AddRef(); }
//     ~Thing() { ObjectLockGuard hold(lock); ...give back what it holds... }
//   };
//
// Two rules: every object is made in a block from ModuleAllocate (CreateObject
// does that) and leaves its constructor with the one reference its own AddRef
// took; the count changes only under `lock`.
//
// The destroying slot is the interface's (interfaces/ihost_unknown.h). The
// four slots are final: the module's own calls of them (a constructor's
// AddRef, Release's destroying call) are direct calls, not calls through the
// table, which Control Flow Guard would check each time.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "base/host_exception.h"
#include "base/module_memory.h"
#include "base/object_lock.h"
#include "interfaces/ihost_unknown.h"

namespace brisa {

template <class Interface, class Derived>
class RefCounted : public Interface {
 public:
  Result QueryInterface(const Guid* id, void** object) final {
    if (!id || !object) {
      if (object) *object = nullptr;
      return ResultInvalidPointer;
    }
    if (SameGuid(*id, Interface::kInterfaceId) || SameGuid(*id, IHostUnknown::kInterfaceId)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return ResultOk;
    }
    *object = nullptr;
    static_cast<Derived*>(this)->OnUnknownInterface();
    return ResultNoInterface;
  }

  std::uint32_t AddRef() final {
    ObjectLockGuard hold(lock);
    return ++refCount;
  }

  std::uint32_t Release() final {
    std::uint32_t count;
    {
      ObjectLockGuard hold(lock);
      count = --refCount;
    }
    if (count == 0) this->DestroyingDestructor(1);
    return count;
  }

  // What C++ unwinding does when an exception leaves a constructor or a
  // destructor: the members are destroyed. A structured exception on Windows
  // destroys nothing, so CreateObject and the destroying slot do it there.
  // The lock is the one member with a destructor, and every constructor has
  // it before it calls the host.
  static void DestroyUnfinished(void* block) {
#if defined(_WIN32)
    static_cast<RefCounted*>(static_cast<Derived*>(block))->lock.~ObjectLock();
#else
    static_cast<void>(block);
#endif
  }

  // Runs the destructor; with bit 0 of `flags` set also gives the block back.
  // Answers the object's address.
  void* DestroyingDestructor(std::uint32_t flags) final {
    Derived* self = static_cast<Derived*>(this);
    CleanUpIfRaised([&] { self->~Derived(); }, [&] { DestroyUnfinished(self); });
    if (flags & 1) ModuleFree(self);
    return self;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  // Called when QueryInterface answers ResultNoInterface; a class that reports
  // failures hides it.
  void OnUnknownInterface() {}

  std::uint32_t refCount = 0;
  ObjectLock lock;
};

// Makes a T in a block from ModuleAllocate. Null when no block is had; an
// exception from the constructor gives the block back and passes on.
template <class T, class... Args>
T* CreateObject(Args&&... args) {
  void* block = ModuleAllocate(sizeof(T));
  if (!block) return nullptr;
  return CleanUpIfRaised([&] { return new (block) T(std::forward<Args>(args)...); },
                         [&] {
                           T::DestroyUnfinished(block);
                           ModuleFree(block);
                         });
}

}  // namespace brisa
