#include "module/entry.h"

#include "base/held.h"
#include "base/host_exception.h"
#include "codec/codec_iterator.h"
#include "module/module_state.h"

using namespace brisa;

extern "C" QCA_EXPORT Result QCA_CDECL QGetCodecIterator(ICodecIterator** out,
                                                        HostServiceProvider* provider,
                                                        HostContext* hostContext) {
  if (!out) return ResultInvalidPointer;

  if (provider && !ModuleMemorySuite) {
    // A provider kept by an earlier call whose suite the host refused is
    // replaced, not referenced twice.
    ReleaseHeld(ModuleProvider);
    provider->AcquireService(kMemoryServiceName, 0, reinterpret_cast<void**>(&ModuleMemorySuite));
    // Kept once its reference is taken; an AddRef that raises leaves the
    // module unbound, with the suite given back.
    CleanUpIfRaised([&] { provider->AddRef(); },
                    [&] { GiveBackMemorySuite(provider); });
    ModuleProvider = provider;
  }

  CodecIterator* iterator = nullptr;
  if (CaughtHostException([&] { iterator = CreateObject<CodecIterator>(provider, hostContext); })) {
    return ResultFailure;
  }
  if (!iterator) return ResultFailure;
  *out = iterator;
  return ResultOk;
}
