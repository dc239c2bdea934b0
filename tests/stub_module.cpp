// Broken modules for the inspection tool's tests: one with the descriptor but
// no entry point (STUB_WITH_ENTRY undefined), one with the entry point but no
// descriptor.
#include "host/abi.h"
#include "host/result.h"

#if defined(STUB_WITH_ENTRY)
#if defined(_WIN32)
#define STUB_EXPORT __declspec(dllexport)
#else
#define STUB_EXPORT __attribute__((visibility("default")))
#endif
extern "C" STUB_EXPORT brisa::Result QCA_CDECL QGetCodecIterator(void**, void*, void*) { return brisa::ResultFailure; }
#else
extern "C" int StubModuleHasNoEntryPoint() { return 0; }
#endif
