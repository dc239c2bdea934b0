// Runs ModuleUnload when the host unloads the module.
#include "module/module_state.h"

#if defined(_WIN32)

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) brisa::ModuleUnload();
  return TRUE;
}

#else

// An ELF destructor runs on dlclose (and at exit for a module still loaded).
__attribute__((destructor)) static void UnloadModule() { brisa::ModuleUnload(); }

#endif
