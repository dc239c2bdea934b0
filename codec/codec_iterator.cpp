#include "codec/codec_iterator.h"

namespace brisa {

namespace {
constexpr char16_t kMediaTypeName[] = u"Audio";
constexpr std::uint32_t kMediaTypeNameLength = sizeof(kMediaTypeName) / sizeof(char16_t);
}  // namespace

CodecIterator::CodecIterator(HostServiceProvider* provider, HostContext* hostContext)
    : provider(provider), hostContext(hostContext) {
  ObjectLockGuard hold(lock);
  if (provider) provider->AddRef();
  if (hostContext) hostContext->AddRef();
  AddRef();
}

CodecIterator::~CodecIterator() {
  ObjectLockGuard hold(lock);
  if (hostContext) {
    hostContext->Release();
    hostContext = nullptr;
  }
  if (provider) {
    provider->Release();
    provider = nullptr;
  }
}

Result CodecIterator::GetMediaTypeCount(std::uint32_t* count) {
  if (!count) return ResultInvalidPointer;
  *count = 1;
  return ResultOk;
}

Result CodecIterator::GetMediaTypeName(std::uint32_t index, char16_t* buffer,
                                       std::uint32_t* length) {
  if (!length) return ResultInvalidPointer;
  if (index != 0) return ResultInvalidIndex;
  *length = kMediaTypeNameLength;
  if (buffer) {
    for (std::uint32_t i = 0; i < kMediaTypeNameLength; ++i) buffer[i] = kMediaTypeName[i];
  }
  return ResultOk;
}

Result CodecIterator::Operation5(Opaque) { return ResultOk; }

Result CodecIterator::Operation6(Opaque, Opaque, Opaque) { return ResultOk; }

Result CodecIterator::GetCodecCount(std::uint32_t* count) {
  if (!count) return ResultInvalidPointer;
  *count = codecCount;
  return ResultOk;
}

Result CodecIterator::GetCodecInfo(std::uint32_t index, ICodecInfo** out) {
  if (!out) return ResultInvalidPointer;
  if (index >= codecCount) return ResultInvalidIndex;
  return ResultFailure;
}

}  // namespace brisa
