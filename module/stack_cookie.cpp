// The stack cookies of the Windows DLL, which links no C runtime to provide
// them: the module's code is compiled with -fstack-protector-strong, and a
// function with a local array or whose locals' addresses escape checks its
// frame against __stack_chk_guard on return. The loader gives the guard a
// random value at every load: it finds the guard through the load
// configuration below (data directory 10, which tools/pe-finish sets after
// the link), and replaces it when it still holds the default value. This
// file itself is built without cookies.
#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" {

// The default a 32-bit image's cookie holds in the file; the loader replaces
// only this value (or its 16-bit form).
std::uintptr_t __stack_chk_guard = 0xBB40E64E;

// A frame whose cookie changed: the stack was overwritten, and nothing in
// this process can be trusted to run any more, not even the host's
// exception handlers. The fast-fail interrupt ends the process at once with
// 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN), the code ECX gives telling
// why: FAST_FAIL_STACK_COOKIE_CHECK_FAILURE.
[[noreturn]] void __stack_chk_fail() {
  constexpr unsigned kFastFailStackCookieCheckFailure = 2;
  asm volatile("int $0x29" : : "c"(kFastFailStackCookieCheckFailure) : "memory");
  __builtin_unreachable();
}

// IMAGE_LOAD_CONFIG_DIRECTORY32 up to the security cookie: the fields the
// module fills, Size saying how many bytes of them there are. The SafeSEH
// table and the CFG fields that follow are left out (docs/windows-dll.md).
// The cookie's address is a pointer, so that the structure is constant
// initialised (nothing would run a constructor) and the address relocated.
struct LoadConfiguration {
  DWORD size;
  DWORD fieldsUpToEditList[14];
  std::uintptr_t* securityCookie;
};
static_assert(offsetof(LoadConfiguration, securityCookie) == offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SecurityCookie));
static_assert(sizeof(LoadConfiguration) == offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerTable));

extern const LoadConfiguration _load_config_used;
__attribute__((used)) const LoadConfiguration _load_config_used = {sizeof(LoadConfiguration), {}, &__stack_chk_guard};

}  // extern "C"
