// Narrow and wide text in the system's ANSI code page, both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/module_memory.h"
#include "base/text_conversion.h"
#include "devhost/dev_host.h"
#include "module/entry.h"
#include "module/module_state.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;

using testing_support::kSentinel;

TEST(TextConversion, NarrowToWideMeasuresThenConvertsIntoTheMeasuredSize) {
  struct Case {
    const char* narrow;
    std::u16string wide;  // with its NUL
  };
  const Case cases[] = {
      {"", std::u16string(1, u'\0')},
      {"abc", std::u16string(u"abc", 4)},
      {"5 Kbps Voice", std::u16string(u"5 Kbps Voice", 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    std::uint32_t length = kSentinel;
    EXPECT_EQ(NarrowToWide(c.narrow, nullptr, &length), ResultOk);
    ASSERT_EQ(length, c.wide.size());

    std::u16string buffer(length + 2, u'#');
    length = kSentinel;
    EXPECT_EQ(NarrowToWide(c.narrow, buffer.data(), &length), ResultOk);
    EXPECT_EQ(length, c.wide.size());
    EXPECT_EQ(buffer.substr(0, length), c.wide);
    EXPECT_EQ(buffer.substr(length), u"##");
  }
}

TEST(TextConversion, WideToNarrowMeasuresThenConvertsAndTerminates) {
  struct Case {
    std::u16string wide;  // with its NUL
    std::string narrow;   // with its NUL
  };
  // An unpaired surrogate has no narrow form in any code page: it becomes "x".
  const Case cases[] = {
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {std::u16string(u"abc", 4), std::string("abc", 4)},
      {std::u16string(u"a\xD800" u"b", 4), std::string("axb", 4)},
      {std::u16string(u"\xDC00", 2), std::string("x", 2)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    std::uint32_t length = kSentinel;
    EXPECT_EQ(WideToNarrow(c.wide.c_str(), nullptr, &length), ResultOk);
    ASSERT_EQ(length, c.narrow.size());

    std::string buffer(length + 2, '#');
    length = kSentinel;
    EXPECT_EQ(WideToNarrow(c.wide.c_str(), buffer.data(), &length), ResultOk);
    EXPECT_EQ(length, c.narrow.size());
    EXPECT_EQ(buffer.substr(0, length), c.narrow);
    EXPECT_EQ(buffer.substr(length), "##");
  }
}

TEST(TextConversion, CharacterTheCodePageLacksBecomesX) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  std::vector<Case> cases;
  if (testing_support::NarrowIsUtf8()) {
    // UTF-8 lacks only unpaired surrogates; Windows refuses a default
    // character there, so the module converts by itself.
    cases = {{u"\xDBFF-\u00E9", "x-\xC3\xA9"},
             {u"a\xDC00\xD800", "axx"},
             {u"\u4E00\xD83D", "\xE4\xB8\x80x"},
             {u"\u00E9\xDC00z", "\xC3\xA9xz"},  // a low surrogate after a non-ASCII character
             // The units beside the surrogates' bounds: none of them pairs.
             {u"\xDFFF", "x"},
             {u"\xDBFF\uE000", "x\xEE\x80\x80"},
             {u"\uD7FF\xDC00", "\xED\x9F\xBFx"},
             {u"\xDC00\xDC00", "xx"},
             {u"\xDBFF\xDBFF\xDC00", "x\xF4\x8F\xB0\x80"}};
  } else if (testing_support::AnsiCodePage() == 932) {
    // Under Wine's Japanese locale: 932 has CJK, and no A with macron, not
    // even by a best fit.
    cases = {{u"\u0100-\u4E00", "x-\x88\xEA"}};
  } else {
    // Under Wine's English locale the ANSI code page is 1252, which has no CJK.
    cases = {{u"\u4E00-\u00E9", "x-\xE9"}};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    std::uint32_t length = 0;
    WideToNarrow(c.wide.c_str(), nullptr, &length);
    ASSERT_EQ(length, c.narrow.size() + 1);
    std::string buffer(length, '#');
    WideToNarrow(c.wide.c_str(), buffer.data(), &length);
    EXPECT_EQ(buffer, c.narrow + '\0');
  }
}

TEST(TextConversion, NonAsciiRoundTrip) {
  // Characters the code page holds: 932 has no u-umlaut, 1252 no CJK.
  const std::u16string wide =
      testing_support::AnsiCodePage() == 932 ? u"\u97F3\u697D 32 Kbps" : u"Gr\u00FC\u00DFe 32 Kbps";
  std::uint32_t narrowLength = 0;
  WideToNarrow(wide.c_str(), nullptr, &narrowLength);
  std::string narrow(narrowLength, '#');
  WideToNarrow(wide.c_str(), narrow.data(), &narrowLength);
  std::uint32_t wideLength = 0;
  NarrowToWide(narrow.c_str(), nullptr, &wideLength);
  std::u16string back(wideLength, u'#');
  NarrowToWide(narrow.c_str(), back.data(), &wideLength);
  EXPECT_EQ(back, wide + u'\0');
}

TEST(TextConversion, NullSourceOrLengthWritesNothing) {
  std::uint32_t length = kSentinel;
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  char narrow[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(NarrowToWide(nullptr, wide, &length), ResultOk);
  EXPECT_EQ(WideToNarrow(nullptr, narrow, &length), ResultOk);
  EXPECT_EQ(length, kSentinel);
  EXPECT_EQ(NarrowToWide("abc", wide, nullptr), ResultOk);
  EXPECT_EQ(WideToNarrow(u"abc", narrow, nullptr), ResultOk);
  EXPECT_EQ(std::u16string(wide, 4), u"####");
  EXPECT_EQ(std::string(narrow, 4), "####");
}

// Under UTF-8, the characters at the bounds of each length and beside the
// surrogates both ways: past U+FFFF four bytes and a surrogate pair, the
// pairs of the first and last high and low surrogates among them (U+10000,
// U+103FF, U+10FBFF, U+10FC00, U+10FFFF).
TEST(TextConversion, CharactersAtTheBoundsOfTheirLengthsBothWays) {
  if (!testing_support::NarrowIsUtf8()) GTEST_SKIP() << "the code page holds no such character";
  const std::pair<std::u16string, std::string> cases[] = {
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\uD7FF", "\xED\x9F\xBF"},
      {u"\uE000", "\xEE\x80\x80"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      {u"\U00010000", "\xF0\x90\x80\x80"},            // D800 DC00
      {u"\U000103FF", "\xF0\x90\x8F\xBF"},            // D800 DFFF
      {u"\U0010FBFF", "\xF4\x8F\xAF\xBF"},            // DBFE DFFF
      {u"\U0010FC00", "\xF4\x8F\xB0\x80"},            // DBFF DC00
      {u"\U0010FFFD Voice", "\xF4\x8F\xBF\xBD Voice"},  // DBFF DFFD
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},            // DBFF DFFF
      {u"\U0010FBFF\U0010FC00\U0010FFFF", "\xF4\x8F\xAF\xBF\xF4\x8F\xB0\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [wide, narrow] : cases) {
    SCOPED_TRACE(testing::PrintToString(narrow));
    std::uint32_t length = 0;
    WideToNarrow(wide.c_str(), nullptr, &length);
    ASSERT_EQ(length, narrow.size() + 1);
    std::string narrowed(length, '#');
    WideToNarrow(wide.c_str(), narrowed.data(), &length);
    EXPECT_EQ(narrowed, narrow + '\0');

    NarrowToWide(narrow.c_str(), nullptr, &length);
    ASSERT_EQ(length, wide.size() + 1);
    std::u16string widened(length, u'#');
    NarrowToWide(narrow.c_str(), widened.data(), &length);
    EXPECT_EQ(widened, wide + u'\0');
  }
}

#if !defined(_WIN32)
// On Windows the system decodes; natively the module's own decoder must.
TEST(TextConversion, InvalidNarrowBytesBecomeReplacementCharacters) {
  // A stray continuation byte, a truncated sequence, an overlong NUL and an
  // encoded surrogate.
  const char narrow[] = "a\x80" "b\xE2\x82" "c\xC0\x80" "d\xED\xA0\x80";
  std::uint32_t length = 0;
  NarrowToWide(narrow, nullptr, &length);
  std::u16string wide(length, u'#');
  NarrowToWide(narrow, wide.data(), &length);
  EXPECT_EQ(wide, std::u16string(u"a\uFFFDb\uFFFDc\uFFFD\uFFFDd\uFFFD\uFFFD\uFFFD") + u'\0');
}

// Each lead at and beside the bounds of its length, and every 4-byte lead,
// followed by text that must come through: valid forms become their
// character (a surrogate pair past U+FFFF); an overlong form, one past
// U+10FFFF or a lead that begins nothing become one U+FFFD for the longest
// valid beginning and one for each byte after it.
TEST(TextConversion, LeadBytesAtTheirBoundsDecodeOrBecomeReplacements) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xC1\xBF", u"\uFFFD\uFFFD"},  // overlong U+007F: C1 begins nothing
      {"\xC2\x80", u"\u0080"},
      {"\xC2\xA1", u"\u00A1"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xDF\xC0", u"\uFFFD\uFFFD"},  // the second byte no continuation
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},  // overlong U+07FF
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF1\x80\x80\x80", u"\U00040000"},
      {"\xF2\x80\x80\x80", u"\U00080000"},
      {"\xF3\xBF\xBF\xBF", u"\U000FFFFF"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong U+FFFF
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+110000
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // no such lead
      {"\xF1\x80\x80", u"\uFFFD"},                            // cut short before the z
  };
  for (const auto& [bytes, expected] : cases) {
    const std::string narrow = bytes + "z";
    SCOPED_TRACE(testing::PrintToString(narrow));
    std::uint32_t length = 0;
    NarrowToWide(narrow.c_str(), nullptr, &length);
    std::u16string wide(length, u'#');
    NarrowToWide(narrow.c_str(), wide.data(), &length);
    EXPECT_EQ(wide, expected + u"z" + u'\0');
  }
}
#endif

#if defined(_WIN32)
// The module converts as the system does with flags 0, the conversions a host
// makes of the same texts: a character the code page lacks but has a best
// fit for becomes that fit, not "x"; bytes the code page leaves without a
// character become its default character (932) or the control character of
// the same number (1252), never a failure. Rows for the code pages the
// Windows tests run under: 1252 by default, 932 under the Japanese locale.
struct CodePageRow {
  unsigned codePage;
  std::u16string wide;
  std::string narrow;
};

// Wide to narrow by best fit.
const CodePageRow kBestFits[] = {
    {1252, u"\u0100", "A"},           // A with macron
    {1252, u"\uFF21-\u2212", "A--"},  // a fullwidth A, a minus sign
    {1252, u"\uFF3C", "\\"},          // a fullwidth reverse solidus
    {932, u"\u00A5", "\\"},           // the yen sign, which 932 has at 0x5C
    {932, u"caf\u00E9", "cafe"},
    {932, u"\u00AD\u00A6", "-|"},  // a soft hyphen, a broken bar
};

// Narrow bytes without a character of their own, to wide.
const CodePageRow kUndefinedBytes[] = {
    {1252, u"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},
    {932, u"a\u30FB", "a\x85\x40"},  // a lead and a trail byte with no character
    {932, u"a\u30FB", "a\x82"},      // a lead byte that the NUL cuts short
};

std::string NarrowOf(const std::u16string& wide) {
  std::uint32_t length = 0;
  WideToNarrow(wide.c_str(), nullptr, &length);
  std::string narrow(length, '#');
  WideToNarrow(wide.c_str(), narrow.data(), &length);
  return narrow;
}

std::u16string WideOf(const std::string& narrow) {
  std::uint32_t length = 0;
  NarrowToWide(narrow.c_str(), nullptr, &length);
  std::u16string wide(length, u'#');
  NarrowToWide(narrow.c_str(), wide.data(), &length);
  return wide;
}

TEST(TextConversion, BestFitsAndUndefinedBytesAsTheSystemConvertsThem) {
  // A run under another locale says which code page it expects.
  if (const char* expected = std::getenv("BRISA_EXPECTED_CODE_PAGE")) {
    ASSERT_EQ(testing_support::AnsiCodePage(), static_cast<unsigned>(std::atoi(expected))) << "the locale gave another code page";
  }
  devhost::DevHost host;
  ICodecIterator* iterator = nullptr;
  ASSERT_EQ(QGetCodecIterator(&iterator, host.provider(), host.hostContext()), ResultOk);
  iterator->Release();
  std::size_t rows = 0;
  for (const CodePageRow& row : kBestFits) {
    if (row.codePage != testing_support::AnsiCodePage()) continue;
    ++rows;
    SCOPED_TRACE(row.narrow);
    EXPECT_EQ(NarrowOf(row.wide), row.narrow + '\0');
    char* copy = NarrowCopyOfWide(row.wide.c_str(), static_cast<std::uint32_t>(row.wide.size()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), row.narrow);
    ModuleFree(copy);
  }
  for (const CodePageRow& row : kUndefinedBytes) {
    if (row.codePage != testing_support::AnsiCodePage()) continue;
    ++rows;
    SCOPED_TRACE(testing::PrintToString(row.narrow));
    EXPECT_EQ(WideOf(row.narrow), row.wide + u'\0');
    std::uint32_t units = kSentinel;
    char16_t* copy = WideCopyOfNarrow(row.narrow.c_str(), &units);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy, units), row.wide);
    ModuleFree(copy);
  }
  ModuleUnload();
  EXPECT_TRUE(host.AllGivenBack());
  if (testing_support::AnsiCodePage() == 1252 || testing_support::AnsiCodePage() == 932) {
    EXPECT_GE(rows, 3u);
  }
}
#endif

// The copies take ASCII in one pass and hand anything else to the code-page
// conversion, also when the text begins as ASCII: the result is what the
// measured conversions give. The lengths around 8 and 16 units, with one
// character that is not ASCII first, in the middle or last, are those where
// a copy in steps has its edges.
TEST(TextConversion, OnePassCopiesAgreeWithTheMeasuredConversions) {
  devhost::DevHost host;
  ICodecIterator* iterator = nullptr;
  ASSERT_EQ(QGetCodecIterator(&iterator, host.provider(), host.hostContext()), ResultOk);
  iterator->Release();
  std::vector<std::u16string> texts = {std::u16string(u""), std::u16string(u"32 Kbps Stereo Music"),
                                       std::u16string(u"Gr\u00FC\u00DFe 32 Kbps"), std::u16string(u"\u00E9t\u00E9 x"),
                                       std::u16string(u"\U0010FFFD Voice")};
  for (const std::size_t length : {1, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 40}) {
    std::u16string ascii;
    for (std::size_t i = 0; i < length; ++i) ascii += static_cast<char16_t>(u'a' + i % 26);
    texts.push_back(ascii);
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::u16string other = ascii;
      other[at] = u'\u00E9';
      texts.push_back(other);
    }
  }
  for (const std::u16string& wide : texts) {
    SCOPED_TRACE(std::string(wide.begin(), wide.end()));
    std::uint32_t length = 0;
    WideToNarrow(wide.c_str(), nullptr, &length);
    std::string narrow(length, '#');
    WideToNarrow(wide.c_str(), narrow.data(), &length);
    narrow.pop_back();  // the NUL

    char* narrowCopy = NarrowCopyOfWide(wide.c_str(), static_cast<std::uint32_t>(wide.size()));
    ASSERT_NE(narrowCopy, nullptr);
    EXPECT_EQ(std::string(narrowCopy), narrow);
    std::uint32_t units = kSentinel;
    char16_t* wideCopy = WideCopyOfNarrow(narrow.c_str(), &units);
    ASSERT_NE(wideCopy, nullptr);
    // The code page may lack a character: then both sides hold its "x".
    std::uint32_t wideLength = 0;
    NarrowToWide(narrow.c_str(), nullptr, &wideLength);
    std::u16string back(wideLength, u'#');
    NarrowToWide(narrow.c_str(), back.data(), &wideLength);
    back.pop_back();
    EXPECT_EQ(std::u16string(wideCopy, units), back);
    EXPECT_EQ(wideCopy[units], u'\0');
    ModuleFree(narrowCopy);
    ModuleFree(wideCopy);
  }
  ModuleUnload();
  EXPECT_TRUE(host.AllGivenBack());
}

}  // namespace
