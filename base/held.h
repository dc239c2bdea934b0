// The references an object holds on host objects (and on the module's own).
// A field is set only once its reference is taken, and cleared before its
// reference is given back, so that clean-up after an exception gives back
// exactly what was taken, and nothing reached during a release finds a
// pointer to what is being given back.
#pragma once

#include "host/host_objects.h"

namespace brisa {

// Takes a reference on `object` (if any) and keeps it in `field`.
template <class T>
void KeepReference(T*& field, T* object) {
  if (object) {
    object->AddRef();
    field = object;
  }
}

inline void KeepReference(StringTable*& field, StringTable* table) {
  if (table) {
    table->RetainTable();
    field = table;
  }
}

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
