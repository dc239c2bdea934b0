// The catalogue's invariants, and the two faces made from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "catalogue/flavor_catalogue.h"
#include "codec/catalogue_instance.h"

namespace {

using namespace brisa;

TEST(FlavorCatalogue, IdsRunWithoutGapsAndNamesAreDistinct) {
  EXPECT_EQ(FlavorCount, 47u);  // the number of flavors the host is told
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < FlavorCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FlavorCatalogue[i].stringId, i + 1);
    EXPECT_TRUE(names.insert(FlavorCatalogue[i].defaultName).second);
    EXPECT_EQ(FindFlavor(i + 1), &FlavorCatalogue[i]);
  }
}

TEST(FlavorCatalogue, EachCodecNumbersItsFlavorsFromZeroWithoutGaps) {
  std::map<std::string, std::set<std::uint32_t>> numbers;
  for (const FlavorEntry& e : FlavorCatalogue) {
    EXPECT_TRUE(numbers[e.fourCC].insert(e.flavorNumber).second) << e.defaultName;
  }
  const std::map<std::string, std::uint32_t> expected{{"cook", 30}, {"sipr", 4}, {"atrc", 13}};
  ASSERT_EQ(numbers.size(), expected.size());
  for (const auto& [codec, count] : expected) {
    ASSERT_EQ(numbers[codec].size(), count) << codec;
    EXPECT_EQ(*numbers[codec].rbegin(), count - 1) << codec;
  }
}

TEST(FlavorCatalogue, BitrateIsTheNumberTheNameStartsWith) {
  for (const FlavorEntry& e : FlavorCatalogue) {
    EXPECT_EQ(e.kbps, std::strtof(e.defaultName, nullptr)) << e.defaultName;
  }
}

TEST(FlavorCatalogue, RowsTheWordingSetsApart) {
  const struct {
    std::uint32_t id;
    const char* name;
    const char* fourCC;
    std::uint32_t number;
    float kbps;
  } rows[] = {
      {1, "5 Kbps Voice", "sipr", 2, 5.0f},
      {2, "6.5 Kbps Voice", "sipr", 0, 6.5f},
      {3, "8.5 Kbps Voice", "sipr", 1, 8.5f},
      {12, "20 Kbps Music - High Response", "cook", 15, 20.0f},
      {14, "32 Kbps Music High Response", "cook", 16, 32.0f},
      {39, "352 Kbps Stereo Music - RA8", "atrc", 7, 352.0f},
      {40, "64 kbps Surround Audio", "cook", 27, 64.0f},
      {42, "44 kbps Surround Audio", "cook", 29, 44.0f},
      {47, "352 Kbps Surround Audio", "atrc", 12, 352.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const FlavorEntry* e = FindFlavor(row.id);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->defaultName, row.name);
    EXPECT_STREQ(e->fourCC, row.fourCC);
    EXPECT_EQ(e->flavorNumber, row.number);
    EXPECT_EQ(e->kbps, row.kbps);
  }
}

TEST(FlavorCatalogue, FindFlavorKnowsOnlyIdsOneTo47) {
  for (std::uint32_t id : {0u, 48u, 49u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_EQ(FindFlavor(id), nullptr) << id;
}

TEST(FlavorCatalogue, DefaultStringListIsEnglishTheNamesAndAnAllOnesEnd) {
  EXPECT_STREQ(DefaultStringList[0], "English");
  // The same text, not always the same object: on Windows each object file
  // that uses the constexpr catalogue brings its own copy of the names.
  for (std::uint32_t id = 1; id <= FlavorCount; ++id) {
    EXPECT_STREQ(DefaultStringList[id], FlavorCatalogue[id - 1].defaultName) << id;
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(DefaultStringList[FlavorCount + 1]), UINTPTR_MAX);
  EXPECT_EQ(sizeof DefaultStringList, 49 * sizeof(void*));
}

}  // namespace
