// NUL-terminated UTF-16 text. wchar_t is 32-bit on Linux, so the module keeps
// to char16_t and these helpers in place of wcslen, wcscpy and wcscmp.
#pragma once

#include <cstdint>

#include "base/module_memory.h"

namespace brisa {

// Units before the NUL.
inline std::uint32_t WideLength(const char16_t* text) {
  std::uint32_t length = 0;
  while (text[length]) ++length;
  return length;
}

// Copies `text` and its NUL.
inline void WideCopy(char16_t* target, const char16_t* text) {
  while ((*target++ = *text++) != u'\0') {
  }
}

// Unit by unit up to the NUL: exact and case-sensitive.
inline bool WideEqual(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// A copy of `text` with its NUL in a block from ModuleAllocate; null when no
// block is had or its size would not fit in 32 bits.
inline char16_t* WideDuplicate(const char16_t* text) {
  const std::uint32_t size = BlockSize(std::uint64_t{WideLength(text)} + 1, sizeof(char16_t));
  if (size == 0) return nullptr;
  auto* copy = static_cast<char16_t*>(ModuleAllocate(size));
  if (copy) WideCopy(copy, text);
  return copy;
}

}  // namespace brisa
