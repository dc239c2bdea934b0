// Points one import of a loaded Windows module at a replacement, and back: the
// module's own calls through its import address table then reach the
// replacement, the rest of the process keeps the original.
//
//   auto* real = reinterpret_cast<decltype(&EnterCriticalSection)>(devhost::PatchImport(
//       module, "KERNEL32.dll", "EnterCriticalSection", reinterpret_cast<void*>(&CountedEnter)));
//   ...
//   devhost::PatchImport(module, "KERNEL32.dll", "EnterCriticalSection", reinterpret_cast<void*>(real));
//
// Windows only. Patching is not atomic with respect to the module's other
// threads: patch before the module is called, or while nothing calls it.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace devhost {

// Finds `function` (by name) among what `module` imports from `dll` (the DLL's
// name, any case, as the import directory spells it, e.g. "KERNEL32.dll"),
// points it at `replacement` and answers the address it pointed at before;
// null, with nothing changed, when the module imports no such function.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace devhost

#endif
