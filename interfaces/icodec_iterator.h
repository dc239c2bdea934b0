// ICodecIterator: what QGetCodecIterator hands out. It lists the flavors under
// their display names in the user's language and makes one codec info per
// position. None of its operations reports to the error manager. Everything
// it answers is fixed when its constructor ends, so only the reference count
// takes its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"
#include "interfaces/ihost_unknown.h"

namespace brisa {

class ICodecInfo;

// The module's one export, which the descriptor's "wx86" names too: it hands
// out a new iterator. [any thread; no lock: a call that binds the module
// (the first with a provider) must not run beside another one or the unload]
inline constexpr char kEntryPointName[] = "QGetCodecIterator";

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

  // The one media type, as GetMediaTypeName hands it out.
  static constexpr char16_t kMediaTypeName[] = u"Audio";
  // In wide characters, the NUL counted.
  static constexpr std::uint32_t kMediaTypeNameLength = sizeof(kMediaTypeName) / sizeof(kMediaTypeName[0]);

  // Writes 1. Null: ResultInvalidPointer. [any thread; no lock]
  /* 3 */ virtual Result GetMediaTypeCount(std::uint32_t* count) = 0;
  // Index 0 only: writes kMediaTypeNameLength and copies kMediaTypeName with
  // its NUL when `buffer` is given. Null length: ResultInvalidPointer; other
  // index: ResultInvalidIndex, nothing written. [any thread; no lock]
  /* 4 */ virtual Result GetMediaTypeName(std::uint32_t index, char16_t* buffer,
                                          std::uint32_t* length) = 0;
  // Host's; does nothing, ResultOk. [any thread; no lock]
  /* 5 */ virtual Result Operation5(Opaque value) = 0;
  // Host's; does nothing, ResultOk. [any thread; no lock]
  /* 6 */ virtual Result Operation6(Opaque first, Opaque second, Opaque third) = 0;
  // Writes the number of flavor names (47, or 0 when loading stopped early).
  // Null: ResultInvalidPointer.
  // [any thread; no lock: reads a field fixed at construction]
  /* 7 */ virtual Result GetCodecCount(std::uint32_t* count) = 0;
  // A new codec info for the position, with one reference for the caller.
  // Null `out`: ResultInvalidPointer; index past the names: ResultInvalidIndex;
  // no memory or an exception while making it: ResultFailure; a failed
  // initialisation: its code, `out` unwritten.
  // [any thread; no lock: reads fields fixed at construction; the codec info
  // is made under its own lock]
  /* 8 */ virtual Result GetCodecInfo(std::uint32_t index, ICodecInfo** out) = 0;
  // [Release at 0 only; under the object's lock]
  /* 9 */ virtual void* DestroyingDestructor(std::uint32_t flags) = 0;

 protected:
  ~ICodecIterator() = default;
};

}  // namespace brisa
