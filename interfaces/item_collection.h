// IItemCollection: the named, ordered collection of host items that every
// codec info owns and hands out. Positions count from 0 and compare as
// unsigned; every search walks from position 0 and stops at the first match;
// every item pointer handed out carries one new reference. Nothing reports
// to the error manager.
//
// Behind slot 7 the class that implements it has its destroying slot (8) and
// seven further operations (9 to 15), declared with the class.
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "interfaces/host_unknown.h"

namespace brisa {

// The host's items, as far as the collection uses them. Slots 0 and 4 are the
// host's and never called.
class ICollectionItem {
 public:
  /* 0 */ virtual Result QueryInterface(const Guid* id, void** object) = 0;
  /* 1 */ virtual std::uint32_t AddRef() = 0;
  /* 2 */ virtual std::uint32_t Release() = 0;
  // Null buffer: writes the name's size, NUL included, through `length`.
  // A buffer of that size: writes the NUL-terminated wide name. 0 on success.
  /* 3 */ virtual Result GetItemName(char16_t* buffer, std::uint32_t* length) = 0;
  /* 4 */ virtual Result Operation4(Opaque value) = 0;
  /* 5 */ virtual Result GetItemId(std::uint32_t* id) = 0;

 protected:
  ~ICollectionItem() = default;
};

class IItemCollection : public IHostUnknown {
 public:
  static constexpr Guid kInterfaceId{
      0x720EA5BC, 0xF7D2, 0x4AD4, {0x8C, 0x7E, 0xC4, 0x99, 0xEE, 0x68, 0x16, 0x3F}};

  // Null: ResultInvalidArgument.
  /* 3 */ virtual Result GetCount(std::uint32_t* count) = 0;
  // Position at or past the count, or null `item`: ResultInvalidArgument,
  // nothing written.
  /* 4 */ virtual Result GetItem(std::uint32_t index, ICollectionItem** item) = 0;
  // The first item whose GetItemId writes `id`; answers that call's code.
  // No match: null written, ResultNotFound. Null `item`: ResultInvalidArgument.
  /* 5 */ virtual Result FindById(std::uint32_t id, ICollectionItem** item) = 0;
  // The first item whose name equals `name` exactly. No match, or the match's
  // name could not be read: null written, ResultInvalidArgument, as for a
  // null `name` or `item` (then nothing is written).
  /* 6 */ virtual Result FindByName(const char16_t* name, ICollectionItem** item) = 0;
  // Writes the name's length without the NUL (0 without a name) and copies the
  // name with its NUL when there is one; either pointer may be null. ResultOk.
  /* 7 */ virtual Result GetName(char16_t* buffer, std::uint32_t* length) = 0;

 protected:
  ~IItemCollection() = default;
};

}  // namespace brisa
