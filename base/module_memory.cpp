#include "base/module_memory.h"

namespace brisa {

// Constant-initialised, as every global of the module must be: the Windows
// DLL runs no static constructors (tests/check_pe_tables.cmake checks).
MemorySuite* ModuleMemorySuite = nullptr;

void* ModuleAllocate(std::uint32_t size) {
  MemorySuite* suite = ModuleMemorySuite;
  return suite ? suite->Allocate(size, 0) : nullptr;
}

void ModuleFree(void* block) {
  MemorySuite* suite = ModuleMemorySuite;
  if (block && suite) suite->Free(block);
}

}  // namespace brisa
