// Module-wide state: the provider the memory suite came from, and the unload
// handling that gives both back. Neither slot has a lock: the host must not
// bind the module (the first QGetCodecIterator with a provider) while another
// binding call or the unload runs.
#pragma once

#include "base/module_memory.h"
#include "host/host_objects.h"

namespace brisa {

extern HostServiceProvider* ModuleProvider;

// The unload handling: gives the memory suite back, then drops the provider.
// Calls nothing when no provider is held. Each slot is cleared before what it
// held goes back; an exception from the host passes on after both went back.
void ModuleUnload();

// Gives the memory suite back to `provider`, if one is held; the slot is
// null from then on, whatever the call does.
void GiveBackMemorySuite(HostServiceProvider* provider);

}  // namespace brisa
