/*
 * Expands the flavor catalogue's names into a string list whose positions equal the string ids.
 */
#include "codec/default_strings.h"

#include <cstdint>

namespace brisa {

#define BRISA_DEFAULT_NAME(id, name, fourCC, number, kbps) name,

const char* const DefaultStringList[FlavorCount + 2] = {
    "English", BRISA_FLAVORS(BRISA_DEFAULT_NAME) reinterpret_cast<const char*>(~std::uintptr_t{0})};

}  // namespace brisa
