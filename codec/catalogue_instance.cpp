#include "codec/catalogue_instance.h"

namespace brisa {

#define BRISA_DEFAULT_NAME(id, name, fourCC, number, kbps) name,

const char* const DefaultStringList[FlavorCount + 2] = {
    "English", BRISA_FLAVORS(BRISA_DEFAULT_NAME) reinterpret_cast<const char*>(~std::uintptr_t{0})};

const FlavorEntry* CatalogueFlavor(std::uint32_t stringId) { return FindFlavor(stringId); }

}  // namespace brisa
