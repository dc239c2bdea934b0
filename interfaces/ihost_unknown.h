// IHostUnknown: slots 0 to 2 of every interface the module hands out.
//
// Rules for callers: every pointer an operation hands out carries one
// reference that the caller gives back with Release; an object must not be
// used after the Release that returned 0.
//
// Every interface also has one destroying slot at a place of its own, shaped
// like Microsoft's scalar deleting destructor: it takes a 32-bit flag, runs
// the object's destructor, gives its block back when bit 0 is set and answers
// the object's address. Release calls it with 1; the host never does. No
// interface declares a C++ virtual destructor, which GCC would give two
// slots. Each interface names its slots' indexes in `Slot`, for calls through
// the table.
//
// Threads: the module makes none; the host may call any object from any
// thread. Each slot's comment ends in a tag of the form [who may call; which
// lock it answers under]: "the object's lock" is its one re-entrant
// ObjectLock; "no lock" slots read only what does not change while the
// caller holds a reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/guid.h"
#include "host/result.h"

namespace brisa {

class IHostUnknown {
 public:
  static constexpr Guid kInterfaceId{
      0x32849172, 0x11D6, 0x4014, {0x9F, 0x64, 0xDA, 0xD7, 0x74, 0x9C, 0x18, 0x1D}};

  struct Slot {
    enum : std::size_t { QueryInterface = 0, AddRef = 1, Release = 2 };
  };

  // Own id or this id: writes the object, adds a reference, ResultOk. Any
  // other id: writes null, ResultNoInterface. Null id or object:
  // ResultInvalidPointer (null written through `object` when given).
  // [any thread; no lock of its own: the AddRef takes it]
  /* 0 */ virtual Result QueryInterface(const Guid* id, void** object) = 0;
  // Both answer the new count. [any thread; under the object's lock]
  /* 1 */ virtual std::uint32_t AddRef() = 0;
  // At 0 the object is destroyed, after the lock has been left.
  // [any thread; under the object's lock]
  /* 2 */ virtual std::uint32_t Release() = 0;

 protected:
  ~IHostUnknown() = default;
};

}  // namespace brisa
