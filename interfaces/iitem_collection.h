// IItemCollection: the named, ordered collection of host items that every
// codec info owns and hands out. Positions count from 0 and compare as
// unsigned; every search walks from position 0 and stops at the first match;
// every item pointer handed out carries one new reference. Nothing reports
// to the error manager. Every slot but QueryInterface answers under the
// collection's lock and calls the items under it, so readers and writers may
// run on several threads at once.
//
// The items are the host's (ICollectionItem, host/host_objects.h).
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/host_objects.h"
#include "interfaces/ihost_unknown.h"

namespace brisa {

class IItemCollection : public IHostUnknown {
 public:
  static constexpr Guid kInterfaceId{
      0x720EA5BC, 0xF7D2, 0x4AD4, {0x8C, 0x7E, 0xC4, 0x99, 0xEE, 0x68, 0x16, 0x3F}};

  struct Slot : IHostUnknown::Slot {
    enum : std::size_t {
      GetCount = 3,
      GetItem = 4,
      FindById = 5,
      FindByName = 6,
      GetName = 7,
      DestroyingDestructor = 8,
      Add = 9,
      RemoveById = 10,
      RemoveAt = 11,
      InsertAt = 12,
      Synchronize = 13,
      SetName = 14,
      FindByIdWithIndex = 15,
    };
  };

  // Null: ResultInvalidArgument. [any thread; under the object's lock]
  /* 3 */ virtual Result GetCount(std::uint32_t* count) = 0;
  // Position at or past the count, or null `item`: ResultInvalidArgument,
  // nothing written. [any thread; under the object's lock]
  /* 4 */ virtual Result GetItem(std::uint32_t index, ICollectionItem** item) = 0;
  // The first item whose GetItemId writes `id`; answers that call's code.
  // No match: null written, ResultNotFound. Null `item`: ResultInvalidArgument.
  // [any thread; under the object's lock]
  /* 5 */ virtual Result FindById(std::uint32_t id, ICollectionItem** item) = 0;
  // The first item whose name equals `name` exactly. No match, or the match's
  // name could not be read: null written, ResultInvalidArgument, as for a
  // null `name` or `item` (then nothing is written).
  // [any thread; under the object's lock]
  /* 6 */ virtual Result FindByName(const char16_t* name, ICollectionItem** item) = 0;
  // Writes the name's length without the NUL (0 without a name) and copies the
  // name with its NUL when there is one; either pointer may be null. ResultOk.
  // [any thread; under the object's lock]
  /* 7 */ virtual Result GetName(char16_t* buffer, std::uint32_t* length) = 0;
  // [Release at 0 only; under the object's lock]
  /* 8 */ virtual void* DestroyingDestructor(std::uint32_t flags) = 0;
  // Appends with a reference of the collection's own. Null item:
  // ResultInvalidArgument; no node: the reference is dropped, ResultFailure.
  // [any thread; under the object's lock]
  /* 9 */ virtual Result Add(ICollectionItem* item) = 0;
  // Takes out the first item whose GetItemId writes `id` (an item that writes
  // none counts as 0xFFFFFFFF). ResultOk whether or not one matched.
  // [any thread; under the object's lock]
  /* 10 */ virtual Result RemoveById(std::uint32_t id) = 0;
  // Position at or past the count: ResultInvalidIndex.
  // [any thread; under the object's lock]
  /* 11 */ virtual Result RemoveAt(std::uint32_t index) = 0;
  // The item takes position `index`, or the end when `index` is at or past
  // the count. Null item: ResultInvalidArgument; no node: ResultFailure.
  // [any thread; under the object's lock]
  /* 12 */ virtual Result InsertAt(std::uint32_t index, ICollectionItem* item) = 0;
  // Returns once no other thread is inside the collection. ResultOk.
  // [any thread; under the object's lock]
  /* 13 */ virtual Result Synchronize() = 0;
  // Keeps a copy of `name`. Null name: ResultInvalidArgument; no memory for
  // the copy: ResultFailure, the old name stays.
  // [any thread; under the object's lock]
  /* 14 */ virtual Result SetName(const char16_t* name) = 0;
  // As FindById, writing the match's position (the count when none matched)
  // through `index`; a null `index` makes it exactly FindById.
  // [any thread; under the object's lock]
  /* 15 */ virtual Result FindByIdWithIndex(std::uint32_t id, ICollectionItem** item, std::uint32_t* index) = 0;

 protected:
  ~IItemCollection() = default;
};

}  // namespace brisa
