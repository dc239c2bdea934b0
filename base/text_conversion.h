// Conversions between the host's wide text (UTF-16) and narrow text in the
// system's ANSI code page (natively UTF-8). A character the code page lacks
// becomes the default character, "x". None takes a lock.
#pragma once

#include <cstdint>

#include "host/result.h"

namespace brisa {

inline constexpr char kDefaultChar[] = "x";

// --- Measured: the length-query convention ----------------------------------
// A null target only measures; *length is only written, never read, and
// always counts the NUL (wide characters one way, bytes the other). A null
// source or length writes nothing. Both always answer ResultOk.

// Writes the measure as soon as it is taken, 0 included; converts into exactly
// the measured size when `wide` is given.
Result NarrowToWide(const char* narrow, char16_t* wide, std::uint32_t* length);

// Converts into exactly the measured size when `narrow` is given, forcing a
// NUL into its last byte, then writes the measure.
Result WideToNarrow(const char16_t* wide, char* narrow, std::uint32_t* length);

// --- One pass: into a block from ModuleAllocate, sized without measuring ------

// The most bytes a wide character takes in an ANSI code page (UTF-8 among
// them; a surrogate pair is two characters and four bytes).
inline constexpr std::uint32_t kMaxNarrowBytesPerWideCharacter = 3;

// A wide copy of `narrow`, in a block of two bytes for each of its bytes (a
// narrow text never needs more wide characters than it has bytes); `length`
// gets its characters without the NUL. Null for a null text, without a block,
// or when the system cannot convert it.
char16_t* WideCopyOfNarrow(const char* narrow, std::uint32_t* length);

// A narrow copy of `wide`, which has `length` characters before its NUL, in a
// block of kMaxNarrowBytesPerWideCharacter bytes for each and one for the
// NUL. Null without a block; text the system cannot convert becomes "".
char* NarrowCopyOfWide(const char16_t* wide, std::uint32_t length);

}  // namespace brisa
