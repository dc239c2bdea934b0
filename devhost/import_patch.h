// Points one import of a loaded Windows module at a replacement: the slot of
// its import address table that the loader filled for `function` of `dll`.
// The module's calls through that import then reach the replacement until the
// previous pointer is put back the same way. Windows only.
#pragma once

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace devhost {

// Answers the pointer the slot held before, or null (changing nothing) when
// `module` imports no `function` by name from `dll` (compared without case).
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace devhost
#endif
