// The module's one export, QGetCodecIterator, at ordinal 1.
#pragma once

#include "host/abi.h"
#include "host/host_objects.h"
#include "interfaces/icodec_iterator.h"

#if defined(_WIN32)
#define QCA_EXPORT
#else
#define QCA_EXPORT __attribute__((visibility("default")))
#endif

// Hands the host a new iterator with one reference. The first call that brings
// a provider while no memory suite is held binds the module to the host.
//
// Null `out`: ResultInvalidPointer, nothing called. No iterator made (no
// memory suite, no block, or an exception while making it): ResultFailure,
// `out` unwritten.
extern "C" QCA_EXPORT brisa::Result QCA_CDECL QGetCodecIterator(brisa::ICodecIterator** out,
                                                               brisa::HostServiceProvider* provider,
                                                               brisa::HostContext* hostContext);
