// The descriptor by which the host recognises the module without running it:
// where the module file carries it and how its bytes are laid out. All
// integers are little-endian; a four-character code is a 32-bit value whose
// most significant byte is its first letter, so its bytes stand reversed.
//
//   header     format version (16 bits) 1, reserved (32) 0, property count (32)
//   property   vendor code, key, property id 0, data length (a multiple of 4,
//              padding counted), the data; the next property follows directly
//
// module/descriptor.cpp builds the bytes from this; qca-inspect and the tests
// read them back by it (tests/data/descriptor.hex stays a golden copy of its
// own).
#pragma once

#include <cstdint>

namespace brisa::descriptor {

// On Windows a resource, natively an ELF section.
inline constexpr char kResourceType[] = "DSCR";
// Also the resource id the iterator passes to OpenStringTable.
inline constexpr std::uint32_t kResourceId = 16010;
inline constexpr std::uint32_t kResourceLanguage = 1033;  // U.S. English
inline constexpr char kElfSection[] = ".dscr";

inline constexpr std::uint32_t kSize = 254;
inline constexpr std::uint32_t kHeaderSize = 10;
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kPropertyHeaderSize = 16;
inline constexpr char kVendor[] = "ZRVK";

// The kind of module, the code in the property "kind": a codec-information
// plug-in.
inline constexpr char kKindCode[] = "qCdc";

// This module's name, in the properties "name" and "qnNA": how a tool tells
// it from another module of the same kind.
inline constexpr char kPluginName[] = "QalmarisRealMediaAudioCodec";

// The keys, in the order the properties stand. "qCdF" holds the format
// family (ICodecInfo::kFormatFamilyName in narrow text), "wx86" the entry
// point's name with its NUL (kEntryPointName, interfaces/icodec_iterator.h).
inline constexpr std::uint32_t kPropertyCount = 8;
inline constexpr char kKeys[kPropertyCount][5] = {"kind", "name", "catg", "vers", "qnNA", "qCdI", "qCdF", "wx86"};

}  // namespace brisa::descriptor
