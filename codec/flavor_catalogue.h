// FlavorCatalogue: the 47 RealAudio flavors the module describes, in
// string-id order. A flavor reaches the host only by its display name; the
// name leads back through the string table to its string id, and FindFlavor
// turns that id into the flavor's codec, number and bitrate.
#pragma once

#include <cstdint>

namespace brisa {

struct FlavorEntry {
  std::uint32_t stringId;   // 1 to 47; the position in the iterator's list + 1
  const char* defaultName;  // English display name, plain ASCII
  const char* fourCC;       // "cook", "sipr" or "atrc", in reading order
  std::uint32_t flavorNumber;
  float kbps;
};

inline constexpr std::uint32_t FlavorCount = 47;

extern const FlavorEntry FlavorCatalogue[FlavorCount];

// The default strings of the module's string table, as OpenStringTable takes
// them: entry 0 "English" (string id 0, never asked for), entries 1 to 47 the
// default names, then a terminator with all bits set. No entry is null.
extern const char* const DefaultStringList[FlavorCount + 2];

// The entry of string ids 1 to 47; null for every other id.
const FlavorEntry* FindFlavor(std::uint32_t stringId);

}  // namespace brisa
