#include "base/text_conversion.h"

#include "base/module_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace brisa {

// --- The system's ANSI code page ---------------------------------------------
//
// AnsiToWide and WideToAnsi are the two Win32 conversions with code page 0
// (CP_ACP), flags 0 and NUL-terminated source text (length -1). Both answer
// the number of units the text needs, its NUL included, or 0 when it cannot
// be converted or `targetSize` (not 0) is too small; with `targetSize` 0 they
// only measure.
//
// On Windows they are MultiByteToWideChar and WideCharToMultiByte, except that
// under the UTF-8 code page (65001), for which Windows refuses a default
// character, WideToAnsi converts by itself. Natively UTF-8 stands for the ANSI
// code page. Either way, under UTF-8 an invalid byte sequence becomes U+FFFD
// and an unpaired surrogate becomes the default character.
namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 to UTF-8 with the Win32 conventions of WideToAnsi; an unpaired
// surrogate becomes `defaultChar` ('?' without one).
int Utf16ToUtf8(const char16_t* source, char* target, int targetSize, const char* defaultChar) {
  if (!source || targetSize < 0) return 0;
  const char fallback = defaultChar ? *defaultChar : '?';
  int needed = 0;
  for (const char16_t* s = source;; ++s) {
    if (*s < 0x80) {
      if (targetSize != 0) {
        if (needed >= targetSize) return 0;
        target[needed] = static_cast<char>(*s);
      }
      ++needed;
      if (*s == 0) return needed;
      continue;
    }
    char32_t cp = *s;
    if (IsHighSurrogate(*s) && IsLowSurrogate(s[1])) {
      cp = 0x10000 + ((static_cast<char32_t>(*s) - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    char bytes[4];
    int count;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      bytes[0] = fallback, count = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      count = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      count = 4;
    }
    if (targetSize != 0) {
      if (needed + count > targetSize) return 0;
      for (int i = 0; i < count; ++i) target[needed + i] = bytes[i];
    }
    needed += count;
  }
}

#if defined(_WIN32)

static_assert(sizeof(wchar_t) == sizeof(char16_t));

int AnsiToWide(const char* source, char16_t* target, int targetSize) {
  return MultiByteToWideChar(CP_ACP, 0, source, -1, reinterpret_cast<wchar_t*>(target), targetSize);
}

int WideToAnsi(const char16_t* source, char* target, int targetSize, const char* defaultChar) {
  // Windows refuses a default character for UTF-8, where only an unpaired
  // surrogate lacks a form; such a system (or a host whose manifest asks for
  // UTF-8) gets the same conversion as every other code page.
  if (GetACP() == CP_UTF8) return Utf16ToUtf8(source, target, targetSize, defaultChar);
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(source), -1, target,
                             targetSize, defaultChar, nullptr);
}

#else

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `s`, moving `s` past it. An invalid sequence
// yields one U+FFFD for its longest valid beginning (at least one byte), the
// way Windows and the web decode UTF-8.
char32_t DecodeUtf8(const unsigned char*& s) {
  const unsigned char lead = *s++;
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (*s < low || *s > high) return kReplacement;
    cp = (cp << 6) | (*s++ & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return cp;
}

int AnsiToWide(const char* source, char16_t* target, int targetSize) {
  if (!source || targetSize < 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  int needed = 0;
  for (;;) {
    if (*s < 0x80) {  // ASCII, the names of the catalogue among it
      if (targetSize != 0) {
        if (needed >= targetSize) return 0;
        target[needed] = *s;
      }
      ++needed;
      if (*s++ == 0) return needed;
      continue;
    }
    const char32_t cp = DecodeUtf8(s);
    char16_t units[2];
    int count = 1;
    if (cp >= 0x10000) {
      units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<char16_t>(cp);
    }
    if (targetSize != 0) {
      if (needed + count > targetSize) return 0;
      for (int i = 0; i < count; ++i) target[needed + i] = units[i];
    }
    needed += count;
  }
}

int WideToAnsi(const char16_t* source, char* target, int targetSize, const char* defaultChar) {
  return Utf16ToUtf8(source, target, targetSize, defaultChar);
}

#endif

// ASCII, U+0000 to U+007F, is the same bytes in every ANSI code page Windows
// has (the single-byte ones, the double-byte ones, whose trail bytes follow
// only a lead byte of 0x81 or more, and UTF-8), and the names of the
// catalogue are ASCII in most languages. Such text is copied unit for unit,
// without the system's conversion and without measuring it first.

// The units before the NUL, and whether all of them are ASCII.
template <class Unit>
std::uint32_t MeasureAscii(const Unit* text, bool* ascii) {
  std::uint32_t length = 0;
  std::uint32_t seen = 0;
  for (; text[length]; ++length) seen |= static_cast<std::uint32_t>(text[length]);
  *ascii = seen < 0x80;
  return length;
}

// Copies `count` units unit for unit and a NUL; true when all of them were
// ASCII, else the copy is not the text's and must be converted again.
template <class Target, class Source>
bool CopyUnitsIfAscii(Target* target, const Source* source, std::uint32_t count) {
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    seen |= static_cast<std::uint32_t>(source[i]);
    target[i] = static_cast<Target>(source[i]);
  }
  target[count] = 0;
  return seen < 0x80;
}

template <class Target, class Source>
bool CopyIfAscii(Target* target, const Source* source, std::uint32_t count) {
  return CopyUnitsIfAscii(target, source, count);
}

#if defined(__SSE2__)
// The same in steps of 16 units where SSE2 is there (natively; the Windows
// leg targets processors without it). The names are a few dozen units, too
// short for the compiler's vector loop, whose set-up and tails cost more
// than the copy: here a text of 16 units or more takes whole steps, the last
// one overlapping the one before it (the overlap is written twice, with the
// same units), and a shorter one two overlapping half steps.

template <>
bool CopyIfAscii(char16_t* target, const char* source, std::uint32_t count) {
  if (count < 8) return CopyUnitsIfAscii(target, source, count);
  const __m128i zero = _mm_setzero_si128();
  __m128i seen = zero;
  if (count < 16) {
    const auto half = [&](std::uint32_t at) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + at));
      seen = _mm_or_si128(seen, bytes);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), _mm_unpacklo_epi8(bytes, zero));
    };
    half(0);
    half(count - 8);
  } else {
    for (std::uint32_t at = 0;; at += 16) {
      if (at + 16 > count) at = count - 16;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
      seen = _mm_or_si128(seen, bytes);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at + 8), _mm_unpackhi_epi8(bytes, zero));
      if (at + 16 == count) break;
    }
  }
  target[count] = 0;
  return _mm_movemask_epi8(seen) == 0;  // no byte with its top bit set
}

template <>
bool CopyIfAscii(char* target, const char16_t* source, std::uint32_t count) {
  if (count < 8) return CopyUnitsIfAscii(target, source, count);
  const auto load = [&](std::uint32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at)); };
  __m128i seen = _mm_setzero_si128();
  if (count < 16) {
    const auto half = [&](std::uint32_t at) {
      const __m128i units = load(at);
      seen = _mm_or_si128(seen, units);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(target + at), _mm_packus_epi16(units, units));
    };
    half(0);
    half(count - 8);
  } else {
    for (std::uint32_t at = 0;; at += 16) {
      if (at + 16 > count) at = count - 16;
      const __m128i low = load(at), high = load(at + 8);
      seen = _mm_or_si128(seen, _mm_or_si128(low, high));
      // Saturated where a unit is not ASCII; such a copy is not kept.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), _mm_packus_epi16(low, high));
      if (at + 16 == count) break;
    }
  }
  target[count] = 0;
  // ASCII when no unit has a bit above the lowest seven.
  const __m128i above = _mm_and_si128(seen, _mm_set1_epi16(static_cast<short>(0xFF80)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

// --- The conversions ------------------------------------------------------------

Result NarrowToWide(const char* narrow, char16_t* wide, std::uint32_t* length) {
  if (!narrow || !length) return ResultOk;
  bool ascii;
  const std::uint32_t units = MeasureAscii(narrow, &ascii);
  if (ascii) {
    *length = units + 1;
    if (wide) CopyIfAscii(wide, narrow, units);
    return ResultOk;
  }
  const int needed = AnsiToWide(narrow, nullptr, 0);
  *length = static_cast<std::uint32_t>(needed);
  if (needed == 0 || !wide) return ResultOk;
  AnsiToWide(narrow, wide, needed);
  return ResultOk;
}

Result WideToNarrow(const char16_t* wide, char* narrow, std::uint32_t* length) {
  if (!wide || !length) return ResultOk;
  bool ascii;
  const std::uint32_t units = MeasureAscii(wide, &ascii);
  if (ascii) {
    if (narrow) CopyIfAscii(narrow, wide, units);
    *length = units + 1;
    return ResultOk;
  }
  const int needed = WideToAnsi(wide, nullptr, 0, kDefaultChar);
  if (narrow) {
    WideToAnsi(wide, narrow, needed, kDefaultChar);
    if (needed != 0) narrow[needed - 1] = '\0';
  }
  *length = static_cast<std::uint32_t>(needed);
  return ResultOk;
}

char16_t* WideCopyOfNarrow(const char* narrow, std::uint32_t* length) {
  if (!narrow) return nullptr;
  const std::uint64_t bytes = std::uint64_t{__builtin_strlen(narrow)} + 1;
  const std::uint32_t size = BlockSize(bytes, sizeof(char16_t));
  if (size == 0) return nullptr;
  auto* wide = static_cast<char16_t*>(ModuleAllocate(size));
  if (!wide) return nullptr;
  // One pass: the copy is kept when it was all ASCII.
  const std::uint32_t units = static_cast<std::uint32_t>(bytes - 1);
  if (CopyIfAscii(wide, narrow, units)) {
    *length = units;
    return wide;
  }
  const int converted = AnsiToWide(narrow, wide, static_cast<int>(bytes));
  if (converted == 0) {  // the system cannot convert it
    ModuleFree(wide);
    return nullptr;
  }
  *length = static_cast<std::uint32_t>(converted - 1);
  return wide;
}

char* NarrowCopyOfWide(const char16_t* wide, std::uint32_t length) {
  const std::uint32_t size = BlockSize(std::uint64_t{length} * kMaxNarrowBytesPerWideCharacter + 1, 1);
  if (size == 0) return nullptr;
  auto* narrow = static_cast<char*>(ModuleAllocate(size));
  if (!narrow) return nullptr;
  // One pass: the copy is kept when it was all ASCII up to the NUL.
  if (CopyIfAscii(narrow, wide, length) && wide[length] == 0) return narrow;
  const int capacity = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
  if (WideToAnsi(wide, narrow, capacity, kDefaultChar) == 0) narrow[0] = '\0';
  return narrow;
}

}  // namespace brisa
