// CodecIterator: the object QGetCodecIterator hands the host. Its constructor
// loads the flavor names in the user's language; afterwards nothing changes
// until it is destroyed, so its operations take no lock.
#pragma once

#include <cstdint>

#include "base/ref_counted.h"
#include "host/host_objects.h"
#include "interfaces/icodec_iterator.h"

namespace brisa {

class CodecIterator final : public RefCounted<ICodecIterator, CodecIterator> {
 public:
  // Takes a reference on `provider` and `hostContext` (either may be null),
  // loads the names, and leaves with a reference count of 1 for the caller.
  // Loading that cannot go on leaves an empty iterator. An exception from the
  // host passes on after everything taken so far has been given back.
  CodecIterator(HostServiceProvider* provider, HostContext* hostContext);

  Result GetMediaTypeCount(std::uint32_t* count) override;
  Result GetMediaTypeName(std::uint32_t index, char16_t* buffer, std::uint32_t* length) override;
  Result Operation5(Opaque value) override;
  Result Operation6(Opaque first, Opaque second, Opaque third) override;
  Result GetCodecCount(std::uint32_t* count) override;
  Result GetCodecInfo(std::uint32_t index, ICodecInfo** out) override;

 private:
  friend RefCounted;
  // An exception from a host object it gives back passes on to the caller of
  // Release, as from any other operation.
  ~CodecIterator() noexcept(false);

  void Load();
  // The path of the string file for the host's folder and language, in a
  // block from ModuleAllocate; null when loading cannot go on.
  char* StringFilePath();
  void ReadNames();
  void GiveBack();

  HostServiceProvider* provider;
  HostContext* hostContext;
  StringResourceSuite* stringSuite = nullptr;
  StringTable* stringTable = nullptr;
  std::uint32_t codecCount = 0;
  // Position i: the table's own text of string id i + 1 (may be null). One
  // block of FlavorCount entries, or null while there are no names.
  const char** names = nullptr;
};

}  // namespace brisa
