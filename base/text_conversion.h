// Conversions between the host's wide text (UTF-16) and narrow text in the
// system's ANSI code page. Both follow the length-query convention: a null
// target only measures; *length is only written, never read, and always
// counts the NUL (wide characters one way, bytes the other). A null source or
// length writes nothing. Both always answer ResultOk and take no lock.
#pragma once

#include <cstdint>

#include "host/result.h"

namespace brisa {

// Writes the measure as soon as it is taken, 0 included; converts into exactly
// the measured size when `wide` is given.
Result NarrowToWide(const char* narrow, char16_t* wide, std::uint32_t* length);

// Characters the code page lacks become "x". Writes the measure after the
// conversion and forces a NUL into the last measured byte of `narrow`.
Result WideToNarrow(const char16_t* wide, char* narrow, std::uint32_t* length);

}  // namespace brisa
