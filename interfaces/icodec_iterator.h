// ICodecIterator: what QGetCodecIterator hands out. It lists the flavors under
// their display names in the user's language and makes one codec info per
// position. None of its operations reports to the error manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"
#include "interfaces/ihost_unknown.h"

namespace brisa {

class ICodecInfo;

class ICodecIterator : public IHostUnknown {
 public:
  static constexpr Guid kInterfaceId{
      0xD26ECE35, 0x11C5, 0x42F6, {0x97, 0xD9, 0x93, 0x04, 0x58, 0xFF, 0x21, 0xEC}};

  struct Slot : IHostUnknown::Slot {
    enum : std::size_t {
      GetMediaTypeCount = 3,
      GetMediaTypeName = 4,
      Operation5 = 5,
      Operation6 = 6,
      GetCodecCount = 7,
      GetCodecInfo = 8,
      DestroyingDestructor = 9,
    };
  };

  // Writes 1. Null: ResultInvalidPointer.
  /* 3 */ virtual Result GetMediaTypeCount(std::uint32_t* count) = 0;
  // Index 0 only ("Audio"). Writes the length 6, the NUL counted; copies the
  // name and its NUL when `buffer` is given. Null length: ResultInvalidPointer;
  // other index: ResultInvalidIndex, nothing written.
  /* 4 */ virtual Result GetMediaTypeName(std::uint32_t index, char16_t* buffer,
                                          std::uint32_t* length) = 0;
  // Host's; does nothing, ResultOk.
  /* 5 */ virtual Result Operation5(Opaque value) = 0;
  // Host's; does nothing, ResultOk.
  /* 6 */ virtual Result Operation6(Opaque first, Opaque second, Opaque third) = 0;
  // Writes the number of flavor names (47, or 0 when loading stopped early).
  // Null: ResultInvalidPointer.
  /* 7 */ virtual Result GetCodecCount(std::uint32_t* count) = 0;
  // A new codec info for the position, with one reference for the caller.
  // Null `out`: ResultInvalidPointer; index past the names: ResultInvalidIndex;
  // no memory or an exception while making it: ResultFailure; a failed
  // initialisation: its code, `out` unwritten.
  /* 8 */ virtual Result GetCodecInfo(std::uint32_t index, ICodecInfo** out) = 0;
  /* 9 */ virtual void* DestroyingDestructor(std::uint32_t flags) = 0;

 protected:
  ~ICodecIterator() = default;
};

}  // namespace brisa
