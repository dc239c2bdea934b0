// ICodecInfo: one flavor, as a codec iterator hands it out. It answers the
// flavor's display name, format family, position and format record, owns an
// item collection and keeps a description.
//
// "Reported" below: the failure goes to the host's error manager first, as
// ReportError(code, 2, "RealMedia Audio CodecInfo", 0), when one is held.
// The slots named Operation<n> are the host's; their answers are fixed.
// The lock guards the reference count and the description; what else a slot
// reads is fixed before the host receives the codec info.

#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"
#include "interfaces/format_record.h"
#include "interfaces/ihost_unknown.h"
#include "interfaces/iitem_collection.h"

namespace brisa {

class ICodecInfo : public IHostUnknown {
 public:
  static constexpr Guid kInterfaceId{
      0xD689F0B4, 0x5AB3, 0x48A8, {0xAC, 0x75, 0x3A, 0x27, 0xF8, 0x18, 0x5F, 0x0C}};

  struct Slot : IHostUnknown::Slot {
    enum : std::size_t {
      GetFormatFamilyCount = 3,
      GetFormatFamilyName = 4,
      Operation5 = 5,
      GetName = 6,
      Operation7 = 7,
      GetIndex = 8,
      Operation9 = 9,
      Operation10 = 10,
      Operation11 = 11,
      GetItemCollection = 12,
      Operation13 = 13,
      Operation14 = 14,
      Operation15 = 15,
      Operation16 = 16,
      Operation17 = 17,
      Operation18 = 18,
      GetFormatRecord = 19,
      Operation20 = 20,
      SetDescription = 21,
      GetDescription = 22,
      Operation23 = 23,
      Operation24 = 24,
      Operation25 = 25,
      Operation26 = 26,
      DestroyingDestructor = 27,
      Operation28 = 28,
    };
  };

  // The one format family, as GetFormatFamilyName hands it out.
  static constexpr char16_t kFormatFamilyName[] = u"RealMedia";
  // In wide characters, the NUL counted.
  static constexpr std::uint32_t kFormatFamilyNameLength =
      sizeof(kFormatFamilyName) / sizeof(kFormatFamilyName[0]);

  // Writes 1. Null: ResultInvalidArgument, not reported. [any thread; no lock]
  /* 3 */ virtual Result GetFormatFamilyCount(std::uint32_t* count) = 0;
  // Index 0 only: writes kFormatFamilyNameLength and copies kFormatFamilyName
  // with its NUL when `buffer` is given. Null length: ResultInvalidArgument;
  // other index: ResultInvalidIndex, nothing written; neither reported.
  // [any thread; no lock]
  /* 4 */ virtual Result GetFormatFamilyName(std::uint32_t index, char16_t* buffer, std::uint32_t* length) = 0;
  /* 5 */ virtual Result Operation5(Opaque value) = 0;  // ResultOk [any thread; no lock]
  // Writes the name's length without the NUL and copies the name with its NUL
  // when `buffer` is given. Null length: ResultInvalidPointer, reported. No
  // name: length 0, ResultNotAvailable.
  // [any thread; no lock: reads fields fixed at construction]
  /* 6 */ virtual Result GetName(char16_t* buffer, std::uint32_t* length) = 0;
  // Writes 0, ResultNotImplemented. Null length: ResultInvalidPointer, reported.
  // [any thread; no lock]
  /* 7 */ virtual Result Operation7(Opaque value, std::uint32_t* length) = 0;
  // Writes the position in the iterator's list when `index` is given. ResultOk.
  // [any thread; no lock: reads a field fixed at construction]
  /* 8 */ virtual Result GetIndex(std::uint32_t* index) = 0;
  /* 9 */ virtual Result Operation9() = 0;  // ResultNotImplemented, reported [any thread; under the object's lock]
  // Index 0: writes 1, ResultOk. Null `out`: ResultInvalidPointer; other
  // index: ResultInvalidIndex; both reported. [any thread; no lock]
  /* 10 */ virtual Result Operation10(std::uint32_t index, Opaque value, std::uint32_t* out) = 0;
  // Both indices 0: ResultOk. Null pointer: ResultInvalidPointer; other
  // index: ResultInvalidIndex; both reported. Nothing is read or written
  // through the pointer. [any thread; no lock]
  /* 11 */ virtual Result Operation11(std::uint32_t first, std::uint32_t second, void* pointer) = 0;
  // Writes the collection with a new reference. Null: ResultInvalidPointer,
  // reported. [any thread; no lock: reads a field fixed at construction]
  /* 12 */ virtual Result GetItemCollection(IItemCollection** collection) = 0;
  /* 13 */ virtual Result Operation13(Opaque value) = 0;  // ResultOk [any thread; no lock]
  /* 14 */ virtual Result Operation14(Opaque value) = 0;  // ResultOk [any thread; under the object's lock]
  // ResultNotImplemented. [any thread; no lock]
  /* 15 */ virtual Result Operation15(Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque,
                                      Opaque, Opaque, Opaque) = 0;
  /* 16 */ virtual Result Operation16(Opaque, Opaque, Opaque, Opaque, Opaque) = 0;  // ResultNotImplemented [any thread; no lock]
  /* 17 */ virtual Result Operation17() = 0;  // ResultNotImplemented [any thread; no lock]
  /* 18 */ virtual Result Operation18(Opaque value) = 0;  // ResultNotImplemented [any thread; no lock]
  // Looks the name up in the string table and writes, for a flavor of the
  // catalogue, the size 18 through `size` and the 13 bytes of the record
  // (codec code and its NUL, flavor number, kbps as a float) through `record`;
  // the caller's bytes past the thirteenth stay as they were. Answers the
  // table's code; a name the catalogue lacks: ResultNotFound; no name or
  // table: ResultNotAvailable. Nothing is written unless a flavor was found;
  // nothing is reported. [any thread; no lock: the string table, which the
  // iterator's codec infos share, is called without one]
  /* 19 */ virtual Result GetFormatRecord(std::uint8_t* record, std::uint32_t* size) = 0;
  /* 20 */ virtual Result Operation20(Opaque, Opaque) = 0;  // ResultNotImplemented [any thread; no lock]
  // Keeps a copy of `text`; null clears the description. No memory for the
  // copy: the description is empty, ResultFalse, reported with code 1.
  // [any thread; under the object's lock, the report too]
  /* 21 */ virtual Result SetDescription(const char16_t* text) = 0;
  // Writes the length with the NUL (0 without a description) and copies the
  // text with its NUL when `buffer` is given. Null length: ResultFalse,
  // reported. [any thread; under the object's lock, against SetDescription;
  // the report without it]
  /* 22 */ virtual Result GetDescription(char16_t* buffer, std::uint32_t* length) = 0;
  /* 23 */ virtual Result Operation23(Opaque value) = 0;  // ResultFalse, reported [any thread; no lock]
  /* 24 */ virtual Result Operation24(Opaque value) = 0;  // ResultFalse, reported [any thread; no lock]
  /* 25 */ virtual Result Operation25(Opaque value) = 0;  // ResultOk [any thread; no lock]
  // Null fourth argument: ResultInvalidPointer, reported; else ResultOk.
  // [any thread; no lock]
  /* 26 */ virtual Result Operation26(Opaque, Opaque, Opaque, void* pointer, Opaque, Opaque) = 0;
  // [Release at 0 only; under the object's lock, the collection's taken
  // inside it when the collection is released]
  /* 27 */ virtual void* DestroyingDestructor(std::uint32_t flags) = 0;
  /* 28 */ virtual Result Operation28(Opaque, Opaque) = 0;  // ResultFalse, not reported [any thread; no lock]

 protected:
  ~ICodecInfo() = default;
};

}  // namespace brisa
