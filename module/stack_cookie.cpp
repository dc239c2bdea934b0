// The stack cookies of the Windows DLL, which links no C runtime to provide
// them: the module's code is compiled with -fstack-protector-strong, and a
// function with a local array or whose locals' addresses escape checks its
// frame against __stack_chk_guard on return. The loader gives the guard a
// random value at every load: it finds the guard through the load
// configuration below (data directory 10, which lld sets and, for the DLLs
// GNU ld links, pe-finish after the link), and replaces it when it still holds the default value. This
// file itself is built without cookies.
#include <cstddef>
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

// The load configuration, IMAGE_LOAD_CONFIG_DIRECTORY32 as Microsoft's
// linker writes it today (0xC0 bytes), so that every reader finds each field
// where it looks: the stack cookie's address, the SafeSEH table and the
// Control Flow Guard fields. Pointers stay pointers, so that the structure is
// constant initialised (nothing would run a constructor) and the addresses
// relocated.
//
// lld (the shipped DLL, BRISA_LLD_TABLES) writes the tables and defines the
// symbols below: the handlers of module/safe_handlers.s and the valid call
// targets, with their counts and the guard's flags as absolute symbols, whose
// addresses are the values. GNU ld writes neither table: the DLLs it links
// (test modules) leave the fields zero, an image whose handlers Windows does
// not check and which has no guard.
struct LoadConfiguration {
  DWORD size;
  DWORD fieldsUpToEditList[14];
  std::uintptr_t* securityCookie;
  const void* seHandlerTable;
  std::uintptr_t seHandlerCount;
  const void* guardCfCheckFunctionPointer;
  const void* guardCfDispatchFunctionPointer;  // x64 only
  const void* guardCfFunctionTable;
  std::uintptr_t guardCfFunctionCount;
  std::uintptr_t guardFlags;
  DWORD codeIntegrity[3];
  const void* guardAddressTakenIatEntryTable;
  std::uintptr_t guardAddressTakenIatEntryCount;
  const void* guardLongJumpTargetTable;
  std::uintptr_t guardLongJumpTargetCount;
  DWORD fieldsUpToVolatileMetadata[11];
  const void* guardEhContinuationTable;
  std::uintptr_t guardEhContinuationCount;
  DWORD fieldsToTheEnd[5];
};
static_assert(offsetof(LoadConfiguration, securityCookie) == 0x3C);
static_assert(offsetof(LoadConfiguration, seHandlerTable) == 0x40);
static_assert(offsetof(LoadConfiguration, guardCfCheckFunctionPointer) == 0x48);
static_assert(offsetof(LoadConfiguration, guardCfFunctionTable) == 0x50);
static_assert(offsetof(LoadConfiguration, guardFlags) == 0x58);
static_assert(offsetof(LoadConfiguration, guardAddressTakenIatEntryTable) == 0x68);
static_assert(offsetof(LoadConfiguration, guardLongJumpTargetTable) == 0x70);
static_assert(offsetof(LoadConfiguration, guardEhContinuationTable) == 0xA4);
static_assert(sizeof(LoadConfiguration) == 0xC0);

#if defined(BRISA_LLD_TABLES)
extern const void* const __safe_se_handler_table[];
extern const char __safe_se_handler_count;
extern const void* const __guard_check_icall_fptr;
extern const void* const __guard_fids_table[];
extern const char __guard_fids_count;
extern const char __guard_flags;
extern const void* const __guard_iat_table[];
extern const char __guard_iat_count;
extern const void* const __guard_longjmp_table[];
extern const char __guard_longjmp_count;
extern const void* const __guard_eh_cont_table[];
extern const char __guard_eh_cont_count;
#define BRISA_TABLE(name) name##_table
#define BRISA_COUNT(name) reinterpret_cast<std::uintptr_t>(&name##_count)
#else
#define BRISA_TABLE(name) nullptr
#define BRISA_COUNT(name) 0
#endif

#if defined(BRISA_LLD_TABLES)
#define BRISA_GUARD_CHECK &__guard_check_icall_fptr
#define BRISA_GUARD_FLAGS reinterpret_cast<std::uintptr_t>(&__guard_flags)
#else
#define BRISA_GUARD_CHECK nullptr
#define BRISA_GUARD_FLAGS 0
#endif

extern const LoadConfiguration _load_config_used;
__attribute__((used)) const LoadConfiguration _load_config_used = {
    sizeof(LoadConfiguration),
    {},
    &__stack_chk_guard,
    BRISA_TABLE(__safe_se_handler),
    BRISA_COUNT(__safe_se_handler),
    BRISA_GUARD_CHECK,
    nullptr,
    BRISA_TABLE(__guard_fids),
    BRISA_COUNT(__guard_fids),
    BRISA_GUARD_FLAGS,
    {},
    BRISA_TABLE(__guard_iat),
    BRISA_COUNT(__guard_iat),
    BRISA_TABLE(__guard_longjmp),
    BRISA_COUNT(__guard_longjmp),
    {},
    BRISA_TABLE(__guard_eh_cont),
    BRISA_COUNT(__guard_eh_cont),
    {},
};

}  // extern "C"
