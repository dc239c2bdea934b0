#include "module/module_state.h"

namespace brisa {

// Constant-initialised: the Windows DLL runs no static constructors.
HostServiceProvider* ModuleProvider = nullptr;

void ModuleUnload() {
  if (!ModuleProvider) return;
  if (ModuleMemorySuite) {
    ModuleProvider->ReleaseService(kMemoryServiceName, 0, reinterpret_cast<void**>(&ModuleMemorySuite));
    ModuleMemorySuite = nullptr;
  }
  // Also when the host refused the suite: the provider's reference was taken
  // all the same.
  HostServiceProvider* provider = ModuleProvider;
  ModuleProvider = nullptr;
  provider->Release();
}

}  // namespace brisa
