#include "codec/codec_info.h"

#include <cstddef>

#include "base/held.h"
#include "base/host_exception.h"
#include "base/text_conversion.h"
#include "base/wide_text.h"
#include "codec/catalogue_instance.h"
#include "collection/item_collection.h"

namespace brisa {

namespace {

// The one report of Initialize names its source differently from all others.
constexpr char16_t kInitializeSource[] = u"Real Media Audio CodecInfo";
constexpr std::uint32_t kSeverity = 2;

}  // namespace

CodecInfo::CodecInfo(HostServiceProvider* provider, HostContext* hostContext, const char* narrowName,
                     StringTable* stringTable, std::uint32_t index)
    : index(index) {
  ObjectLockGuard hold(lock);
  CleanUpIfRaised(
      [&] {
        KeepReference(this->stringTable, stringTable);
        flavorName = WideCopyOfNarrow(narrowName, &flavorNameLength);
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
  FreeHeld(flavorName);
  ReleaseHeld(collection);
  ReleaseHeld(hostContext);
  FreeHeld(description);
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
  if (buffer) __builtin_memcpy(buffer, flavorName, (flavorNameLength + 1) * sizeof(char16_t));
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
  char* narrow = NarrowCopyOfWide(flavorName, flavorNameLength);
  if (!narrow) return ResultNotAvailable;

  std::uint32_t stringId = 0;
  const Result answer =
      CleanUpIfRaised([&] { return stringTable->FindStringId(narrow, &stringId); }, [&] { ModuleFree(narrow); });
  ModuleFree(narrow);
  if (answer != ResultOk) return answer;

  const FlavorEntry* flavor = CatalogueFlavor(stringId);
  if (!flavor) return ResultNotFound;
  if (size) *size = kFormatRecordReportedSize;
  if (record) {
    // Field by field into the host's buffer, which may be unaligned (both
    // legs are little-endian). A record made on the stack and copied whole
    // stalled on reading back its unaligned fields.
    __builtin_memcpy(record + offsetof(FormatRecord, codec), flavor->fourCC, 4);
    record[offsetof(FormatRecord, codec) + 4] = 0;
    __builtin_memcpy(record + offsetof(FormatRecord, flavorNumber), &flavor->flavorNumber, sizeof(std::uint32_t));
    __builtin_memcpy(record + offsetof(FormatRecord, kbps), &flavor->kbps, sizeof(float));
  }
  return answer;
}

Result CodecInfo::Operation20(Opaque, Opaque) { return ResultNotImplemented; }

Result CodecInfo::SetDescription(const char16_t* text) {
  ObjectLockGuard hold(lock);
  FreeHeld(description);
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
