/* A host that crashes inside the module: it calls the entry point with a
   provider at an address that is no memory, which the module reads. Under
   Wine the crash starts the system's debugger (winedbg), which prints a
   backtrace from the DLL's PDB; tests/check_crash_backtrace.cmake reads it.
   crash_in_module MODULE */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>

typedef unsigned (*Entry)(void** out, void* provider, void* hostContext);

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: crash_in_module MODULE\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  Entry entry = module ? (Entry)(void*)GetProcAddress(module, "QGetCodecIterator") : NULL;
  if (!entry) {
    fprintf(stderr, "crash_in_module: cannot load %s\n", argv[1]);
    return 2;
  }
  void* out = NULL;
  unsigned result = entry(&out, (void*)16, (void*)32);
  fprintf(stderr, "crash_in_module: the module answered 0x%08X and did not crash\n", result);
  return 1;
}
