/* A DLL of what GNU ld cannot link, for the readers of its tables: a
   load configuration that lld fills with the SafeSEH table (the handler of
   lld_module_handlers.s) and, built with LLD_MODULE_CFG, with the Control
   Flow Guard table and flags, and a CodeView entry naming its PDB. Nothing
   of it runs; it has no imports and no runtime. */
#include <stddef.h>
#include <stdint.h>

typedef int (*Operation)(int);

static int Increment(int value) { return value + 1; }
static int Twice(int value) { return value * 2; }

/* An indirect call: under CFG, checked, and both targets listed. */
__declspec(dllexport) int Apply(int which, int value) {
  static Operation volatile operations[] = {Increment, Twice};
  return operations[which & 1](value);
}

__attribute__((stdcall)) int DllMain(void* instance, unsigned reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;
}

/* The handler the SafeSEH table lists. */
__attribute__((stdcall)) int Handler(void* record, void* frame, void* context, void* dispatcher) {
  (void)record;
  (void)frame;
  (void)context;
  (void)dispatcher;
  return 1; /* ExceptionContinueSearch */
}

/* What lld defines for the load configuration to point at. */
extern void* __safe_se_handler_table[];
extern char __safe_se_handler_count;
uintptr_t __security_cookie = 0xBB40E64E;

/* IMAGE_LOAD_CONFIG_DIRECTORY32 up to the last field this build fills: its
   Size says where the structure ends, and fields past it are absent. */
struct LoadConfig {
  uint32_t size;
  uint32_t unused[14];
  uintptr_t* securityCookie;       /* 0x3C */
  void* seHandlerTable;            /* 0x40 */
  uintptr_t seHandlerCount;        /* 0x44 */
#if defined(LLD_MODULE_CFG)
  const void* guardCheckFunction;  /* 0x48 */
  void* guardDispatchFunction;     /* 0x4C */
  void* guardFunctionTable;        /* 0x50 */
  uintptr_t guardFunctionCount;    /* 0x54 */
  uint32_t guardFlags;             /* 0x58 */
#endif
};

#if defined(LLD_MODULE_CFG)
extern void* __guard_fids_table[];
extern char __guard_fids_count;
extern char __guard_flags;

/* The check the loader would point at its own; this one lets every call pass. */
static void __fastcall NoCheck(void* target) { (void)target; }
__attribute__((section(".00cfg"), used)) void(__fastcall* const __guard_check_icall_fptr)(void*) = NoCheck;
#endif

__attribute__((used)) const struct LoadConfig _load_config_used = {
    sizeof(struct LoadConfig), {0}, &__security_cookie, __safe_se_handler_table, (uintptr_t)&__safe_se_handler_count,
#if defined(LLD_MODULE_CFG)
    &__guard_check_icall_fptr, NULL, __guard_fids_table, (uintptr_t)&__guard_fids_count,
    (uint32_t)(uintptr_t)&__guard_flags,
#endif
};
