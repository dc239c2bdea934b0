// Platform pieces of the binary contract shared by the module and any host.
#pragma once

#include <cstdint>

// Suites are tables of plain C functions. On 32-bit Windows they use __cdecl;
// operations of objects use the default member convention (__thiscall there).
#if defined(_WIN32) && defined(__i386__)
#define QCA_CDECL __cdecl
#else
#define QCA_CDECL
#endif

#if defined(_WIN32)
static_assert(sizeof(void*) == 4, "the Windows leg is a 32-bit module");
#endif

namespace brisa {

// A 32-bit value that the contract passes but nobody reads. It is pointer-sized
// so that a host passing a pointer there loses nothing on x86-64.
using Opaque = std::uintptr_t;

}  // namespace brisa
