// What the Windows DLL needs of a C runtime, which it does not link: GCC may
// call memcpy, memmove, memset, memcmp and strlen for loops that copy, fill,
// compare or measure, even where the code calls none of them, and an
// interface's table names __cxa_pure_virtual in its abstract slots. Built
// without turning these loops back into calls to themselves.
#include <cstddef>

extern "C" {

void* memcpy(void* target, const void* source, std::size_t size) {
  auto* t = static_cast<unsigned char*>(target);
  const auto* s = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < size; ++i) t[i] = s[i];
  return target;
}

void* memmove(void* target, const void* source, std::size_t size) {
  auto* t = static_cast<unsigned char*>(target);
  const auto* s = static_cast<const unsigned char*>(source);
  if (t < s) {
    for (std::size_t i = 0; i < size; ++i) t[i] = s[i];
  } else {
    for (std::size_t i = size; i-- > 0;) t[i] = s[i];
  }
  return target;
}

void* memset(void* target, int value, std::size_t size) {
  auto* t = static_cast<unsigned char*>(target);
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<unsigned char>(value);
  return target;
}

int memcmp(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// Reached only through a call into an object under construction or
// destruction; no such call exists.
void __cxa_pure_virtual() { __builtin_trap(); }

}  // extern "C"
