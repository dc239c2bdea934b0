// FlavorCatalogue: the 47 RealAudio flavors the module describes, in
// string-id order. A flavor reaches the host only by its display name; the
// name leads back through the string table to its string id, and FindFlavor
// turns that id into the flavor's codec, number and bitrate.
#pragma once

#include <cstdint>

namespace brisa {

struct FlavorEntry {
  std::uint32_t stringId;   // 1 to 47; the position in the iterator's list + 1
  const char* defaultName;  // English display name, plain ASCII
  const char* fourCC;       // "cook", "sipr" or "atrc", in reading order
  std::uint32_t flavorNumber;
  float kbps;
};

// One row per flavor, in string-id order: string id, English name, codec,
// flavor number, kbps. The catalogue, the default string list and the count
// are made from it (the default string list in codec/catalogue_instance.h).
// clang-format off
#define BRISA_FLAVORS(ROW)                                           \
  ROW( 1, "5 Kbps Voice",                             "sipr",  2,   5.0f) \
  ROW( 2, "6.5 Kbps Voice",                           "sipr",  0,   6.5f) \
  ROW( 3, "8.5 Kbps Voice",                           "sipr",  1,   8.5f) \
  ROW( 4, "16 Kbps Voice",                            "sipr",  3,  16.0f) \
  ROW( 5, "32 Kbps Voice",                            "cook",  7,  32.0f) \
  ROW( 6, "64 Kbps Voice",                            "cook", 14,  64.0f) \
  ROW( 7, "6 Kbps Music",                             "cook",  8,   6.0f) \
  ROW( 8, "8 Kbps Music",                             "cook",  0,   8.0f) \
  ROW( 9, "11 Kbps Music",                            "cook",  1,  11.0f) \
  ROW(10, "16 Kbps Music",                            "cook",  2,  16.0f) \
  ROW(11, "20 Kbps Music",                            "cook",  3,  20.0f) \
  ROW(12, "20 Kbps Music - High Response",            "cook", 15,  20.0f) \
  ROW(13, "32 Kbps Music",                            "cook",  4,  32.0f) \
  ROW(14, "32 Kbps Music High Response",              "cook", 16,  32.0f) \
  ROW(15, "44 Kbps Music",                            "cook",  5,  44.0f) \
  ROW(16, "64 Kbps Music",                            "cook",  6,  64.0f) \
  ROW(17, "12 Kbps Stereo Music - RA8",               "cook", 26,  12.0f) \
  ROW(18, "16 Kbps Stereo Music - RA8",               "cook", 17,  16.0f) \
  ROW(19, "20 Kbps Stereo Music",                     "cook",  9,  20.0f) \
  ROW(20, "20 Kbps Stereo Music - RA8",               "cook", 18,  20.0f) \
  ROW(21, "20 Kbps Stereo Music High Response - RA8", "cook", 19,  20.0f) \
  ROW(22, "32 Kbps Stereo Music",                     "cook", 10,  32.0f) \
  ROW(23, "32 Kbps Stereo Music - RA8",               "cook", 20,  32.0f) \
  ROW(24, "32 Kbps Stereo Music High Response - RA8", "cook", 21,  32.0f) \
  ROW(25, "44 Kbps Stereo Music",                     "cook", 11,  44.0f) \
  ROW(26, "44 Kbps Stereo Music - RA8",               "cook", 22,  44.0f) \
  ROW(27, "44 Kbps Stereo Music High Response - RA8", "cook", 23,  44.0f) \
  ROW(28, "64 Kbps Stereo Music",                     "cook", 12,  64.0f) \
  ROW(29, "64 Kbps Stereo Music - RA8",               "cook", 24,  64.0f) \
  ROW(30, "66 Kbps Stereo Music - RA8",               "atrc",  0,  66.0f) \
  ROW(31, "94 Kbps Stereo Music - RA8",               "atrc",  1,  94.0f) \
  ROW(32, "96 Kbps Stereo Music",                     "cook", 13,  96.0f) \
  ROW(33, "96 Kbps Stereo Music - RA8",               "cook", 25,  96.0f) \
  ROW(34, "105 Kbps Stereo Music - RA8",              "atrc",  2, 105.0f) \
  ROW(35, "132 Kbps Stereo Music - RA8",              "atrc",  3, 132.0f) \
  ROW(36, "146 Kbps Stereo Music - RA8",              "atrc",  4, 146.0f) \
  ROW(37, "176 Kbps Stereo Music - RA8",              "atrc",  5, 176.0f) \
  ROW(38, "264 Kbps Stereo Music - RA8",              "atrc",  6, 264.0f) \
  ROW(39, "352 Kbps Stereo Music - RA8",              "atrc",  7, 352.0f) \
  ROW(40, "64 kbps Surround Audio",                   "cook", 27,  64.0f) \
  ROW(41, "96 kbps Surround Audio",                   "cook", 28,  96.0f) \
  ROW(42, "44 kbps Surround Audio",                   "cook", 29,  44.0f) \
  ROW(43, "132 Kbps Surround Audio",                  "atrc",  8, 132.0f) \
  ROW(44, "146 Kbps Surround Audio",                  "atrc",  9, 146.0f) \
  ROW(45, "176 Kbps Surround Audio",                  "atrc", 10, 176.0f) \
  ROW(46, "264 Kbps Surround Audio",                  "atrc", 11, 264.0f) \
  ROW(47, "352 Kbps Surround Audio",                  "atrc", 12, 352.0f)
// clang-format on

#define BRISA_COUNT_ROW(id, name, fourCC, number, kbps) +1
inline constexpr std::uint32_t FlavorCount = 0 BRISA_FLAVORS(BRISA_COUNT_ROW);
#undef BRISA_COUNT_ROW

#define BRISA_CATALOGUE_ROW(id, name, fourCC, number, kbps) {id, name, fourCC, number, kbps},
inline constexpr FlavorEntry FlavorCatalogue[FlavorCount] = {BRISA_FLAVORS(BRISA_CATALOGUE_ROW)};
#undef BRISA_CATALOGUE_ROW

// The entry of string ids 1 to 47; null for every other id.
constexpr const FlavorEntry* FindFlavor(std::uint32_t stringId) {
  if (stringId < 1 || stringId > FlavorCount) return nullptr;
  return &FlavorCatalogue[stringId - 1];
}

}  // namespace brisa
