// Result codes: an unsigned 32-bit status, 0 for success. Wherever the module
// tests a code it receives, any value other than 0 counts as failure.
#pragma once

#include <cstdint>

namespace brisa {

using Result = std::uint32_t;

inline constexpr Result ResultOk = 0x00000000;
inline constexpr Result ResultFalse = 0x00000001;
inline constexpr Result ResultNotImplemented = 0x40040001;
inline constexpr Result ResultNotAvailable = 0x40040003;
inline constexpr Result ResultNoInterface = 0x400D0001;
inline constexpr Result ResultFailure = 0xC0010001;
inline constexpr Result ResultInvalidPointer = 0xC0080001;
inline constexpr Result ResultInvalidIndex = 0xC0080002;
inline constexpr Result ResultInvalidArgument = 0xC0080003;
inline constexpr Result ResultNotFound = 0xC00B0002;

}  // namespace brisa
