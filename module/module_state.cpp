#include "module/module_state.h"

#include "base/held.h"
#include "base/host_exception.h"

namespace brisa {

// Constant-initialised: the Windows DLL runs no static constructors.
HostServiceProvider* ModuleProvider = nullptr;

void GiveBackMemorySuite(HostServiceProvider* provider) {
  if (MemorySuite* held = ModuleMemorySuite) {
    ModuleMemorySuite = nullptr;
    provider->ReleaseService(kMemoryServiceName, 0, reinterpret_cast<void**>(&held));
  }
}

void ModuleUnload() {
  if (!ModuleProvider) return;
  // Also when the host refused the suite, or its ReleaseService raised: the
  // provider's reference was taken all the same.
  CleanUpIfRaised([] { GiveBackMemorySuite(ModuleProvider); }, [] { ReleaseHeld(ModuleProvider); });
  ReleaseHeld(ModuleProvider);
}

}  // namespace brisa
