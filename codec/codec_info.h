// CodecInfo: one flavor of the catalogue, made by the iterator's GetCodecInfo.
// It keeps the flavor's display name, not its technical data: the format
// record comes from looking the name up in the shared string table.
#pragma once

#include <cstdint>

#include "base/ref_counted.h"
#include "host/host_objects.h"
#include "interfaces/icodec_info.h"

namespace brisa {

class CodecInfo final : public RefCounted<ICodecInfo, CodecInfo> {
 public:
  // Takes references on what it is given (any may be null), keeps a wide copy
  // of `narrowName` (a null name gives none) and asks for the error manager.
  // Leaves with one reference for the caller; an exception from the host
  // passes on after everything taken has been given back.
  CodecInfo(HostServiceProvider* provider, HostContext* hostContext, const char* narrowName,
            StringTable* stringTable, std::uint32_t index);

  // Makes the item collection. Without a provider: ResultNotAvailable. Asks
  // once more for a missing error manager and answers that call's code, even
  // when the collection was made. No collection: ResultFailure, reported with
  // the source "Real Media Audio CodecInfo". A second call makes no second
  // collection.
  Result Initialize();

  Result GetFormatFamilyCount(std::uint32_t* count) override;
  Result GetFormatFamilyName(std::uint32_t index, char16_t* buffer, std::uint32_t* length) override;
  Result Operation5(Opaque value) override;
  Result GetName(char16_t* buffer, std::uint32_t* length) override;
  Result Operation7(Opaque value, std::uint32_t* length) override;
  Result GetIndex(std::uint32_t* index) override;
  Result Operation9() override;
  Result Operation10(std::uint32_t index, Opaque value, std::uint32_t* out) override;
  Result Operation11(std::uint32_t first, std::uint32_t second, void* pointer) override;
  Result GetItemCollection(IItemCollection** collection) override;
  Result Operation13(Opaque value) override;
  Result Operation14(Opaque value) override;
  Result Operation15(Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque,
                     Opaque) override;
  Result Operation16(Opaque, Opaque, Opaque, Opaque, Opaque) override;
  Result Operation17() override;
  Result Operation18(Opaque value) override;
  Result GetFormatRecord(std::uint8_t* record, std::uint32_t* size) override;
  Result Operation20(Opaque, Opaque) override;
  Result SetDescription(const char16_t* text) override;
  Result GetDescription(char16_t* buffer, std::uint32_t* length) override;
  Result Operation23(Opaque value) override;
  Result Operation24(Opaque value) override;
  Result Operation25(Opaque value) override;
  Result Operation26(Opaque, Opaque, Opaque, void* pointer, Opaque, Opaque) override;

  Result Operation28(Opaque, Opaque) override;

 private:
  friend RefCounted;
  // Gives back what it holds; an exception from the host ends the giving
  // back quietly.
  ~CodecInfo();

  // QueryInterface's refusal is reported.
  void OnUnknownInterface() { Report(ResultNoInterface); }
  Result Report(Result code, const char16_t* source = u"RealMedia Audio CodecInfo");
  void GiveBack();

  HostServiceProvider* provider = nullptr;
  HostContext* hostContext = nullptr;
  ErrorManager* errorManager = nullptr;
  StringTable* stringTable = nullptr;
  std::uint32_t index;
  char16_t* flavorName = nullptr;
  std::uint32_t flavorNameLength = 0;  // without the NUL
  char16_t* description = nullptr;  // under `lock`
  IItemCollection* collection = nullptr;
};

}  // namespace brisa
