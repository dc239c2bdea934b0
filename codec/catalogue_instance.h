// The module's one instance of the catalogue's data: the default strings its
// string table gets and the lookup its codec infos use. Both stand in one
// object file, so that the DLL holds each default name once: objects do not
// share their string literals, and every object that used the constexpr
// catalogue itself would bring its own copy of the 47 names.
#pragma once

#include <cstdint>

#include "catalogue/flavor_catalogue.h"

namespace brisa {

// As OpenStringTable takes them: entry 0 "English" (string id 0, never asked
// for), entries 1 to 47 the catalogue's default names, then a terminator
// with all bits set. No entry is null.
extern const char* const DefaultStringList[FlavorCount + 2];

// FindFlavor: the entry of string ids 1 to 47; null for every other id.
const FlavorEntry* CatalogueFlavor(std::uint32_t stringId);

}  // namespace brisa
