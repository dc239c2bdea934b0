// Narrow and wide text in the system's ANSI code page, both ways.
#include <gtest/gtest.h>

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
             {u"\u00E9\xDC00z", "\xC3\xA9xz"}};  // a low surrogate after a non-ASCII character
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
  const std::u16string wide = u"Gr\u00FC\u00DFe 32 Kbps";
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

TEST(TextConversion, SupplementaryCharactersAreFourBytesAndASurrogatePair) {
  if (!testing_support::NarrowIsUtf8()) GTEST_SKIP() << "the code page holds no such character";
  const std::u16string wide = u"a\U0001F600b";
  std::uint32_t length = 0;
  WideToNarrow(wide.c_str(), nullptr, &length);
  ASSERT_EQ(length, 7u);
  std::string narrow(length, '#');
  WideToNarrow(wide.c_str(), narrow.data(), &length);
  EXPECT_EQ(narrow, std::string("a\xF0\x9F\x98\x80" "b", 7));
  NarrowToWide(narrow.c_str(), nullptr, &length);
  ASSERT_EQ(length, 5u);
  std::u16string back(length, u'#');
  NarrowToWide(narrow.c_str(), back.data(), &length);
  EXPECT_EQ(back, wide + u'\0');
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
                                       std::u16string(u"Gr\u00FC\u00DFe 32 Kbps"), std::u16string(u"\u00E9t\u00E9 x")};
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
