#include "codec/codec_info.h"

#include <cstddef>

#include "base/ansi_code_page.h"
#include "base/held.h"
#include "base/host_exception.h"
#include "base/wide_text.h"
#include "codec/flavor_catalogue.h"
#include "collection/item_collection.h"

namespace brisa {

namespace {

constexpr char16_t kFormatFamilyName[] = u"RealMedia";
constexpr std::uint32_t kFormatFamilyNameLength = sizeof(kFormatFamilyName) / sizeof(char16_t);
// The one report of Initialize names its source differently from all others.
constexpr char16_t kInitializeSource[] = u"Real Media Audio CodecInfo";
constexpr std::uint32_t kSeverity = 2;

// Bytes before the NUL. The module calls no C library function: the Windows
// DLL links none.
std::size_t NarrowLength(const char* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// A wide copy of narrow text in the ANSI code page, or null; `length` gets
// its characters without the NUL. A narrow text never needs more wide
// characters than it has bytes, so the block is sized by its bytes and the text
// converted in one pass, without measuring it first.
char16_t* WideFromNarrow(const char* narrow, std::uint32_t* length) {
  if (!narrow) return nullptr;
  const std::size_t bytes = NarrowLength(narrow) + 1;
  if (bytes > 0x3FFFFFFF) return nullptr;
  auto* wide = static_cast<char16_t*>(ModuleAllocate(static_cast<std::uint32_t>(bytes * 2)));
  if (!wide) return nullptr;
  const int units = AnsiToWide(narrow, wide, static_cast<int>(bytes));
  if (units == 0) {  // the system cannot convert it
    ModuleFree(wide);
    return nullptr;
  }
  *length = static_cast<std::uint32_t>(units - 1);
  return wide;
}

// The most bytes a wide character takes in an ANSI code page (UTF-8 among
// them): the narrow copy of a name is sized from its length, not measured.
constexpr std::uint32_t kMaxBytesPerWideCharacter = 3;

}  // namespace

CodecInfo::CodecInfo(HostServiceProvider* provider, HostContext* hostContext, const char* narrowName,
                     StringTable* stringTable, std::uint32_t index)
    : index(index) {
  ObjectLockGuard hold(lock);
  CleanUpIfRaised(
      [&] {
        KeepReference(this->stringTable, stringTable);
        flavorName = WideFromNarrow(narrowName, &flavorNameLength);
        KeepReference(this->provider, provider);
        KeepReference(this->hostContext, hostContext);
        if (provider) provider->AcquireService(kErrorManagerServiceName, 0, reinterpret_cast<void**>(&errorManager));
        AddRef();
      },
      [&] { GiveBack(); });
}

CodecInfo::~CodecInfo() {
  ObjectLockGuard hold(lock);
  // A release that raises ends the giving back: the ones behind it are
  // skipped.
  CaughtHostException([&] { GiveBack(); });
}

void CodecInfo::GiveBack() {
  ModuleFree(flavorName);
  flavorName = nullptr;
  ReleaseHeld(collection);
  ReleaseHeld(hostContext);
  ModuleFree(description);
  description = nullptr;
  ReleaseHeld(stringTable);
  ReleaseHeld(errorManager);
  ReleaseHeld(provider);
}

Result CodecInfo::Report(Result code, const char16_t* source) {
  if (errorManager) errorManager->ReportError(code, kSeverity, source, 0);
  return code;
}

Result CodecInfo::Initialize() {
  if (!provider) return ResultNotAvailable;
  Result answer = ResultOk;
  if (!errorManager) {
    answer = provider->AcquireService(kErrorManagerServiceName, 0, reinterpret_cast<void**>(&errorManager));
  }
  if (collection) return answer;
  collection = ItemCollection::Create(provider);
  if (collection) return answer;
  Report(ResultFailure, kInitializeSource);
  return ResultFailure;
}

Result CodecInfo::GetFormatFamilyCount(std::uint32_t* count) {
  if (!count) return ResultInvalidArgument;
  *count = 1;
  return ResultOk;
}

Result CodecInfo::GetFormatFamilyName(std::uint32_t familyIndex, char16_t* buffer, std::uint32_t* length) {
  if (!length) return ResultInvalidArgument;
  if (familyIndex != 0) return ResultInvalidIndex;
  *length = kFormatFamilyNameLength;
  if (buffer) WideCopy(buffer, kFormatFamilyName);
  return ResultOk;
}

Result CodecInfo::Operation5(Opaque) { return ResultOk; }

Result CodecInfo::GetName(char16_t* buffer, std::uint32_t* length) {
  if (!length) return Report(ResultInvalidPointer);
  *length = 0;
  if (!flavorName) return ResultNotAvailable;
  *length = flavorNameLength;
  if (buffer) {
    for (std::uint32_t i = 0; i <= flavorNameLength; ++i) buffer[i] = flavorName[i];
  }
  return ResultOk;
}

Result CodecInfo::Operation7(Opaque, std::uint32_t* length) {
  if (!length) return Report(ResultInvalidPointer);
  *length = 0;
  return ResultNotImplemented;
}

Result CodecInfo::GetIndex(std::uint32_t* out) {
  if (out) *out = index;
  return ResultOk;
}

Result CodecInfo::Operation9() {
  ObjectLockGuard hold(lock);
  return Report(ResultNotImplemented);
}

Result CodecInfo::Operation10(std::uint32_t valueIndex, Opaque, std::uint32_t* out) {
  if (!out) return Report(ResultInvalidPointer);
  if (valueIndex != 0) return Report(ResultInvalidIndex);
  *out = 1;
  return ResultOk;
}

Result CodecInfo::Operation11(std::uint32_t first, std::uint32_t second, void* pointer) {
  if (!pointer) return Report(ResultInvalidPointer);
  if (first != 0 || second != 0) return Report(ResultInvalidIndex);
  return ResultOk;
}

Result CodecInfo::GetItemCollection(IItemCollection** out) {
  if (!out) return Report(ResultInvalidPointer);
  *out = collection;
  if (collection) collection->AddRef();
  return ResultOk;
}

Result CodecInfo::Operation13(Opaque) { return ResultOk; }

Result CodecInfo::Operation14(Opaque) {
  ObjectLockGuard hold(lock);
  return ResultOk;
}

Result CodecInfo::Operation15(Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque,
                              Opaque, Opaque) {
  return ResultNotImplemented;
}

Result CodecInfo::Operation16(Opaque, Opaque, Opaque, Opaque, Opaque) { return ResultNotImplemented; }

Result CodecInfo::Operation17() { return ResultNotImplemented; }

Result CodecInfo::Operation18(Opaque) { return ResultNotImplemented; }

Result CodecInfo::GetFormatRecord(std::uint8_t* record, std::uint32_t* size) {
  if (!flavorName || !stringTable) return ResultNotAvailable;
  const std::uint32_t capacity = flavorNameLength * kMaxBytesPerWideCharacter + 1;
  auto* narrow = static_cast<char*>(ModuleAllocate(capacity));
  if (!narrow) return ResultNotAvailable;
  if (WideToAnsi(flavorName, narrow, static_cast<int>(capacity), "x") == 0) narrow[0] = '\0';

  std::uint32_t stringId = 0;
  const Result answer =
      CleanUpIfRaised([&] { return stringTable->FindStringId(narrow, &stringId); }, [&] { ModuleFree(narrow); });
  ModuleFree(narrow);
  if (answer != ResultOk) return answer;

  const FlavorEntry* flavor = FindFlavor(stringId);
  if (!flavor) return ResultNotFound;
  if (size) *size = kFormatRecordReportedSize;
  if (record) {
    FormatRecord bytes{};
    for (std::uint32_t i = 0; i < 4; ++i) bytes.codec[i] = flavor->fourCC[i];
    bytes.flavorNumber = flavor->flavorNumber;  // both legs are little-endian
    bytes.kbps = flavor->kbps;
    __builtin_memcpy(record, &bytes, sizeof bytes);  // the host's buffer may be unaligned
  }
  return answer;
}

Result CodecInfo::Operation20(Opaque, Opaque) { return ResultNotImplemented; }

Result CodecInfo::SetDescription(const char16_t* text) {
  ObjectLockGuard hold(lock);
  ModuleFree(description);
  description = nullptr;
  if (!text) return ResultOk;
  CaughtHostException([&] { description = WideDuplicate(text); });
  if (!description) return Report(ResultFalse);
  return ResultOk;
}

Result CodecInfo::GetDescription(char16_t* buffer, std::uint32_t* length) {
  if (!length) return Report(ResultFalse);
  // The lock keeps SetDescription from giving the text back while it is read.
  ObjectLockGuard hold(lock);
  *length = 0;
  if (!description) return ResultOk;
  *length = WideLength(description) + 1;
  if (buffer) WideCopy(buffer, description);
  return ResultOk;
}

Result CodecInfo::Operation23(Opaque) { return Report(ResultFalse); }

Result CodecInfo::Operation24(Opaque) { return Report(ResultFalse); }

Result CodecInfo::Operation25(Opaque) { return ResultOk; }

Result CodecInfo::Operation26(Opaque, Opaque, Opaque, void* pointer, Opaque, Opaque) {
  if (!pointer) return Report(ResultInvalidPointer);
  return ResultOk;
}

Result CodecInfo::Operation28(Opaque, Opaque) { return ResultFalse; }

}  // namespace brisa
