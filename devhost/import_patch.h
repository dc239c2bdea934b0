// Points one import of a loaded Windows module at a replacement, and back: the
// module's own calls through its import address table then reach the
// replacement, the rest of the process keeps the original.
//
//   devhost::ImportPatch counted(module, "KERNEL32.dll", "EnterCriticalSection",
//                                reinterpret_cast<void*>(&CountedEnter));
//   auto* real = reinterpret_cast<decltype(&EnterCriticalSection)>(counted.original());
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

// The same for the length of a scope: the import points back at the original
// when the patch ends. End it before the module is unloaded, or Dismiss it.
class ImportPatch {
 public:
  ImportPatch(HMODULE module, const char* dll, const char* function, void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // What the import pointed at before; null when the module has no such import.
  void* original() const { return original_; }
  explicit operator bool() const { return original_ != nullptr; }
  // Leaves the replacement in place: for a module that is unloaded first.
  void Dismiss() { original_ = nullptr; }

 private:
  HMODULE module_;
  const char* dll_;
  const char* function_;
  void* original_;
};

}  // namespace devhost

#endif
