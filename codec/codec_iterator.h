// CodecIterator: the object QGetCodecIterator hands the host.
#pragma once

#include <cstdint>

#include "base/ref_counted.h"
#include "host/host_objects.h"
#include "interfaces/codec_iterator.h"

namespace brisa {

class CodecIterator final : public RefCounted<ICodecIterator, CodecIterator> {
 public:
  // Takes a reference on `provider` and `hostContext` (either may be null) and
  // leaves with a reference count of 1 for the caller.
  CodecIterator(HostServiceProvider* provider, HostContext* hostContext);

  Result GetMediaTypeCount(std::uint32_t* count) override;
  Result GetMediaTypeName(std::uint32_t index, char16_t* buffer, std::uint32_t* length) override;
  Result Operation5(Opaque value) override;
  Result Operation6(Opaque first, Opaque second, Opaque third) override;
  Result GetCodecCount(std::uint32_t* count) override;
  Result GetCodecInfo(std::uint32_t index, ICodecInfo** out) override;

 private:
  friend RefCounted;
  ~CodecIterator();

  HostServiceProvider* provider;
  HostContext* hostContext;
  std::uint32_t codecCount = 0;
};

}  // namespace brisa
