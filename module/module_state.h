// Module-wide state: the host's memory suite and the provider it came from.
// Neither slot has a lock: the host must not bind the module (the first
// QGetCodecIterator with a provider) while another binding call or the unload
// runs.
#pragma once

#include <cstdint>

#include "host/host_objects.h"

namespace brisa {

extern MemorySuite* ModuleMemorySuite;
extern HostServiceProvider* ModuleProvider;

// The module's only source of dynamic memory. Null, calling nothing, while no
// memory suite is held; the block is not cleared.
void* ModuleAllocate(std::uint32_t size);
// Does nothing for a null block or while no memory suite is held.
void ModuleFree(void* block);

// The unload handling: gives the memory suite back, then drops the provider.
// Calls nothing when no provider is held.
void ModuleUnload();

}  // namespace brisa
