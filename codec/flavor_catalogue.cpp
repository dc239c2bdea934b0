/*
 * Expands one flavor list into both the catalogue rows and the default strings, and finds a row by
 * its string id.
 */
#include "codec/flavor_catalogue.h"

namespace brisa {

#define BRISA_CATALOGUE_ROW(id, name, fourCC, number, kbps) {id, name, fourCC, number, kbps},
#define BRISA_DEFAULT_NAME(id, name, fourCC, number, kbps) name,

const FlavorEntry FlavorCatalogue[FlavorCount] = {BRISA_FLAVORS(BRISA_CATALOGUE_ROW)};

const char* const DefaultStringList[FlavorCount + 2] = {
    "English", BRISA_FLAVORS(BRISA_DEFAULT_NAME) reinterpret_cast<const char*>(~std::uintptr_t{0})};

const FlavorEntry* FindFlavor(std::uint32_t stringId) {
  // Id 1 gives row 0 and id 47 row 46; 0 and 48 give null.
  if (stringId < 1 || stringId > FlavorCount) return nullptr;
  return &FlavorCatalogue[stringId - 1];
}

}  // namespace brisa
