// The module's one source of dynamic memory: the host's memory suite, held
// from the binding on (module/entry.cpp) until the unload (module/
// module_state.h). No lock: the host must not bind the module while another
// binding call or the unload runs.
#pragma once

#include <cstdint>

#include "host/host_objects.h"

namespace brisa {

extern MemorySuite* ModuleMemorySuite;

// A block of `size` bytes from the suite, not cleared. Null, calling nothing,
// while no memory suite is held.
void* ModuleAllocate(std::uint32_t size);
// Does nothing for a null block or while no memory suite is held.
void ModuleFree(void* block);

// Gives back the block `field` holds, the field cleared first: a Free that
// raises after it has freed leaves nothing to be given back twice.
template <class T>
void FreeHeld(T*& field) {
  if (T* block = field) {
    field = nullptr;
    ModuleFree(block);
  }
}

// The bytes of a block of `count` units of `unitSize` bytes, or 0 when that
// does not fit in 32 bits: a length the host hands over asks for no block
// that cannot be.
constexpr std::uint32_t BlockSize(std::uint64_t count, std::uint32_t unitSize) {
  return count > 0xFFFFFFFFu / (unitSize ? unitSize : 1) ? 0 : static_cast<std::uint32_t>(count * unitSize);
}

}  // namespace brisa
