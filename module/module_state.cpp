#include "module/module_state.h"

namespace brisa {

MemorySuite* ModuleMemorySuite = nullptr;
HostServiceProvider* ModuleProvider = nullptr;

void* ModuleAllocate(std::uint32_t size) {
  MemorySuite* suite = ModuleMemorySuite;
  return suite ? suite->Allocate(size, 0) : nullptr;
}

void ModuleFree(void* block) {
  MemorySuite* suite = ModuleMemorySuite;
  if (block && suite) suite->Free(block);
}

void ModuleUnload() {
  if (!ModuleMemorySuite || !ModuleProvider) return;
  ModuleProvider->ReleaseService(kMemoryServiceName, 0, reinterpret_cast<void**>(&ModuleMemorySuite));
  ModuleMemorySuite = nullptr;
  ModuleProvider->Release();
  ModuleProvider = nullptr;
}

}  // namespace brisa
