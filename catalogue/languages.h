// The user's languages, as the host numbers them in GetLanguage, with the
// suffix of the string file that serves each beside the module, its name in
// the tools, and the ANSI code page its names need (Windows keeps the English
// defaults where the system's code page lacks them; UTF-8 holds them all).
// Any other number is English. This table is the one list of languages: the
// build copies the string files it names (CMakeLists.txt reads the rows), and
// the tools and tests take theirs from here.
//
// Adding a language: a row, strings/BrisACodec<suffix>, and its goldens.
#pragma once

#include <cstdint>

namespace brisa {

// clang-format off
//   number, suffix,      name,       code page
#define BRISA_LANGUAGES(ROW)                    \
  ROW(0, ".qca",      "english",  1252)          \
  ROW(1, ".german",   "german",   1252)          \
  ROW(2, ".spanish",  "spanish",  1252)          \
  ROW(3, ".french",   "french",   1252)          \
  ROW(4, ".japanese", "japanese", 932)           \
  ROW(5, ".italian",  "italian",  1252)
// clang-format on

struct Language {
  std::uint32_t number;
  // English's is the module's own file name, which holds no strings: the
  // defaults serve it.
  const char* suffix;
  const char* name;
  std::uint32_t codePage;
};

#define BRISA_LANGUAGE_ROW(number, suffix, name, codePage) Language{number, suffix, name, codePage},
inline constexpr Language kLanguages[] = {BRISA_LANGUAGES(BRISA_LANGUAGE_ROW)};
#undef BRISA_LANGUAGE_ROW

// The row of `number`; English for a number the table lacks.
constexpr const Language& LanguageOf(std::uint32_t number) {
  for (const Language& language : kLanguages) {
    if (language.number == number) return language;
  }
  return kLanguages[0];
}

// The longest suffix, for the room a path keeps behind the base name.
constexpr std::uint32_t LongestSuffix() {
  std::uint32_t longest = 0;
  for (const Language& language : kLanguages) {
    std::uint32_t length = 0;
    while (language.suffix[length]) ++length;
    if (length > longest) longest = length;
  }
  return longest;
}

}  // namespace brisa
