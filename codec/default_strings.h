// The default strings of the module's string table, as OpenStringTable takes
// them: entry 0 "English" (string id 0, never asked for), entries 1 to 47 the
// catalogue's default names, then a terminator with all bits set. No entry is
// null.
#pragma once

#include "catalogue/flavor_catalogue.h"

namespace brisa {

extern const char* const DefaultStringList[FlavorCount + 2];

}  // namespace brisa
