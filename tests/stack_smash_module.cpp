// A DLL hardened as BrisACodec.qca is (cmake/hardening.cmake), with one
// export that overruns a local array by as many bytes as it is asked to:
// what stack_cookie_test makes of a stack smashed inside a module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Out of line, so that the compiler cannot see the overrun coming.
__attribute__((noinline)) void Fill(volatile char* target, int count) {
  for (int i = 0; i < count; ++i) target[i] = 'x';
}

}  // namespace

extern "C" __declspec(dllexport) int OverrunLocalArray(int count) {
  char buffer[16];
  Fill(buffer, count);
  return buffer[0];
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
