// Runs ModuleUnload when the host unloads the module.
#include "base/host_exception.h"
#include "module/module_state.h"

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The DLL's entry point itself: there is no C runtime start-up around it (the
// module links none). A non-null `reserved` on detach means the process is
// ending: the host's provider and suites may already be gone and the loader
// lock is held, so nothing is called; the memory goes with the process.
// No exception may leave an entry function: a host exception raised by the
// unload ends here. The loader sets the stack cookie before it calls the
// entry point; the entry point itself carries none all the same.
extern "C" __attribute__((no_stack_protector)) BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && !reserved) brisa::CaughtHostException([] { brisa::ModuleUnload(); });
  return TRUE;
}

#else

// An ELF destructor runs on dlclose (and at exit for a module still loaded);
// an exception must not leave it either.
__attribute__((destructor)) static void UnloadModule() {
  brisa::CaughtHostException([] { brisa::ModuleUnload(); });
}

#endif
