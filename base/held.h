// Giving back a reference an object holds on a host object (or one of the
// module's): the field is cleared first, so that nothing reached during the
// release finds a pointer to what is being given back.
#pragma once

#include "host/host_objects.h"

namespace brisa {

template <class T>
void ReleaseHeld(T*& field) {
  if (T* held = field) {
    field = nullptr;
    held->Release();
  }
}

inline void ReleaseHeld(StringTable*& table) {
  if (StringTable* held = table) {
    table = nullptr;
    held->ReleaseTable();
  }
}

}  // namespace brisa
