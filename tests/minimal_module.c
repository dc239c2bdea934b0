/* The least a module can be: an entry point of the same name as the
   module's, which answers failure and writes nothing, and on Windows a
   DllMain that is the DLL's entry itself, with no runtime and no imports.
   The reload test and the load benchmark hold BrisACodec.qca against it. */
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
#define MINIMAL_EXPORT __declspec(dllexport)
#else
#define MINIMAL_EXPORT __attribute__((visibility("default")))
#endif

MINIMAL_EXPORT unsigned QGetCodecIterator(void** out, void* provider, void* hostContext) {
  (void)out;
  (void)provider;
  (void)hostContext;
  return 0x80004005u;
}
