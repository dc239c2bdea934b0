// The development host's string files, and the translations that ship.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
#include "codec/catalogue_instance.h"
#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "devhost/string_file.h"
#include "tests/support/module_session.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace brisa;

// Binary mode keeps \r\n and NUL bytes as given on Windows too. The temporary stream closes at the
// end of its statement, so the content has left its buffer before a caller opens the path.
std::filesystem::path WriteFile(const std::string& name, const std::string& content) {
  const auto path = testing_support::TempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(StringFile, MalformedLinesAreReportedWithFileAndLineAndSkipped) {
  std::vector<std::string> diagnostics;
  const std::string content =
      "\xEF\xBB\xBF# comment\r\n"
      "\n"
      "   \n"
      "1\tOne\r\n"
      "no tab here\n"
      "x2\tBad id\n"
      "99999999\tToo big\n"
      "3\t\n"
      "4\tbad \xC3 utf-8\n"
      "5\tFive with\ttab";
  auto lines = devhost::ParseStringFile(content, "f.txt", diagnostics);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].id, 1u);
  EXPECT_EQ(lines[0].text, "One");
  EXPECT_EQ(lines[1].id, 5u);
  EXPECT_EQ(lines[1].text, "Five with\ttab");
  // Columns count from 1 and point at the text: after "5" and the tab it begins at column 3. Only
  // the first tab separates; the second stays in the text.
  EXPECT_EQ(lines[1].column, 3u);
  EXPECT_EQ(diagnostics, (std::vector<std::string>{
                             "f.txt:5: expected an id, a tab and a text",
                             "f.txt:6: \"x2\" is no string id (0 to 65535)",
                             "f.txt:7: \"99999999\" is no string id (0 to 65535)",
                             "f.txt:8: string 3 has no text",
                             "f.txt:9: the text is not UTF-8",
                         }));
}

TEST(StringFile, OverlaysTheDefaultsAndKeepsEveryTextToOneId) {
  // The pointer with all bits set ends the table, so these defaults cover ids 0 to 3.
  const char* defaults[] = {"zero", "one", "two", "three", reinterpret_cast<const char*>(~std::uintptr_t{0})};
  const auto path = WriteFile("brisa-overlay.strings",
                              "1\tuno\n"
                              "2\tthree\n"  // another id's default: that id keeps it
                              "1\tagain\n"
                              "5\tcinco\n");
  auto loaded = devhost::LoadStringTexts(defaults, path.string());
  // The file's highest id, 5, stretches the result to six entries. Id 4 has neither a default nor
  // a line, so it holds nothing rather than an empty string.
  ASSERT_EQ(loaded.texts.size(), 6u);
  EXPECT_EQ(loaded.texts[0], "zero");
  // The first line for an id wins; the later "again" is dropped.
  EXPECT_EQ(loaded.texts[1], "uno");
  EXPECT_EQ(loaded.texts[2], "two");
  EXPECT_EQ(loaded.texts[3], "three");
  EXPECT_EQ(loaded.texts[4], std::nullopt);
  EXPECT_EQ(loaded.texts[5], "cinco");
  ASSERT_EQ(loaded.diagnostics.size(), 2u);
  EXPECT_NE(loaded.diagnostics[0].find(":3: string 1 is given twice"), std::string::npos) << loaded.diagnostics[0];
  EXPECT_NE(loaded.diagnostics[1].find(":2: the text of string 2 is already that of string 3"), std::string::npos)
      << loaded.diagnostics[1];
}

TEST(StringFile, NoStringFileServesTheDefaults) {
  const char* defaults[] = {"zero", "one", reinterpret_cast<const char*>(~std::uintptr_t{0})};
  // The explicit length carries the content past its NUL, where a plain literal would end. The
  // literal is split because E is a hex digit and would otherwise join the \x7F escape.
  for (const auto& path : {WriteFile("brisa-binary.strings", std::string("1\tone\0\x7F" "ELF", 9)),
                           testing_support::TempPath("brisa-missing.strings")}) {
    auto loaded = devhost::LoadStringTexts(defaults, path.string());
    EXPECT_EQ(loaded.texts, (devhost::StringTexts{"zero", "one"}));
    // A binary file and a missing one are both passed over silently, unlike the folder further
    // down, which gets a diagnostic.
    EXPECT_TRUE(loaded.diagnostics.empty());
  }
}

TEST(StringFile, TextsOfOtherIdsGiveWayUntilEveryTextLeadsToOneId) {
  // 1 takes 0's default and gives way to its own, which 2 took from the file:
  // 2 gives way in turn.
  const char* defaults[] = {"zero", "one", "two", reinterpret_cast<const char*>(~std::uintptr_t{0})};
  const auto path = WriteFile("brisa-chain.strings", "1\tzero\n2\tone\n");
  auto loaded = devhost::LoadStringTexts(defaults, path.string());
  EXPECT_EQ(loaded.texts, (devhost::StringTexts{"zero", "one", "two"}));
  // One diagnostic for each line of the file, as both texts were given up.
  EXPECT_EQ(loaded.diagnostics.size(), 2u);
}

TEST(StringFile, MalformedLinesPastTheFirstTenAreCounted) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "no tab here\n";
  std::vector<std::string> diagnostics;
  // The good line after a thousand bad ones must still be parsed: the cap limits what is reported,
  // not what is read.
  EXPECT_TRUE(devhost::ParseStringFile(content + "7\tseven\n", "f.txt", diagnostics).size() == 1);
  // Ten diagnostics of their own and one summary for the other 1000 - 10 = 990.
  ASSERT_EQ(diagnostics.size(), 11u);
  EXPECT_EQ(diagnostics[9], "f.txt:10: expected an id, a tab and a text");
  EXPECT_EQ(diagnostics[10], "f.txt: 990 more malformed lines skipped");
}

// What cannot be a string file serves the defaults: a folder (said so), and a
// file larger than a string file may be; natively also a FIFO, which is never
// opened, so nothing waits for a writer.
TEST(StringFile, WhatIsNoReadableStringFileServesTheDefaults) {
  const char* defaults[] = {"zero", "one", reinterpret_cast<const char*>(~std::uintptr_t{0})};
  const auto folder = testing_support::TempPath("brisa-folder.strings");
  std::filesystem::create_directories(folder);
  auto loaded = devhost::LoadStringTexts(defaults, folder.string());
  EXPECT_EQ(loaded.texts, (devhost::StringTexts{"zero", "one"}));
  ASSERT_EQ(loaded.diagnostics.size(), 1u);
  EXPECT_NE(loaded.diagnostics[0].find("not a regular file"), std::string::npos) << loaded.diagnostics[0];

  const auto large = WriteFile("brisa-large.strings", "1\tuno\n");
  // One byte over the limit. The file still begins with a valid line, so a loader that read just
  // the beginning would return "uno" for id 1 and fail the check below.
  std::filesystem::resize_file(large, devhost::kMaxStringFileBytes + 1);
  loaded = devhost::LoadStringTexts(defaults, large.string());
  EXPECT_EQ(loaded.texts, (devhost::StringTexts{"zero", "one"}));
#if !defined(_WIN32)
  const auto fifo = testing_support::TempPath("brisa-fifo.strings");
  // mkfifo fails when the path already exists, so anything left there goes first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  loaded = devhost::LoadStringTexts(defaults, fifo.string());
  EXPECT_EQ(loaded.texts, (devhost::StringTexts{"zero", "one"}));
  std::filesystem::remove(fifo);
#endif
}

// Hand-made hostile string files: whatever they hold, every flavor keeps a
// text, every text leads back to one id, and the diagnostics stay a few
// lines more than there are lines worth reporting.
TEST(StringFile, CorruptionTable) {
  std::string distinct, same, chain;
  for (int i = 1; i <= 1000; ++i) {
    distinct += std::to_string(i) + "\tt" + std::to_string(i) + "\n";
    same += "1\tsame\n";
  }
  // A closed ring: id 1 asks for the name of 2, id 46 for that of 47, and id 47 for that of 1 (47
  // % 47 + 1). Every line wants a text that is another id's default.
  for (int i = 1; i <= 47; ++i) chain += std::to_string(i) + "\t" + DefaultStringList[i % 47 + 1] + "\n";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"a byte-order mark only", "\xEF\xBB\xBF"},
      {"blank lines", "\r\n\r\n\n"},
      {"tabs only", "\t\t\t\n"},
      {"the highest id and one past it", "65535\tmax\n65536\tpast\n"},
      {"a 200 KB text", "1\t" + std::string(200000, 'a') + "\n"},
      {"invalid UTF-8", "1\t\xC3\n2\t\xFF\xFE\n"},
      {"a NUL", std::string("1\tone\0two\n", 10)},
      {"a thousand ids", distinct},
      {"one id a thousand times", same},
      {"every name moved one place on", chain},
      {"a line without an end", "1\tuno"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    // The content is passed directly, without a file on disk, so each case exercises the overlay
    // itself.
    const auto loaded = devhost::OverlayStringFile(DefaultStringList, content, "f.txt");
    // Ids 1 to FlavorCount plus id 0. The loop below runs to the size of the result, so a shorter
    // one would leave flavors unchecked without this assertion.
    ASSERT_GE(loaded.texts.size(), FlavorCount + 1);
    std::set<std::string> texts;
    std::size_t present = 0;
    for (std::uint32_t id = 0; id < loaded.texts.size(); ++id) {
      if (id >= 1 && id <= FlavorCount) {
        EXPECT_TRUE(loaded.texts[id]) << id;
      }
      // Ids without a text are legitimate outside the flavors and take no part in the uniqueness
      // count.
      if (!loaded.texts[id]) continue;
      ++present;
      texts.insert(*loaded.texts[id]);
    }
    // The set merges equal texts: three present texts of which two are equal give 2 against 3.
    EXPECT_EQ(texts.size(), present) << "a text leads back to two ids";
    // One more than the newlines, so that a last line without an end counts: "1\tuno" is one line
    // and may bring at most three diagnostics.
    const std::size_t lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    EXPECT_LE(loaded.diagnostics.size(), lines + 2);
  }
}

// Whether the narrow encoding holds a language's names: natively (UTF-8)
// always; on Windows under UTF-8 or the code page made for the language.
bool NarrowHolds(const Language& language) {
#if defined(_WIN32)
  const UINT codePage = GetACP();
  return codePage == CP_UTF8 || codePage == language.codePage;
#else
  (void)language;
  return true;
#endif
}

TEST(ShippedStrings, EveryLanguageTranslatesAll47NamesDistinctly) {
  for (const Language& language : kLanguages) {
    if (language.number == 0) continue;  // English has no file: the defaults serve it
    SCOPED_TRACE(language.name);
    // The translation is read from beside the test program, so it has to be in that folder before
    // the test runs.
    const auto path = devhost::ProgramFolder() / (std::string("BrisACodec") + language.suffix);
    auto loaded = devhost::LoadStringTexts(DefaultStringList, path.string());
    // The exact size also shows that the file adds no id past the last flavor.
    ASSERT_EQ(loaded.texts.size(), FlavorCount + 1);
    // Names the code page cannot hold keep their English defaults, each
    // with a diagnostic; a code page made for the language holds them all.
    if (NarrowHolds(language)) {
      // The message is evaluated only when the check fails, and then the list has a front element.
      EXPECT_TRUE(loaded.diagnostics.empty()) << loaded.diagnostics.front();
    }
    for (const std::string& d : loaded.diagnostics) EXPECT_NE(d.find("cannot hold"), std::string::npos) << d;
    // A missing file also gives the defaults without a diagnostic, so it counts as translated
    // here; the comparison with the English names below is what then fails.
    const bool translated = loaded.diagnostics.empty();
    std::set<std::string> names;
    for (std::uint32_t id = 1; id <= FlavorCount; ++id) {
      // Must stop the test on failure, as the next line dereferences the text.
      ASSERT_TRUE(loaded.texts[id]);
      names.insert(*loaded.texts[id]);
      if (translated) {
        EXPECT_STRNE(loaded.texts[id]->c_str(), DefaultStringList[id]) << id;
      }
    }
    // Holds for partly translated lists too: a name that fell back to English must not equal
    // another id's translation.
    EXPECT_EQ(names.size(), FlavorCount);
  }
}

}  // namespace
