// Codec infos through the built module: every slot with its exact arguments,
// the reporting rule, the text queries, the format records of all 47 flavors
// in every shipped language, the failures of Initialize and destruction.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
#include "codec/catalogue_instance.h"
#include "devhost/string_file.h"
#include "devhost/text.h"
#include "interfaces/icodec_info.h"
#include "scenarios/slot_cases.h"
#include "tests/support/module_session.h"
#include "tests/support/slot_table.h"

namespace {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using testing_support::CallSlot;
using testing_support::CountCalls;
using testing_support::ModuleTest;

using testing_support::kSentinel;
using testing_support::SentinelPointer;
const std::u16string kSource = u"RealMedia Audio CodecInfo";

class CodecInfoTest : public ModuleTest {
 protected:
  CodecInfoTest() { strictWindows_ = true; }

  void TearDown() override {
    if (iterator_) iterator_->Release();
    iterator_ = nullptr;
    ModuleTest::TearDown();
  }

  ICodecIterator* Iterator() {
    if (!iterator_) iterator_ = MakeIterator();
    return iterator_;
  }

  ICodecInfo* MakeInfo(std::uint32_t index) {
    ICodecInfo* info = nullptr;
    EXPECT_EQ(Iterator()->GetCodecInfo(index, &info), ResultOk) << index;
    return info;
  }

  // Runs every test body case with and without an error manager.
  void WithoutErrorManager() { host_->settings().refusedServices[kErrorManagerServiceName] = ResultOk; }

  std::u16string Name(ICodecInfo* info) {
    std::uint32_t length = 0;
    EXPECT_EQ(info->GetName(nullptr, &length), ResultOk);
    std::u16string name(length + 1, u'#');
    EXPECT_EQ(info->GetName(name.data(), &length), ResultOk);
    EXPECT_EQ(name.back(), u'\0');
    name.pop_back();
    return name;
  }

  ICodecIterator* iterator_ = nullptr;
};

std::string NameOf(Result r) { return testing::PrintToString(r); }

TEST_F(CodecInfoTest, EverySlotAnswersAndReportsAsItsContractSays) {
  for (bool withErrorManager : {true, false}) {
    SCOPED_TRACE(withErrorManager ? "with an error manager" : "without an error manager");
    if (!withErrorManager) {
      Restart();
      WithoutErrorManager();
    }
    ICodecInfo* info = MakeInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(host_->errorManagerReferences(), withErrorManager ? 1u : 0u);
    testing_support::ExpectSlotTable(scenarios::CodecInfoCases(0), info, NameOf, [&](const scenarios::SlotCase& c) {
      const std::size_t before = host_->reports().size();
      return [&, before] {
        const auto reports = host_->reports();
        ASSERT_EQ(reports.size(), before + (c.reported && withErrorManager ? 1 : 0));
        if (reports.size() > before) {
          const devhost::ErrorReport& report = reports.back();
          ASSERT_EQ(c.answers.size(), 1u);
          EXPECT_EQ(report.code, c.answers.front());
          EXPECT_EQ(report.severity, 2u);
          EXPECT_EQ(report.source, kSource);
          EXPECT_EQ(report.reserved, 0u);
        }
      };
    });
    EXPECT_EQ(CallSlot<std::uint32_t>(info, ICodecInfo::Slot::Release), 0u);
  }
}

// The codec info's collection through its table, and QueryInterface and the
// counts of both.
TEST_F(CodecInfoTest, CollectionSlotsAndQueriesAnswerAsTheirContractSays) {
  ICodecInfo* info = MakeInfo(0);
  ASSERT_NE(info, nullptr);
  IItemCollection* collection = nullptr;
  ASSERT_EQ(info->GetItemCollection(&collection), ResultOk);
  const std::pair<scenarios::SlotTable, const void*> tables[] = {
      {scenarios::CollectionCases(), collection},
      {scenarios::QueryCases("a codec info", ICodecInfo::kInterfaceId), info},
      {scenarios::QueryCases("its collection", IItemCollection::kInterfaceId), collection}};
  for (const auto& [table, object] : tables) testing_support::ExpectSlotTable(table, object, NameOf);
  EXPECT_EQ(collection->Release(), 1u);  // the codec info holds its own
  EXPECT_EQ(info->Release(), 0u);
}

TEST_F(CodecInfoTest, SlotsWriteWhatTheySayAndNothingElse) {
  ICodecInfo* info = MakeInfo(2);
  ASSERT_NE(info, nullptr);
  std::uint32_t value = kSentinel;
  EXPECT_EQ(info->GetFormatFamilyCount(&value), ResultOk);
  EXPECT_EQ(value, 1u);
  value = kSentinel;
  EXPECT_EQ(info->GetIndex(&value), ResultOk);
  EXPECT_EQ(value, 2u);
  value = kSentinel;
  EXPECT_EQ(info->Operation7(0, &value), ResultNotImplemented);
  EXPECT_EQ(value, 0u);
  value = kSentinel;
  EXPECT_EQ(info->Operation10(0, 0, &value), ResultOk);
  EXPECT_EQ(value, 1u);
  value = kSentinel;
  EXPECT_EQ(info->Operation10(1, 0, &value), ResultInvalidIndex);
  EXPECT_EQ(value, kSentinel);
  int pointee = 42;
  EXPECT_EQ(info->Operation11(0, 0, &pointee), ResultOk);
  EXPECT_EQ(pointee, 42);

  IItemCollection* first = nullptr;
  IItemCollection* second = nullptr;
  EXPECT_EQ(info->GetItemCollection(&first), ResultOk);
  EXPECT_EQ(info->GetItemCollection(&second), ResultOk);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->Release(), 2u);  // its own, held by the codec info, and one more
  EXPECT_EQ(second->Release(), 1u);
  info->Release();
}

TEST_F(CodecInfoTest, TextQueriesFollowTheirLengthRules) {
  ICodecInfo* info = MakeInfo(0);  // "5 Kbps Voice"
  ASSERT_NE(info, nullptr);
  std::u16string buffer(16, u'#');
  std::uint32_t length = kSentinel;

  EXPECT_EQ(info->GetFormatFamilyName(0, nullptr, &length), ResultOk);
  // The contract's literal, not ICodecInfo::kFormatFamilyName: this holds the
  // constant itself to "RealMedia" and its NUL.
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(info->GetFormatFamilyName(0, buffer.data(), &length), ResultOk);
  EXPECT_EQ(buffer.substr(0, 11), std::u16string(u"RealMedia\0#", 11));
  length = kSentinel;
  EXPECT_EQ(info->GetFormatFamilyName(1, buffer.data(), &length), ResultInvalidIndex);
  EXPECT_EQ(length, kSentinel);

  buffer.assign(16, u'#');
  EXPECT_EQ(info->GetName(nullptr, &length), ResultOk);
  EXPECT_EQ(length, 12u);  // without the NUL
  EXPECT_EQ(info->GetName(buffer.data(), &length), ResultOk);
  EXPECT_EQ(buffer.substr(0, 14), std::u16string(u"5 Kbps Voice\0#", 14));

  buffer.assign(16, u'#');
  length = kSentinel;
  EXPECT_EQ(info->GetDescription(buffer.data(), &length), ResultOk);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], u'#');  // no description: the buffer is left alone
  EXPECT_EQ(info->SetDescription(u"Hi"), ResultOk);
  EXPECT_EQ(info->GetDescription(nullptr, &length), ResultOk);
  EXPECT_EQ(length, 3u);  // with the NUL
  EXPECT_EQ(info->GetDescription(buffer.data(), &length), ResultOk);
  EXPECT_EQ(buffer.substr(0, 4), std::u16string(u"Hi\0#", 4));
  const auto blocks = host_->memory().stats().liveBlocks;
  EXPECT_EQ(info->SetDescription(u"Longer text"), ResultOk);
  EXPECT_EQ(host_->memory().stats().liveBlocks, blocks);  // the old text went back
  EXPECT_EQ(info->SetDescription(nullptr), ResultOk);
  EXPECT_EQ(info->GetDescription(buffer.data(), &length), ResultOk);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(host_->memory().stats().liveBlocks, blocks - 1);

  host_->memory().FailNth(host_->memory().stats().allocations + 1);
  const auto reports = host_->reports().size();
  EXPECT_EQ(info->SetDescription(u"No room"), ResultFalse);
  host_->memory().ResetFailures();
  ASSERT_EQ(host_->reports().size(), reports + 1);
  EXPECT_EQ(host_->reports().back().code, ResultFalse);
  EXPECT_EQ(info->GetDescription(nullptr, &length), ResultOk);
  EXPECT_EQ(length, 0u);
  info->Release();
}

// The record of a flavor as the catalogue gives it.
std::vector<std::uint8_t> ExpectedRecord(const FlavorEntry& flavor) {
  std::vector<std::uint8_t> bytes(flavor.fourCC, flavor.fourCC + 5);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(flavor.flavorNumber >> (8 * i)));
  std::uint32_t bits;
  std::memcpy(&bits, &flavor.kbps, 4);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return bytes;
}

TEST_F(CodecInfoTest, FormatRecordExamplesAreByteExact) {
  EXPECT_EQ(ExpectedRecord(*FindFlavor(1)),
            (std::vector<std::uint8_t>{0x73, 0x69, 0x70, 0x72, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x40}));
  const auto last = ExpectedRecord(*FindFlavor(47));
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin(), last.begin() + 5),
            (std::vector<std::uint8_t>{'a', 't', 'r', 'c', 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin() + 5, last.end()),
            (std::vector<std::uint8_t>{12, 0, 0, 0, 0x00, 0x00, 0xB0, 0x43}));
}

// Every flavor in every shipped language: its name as the host's string table
// serves it, and its record as the catalogue gives it, found through the name.
TEST_F(CodecInfoTest, All47FlavorsInEveryLanguageAnswerNameAndRecord) {
  for (const Language& row : kLanguages) {
    const std::uint32_t language = row.number;
    const char* const suffix = row.suffix;
    SCOPED_TRACE(suffix);
    if (iterator_) iterator_->Release();
    iterator_ = nullptr;
    host_->settings().language = language;
    const auto served =
        devhost::LoadStringTexts(DefaultStringList, (devhost::ProgramFolder() / ("BrisACodec" + std::string(suffix))).string());
    if (language != 0 && testing_support::NarrowIsUtf8()) {
      EXPECT_TRUE(served.diagnostics.empty()) << "UTF-8 holds every translation: " << served.diagnostics.front();
    }
    if (language != 0 && served.diagnostics.empty()) {
      EXPECT_NE(*served.texts[1], DefaultStringList[1]) << "the translation is served";
    }

    std::uint32_t count = 0;
    Iterator()->GetCodecCount(&count);
    ASSERT_EQ(count, FlavorCount);
    for (std::uint32_t index = 0; index < FlavorCount; ++index) {
      SCOPED_TRACE(index);
      ICodecInfo* info = MakeInfo(index);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(Name(info), devhost::NarrowToUtf16(*served.texts[index + 1]));

      std::uint32_t size = 0;
      EXPECT_EQ(info->GetFormatRecord(nullptr, &size), ResultOk);
      EXPECT_EQ(size, kFormatRecordReportedSize);
      // The caller's bytes past the record stay as they were.
      std::vector<std::uint8_t> record(kFormatRecordReportedSize, 0xAA);
      size = 0;
      EXPECT_EQ(info->GetFormatRecord(record.data(), &size), ResultOk);
      EXPECT_EQ(size, kFormatRecordReportedSize);
      const auto written = record.begin() + kFormatRecordBytesWritten;
      EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), written), ExpectedRecord(FlavorCatalogue[index]));
      EXPECT_EQ(std::vector<std::uint8_t>(written, record.end()), std::vector<std::uint8_t>(5, 0xAA));
      info->Release();
    }
  }
}

// The record is found through the name's narrow copy, which is sized from the
// name's length: it must hold a name of characters that each need three bytes
// (a translation with no ASCII in it), and an empty one.
TEST_F(CodecInfoTest, RecordOfANameWithNoAsciiAndOfAnEmptyName) {
  std::vector<std::pair<const char*, std::string>> names = {{"empty", ""}};
  if (testing_support::NarrowIsUtf8()) names.emplace_back("three bytes each", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  for (const auto& [what, name] : names) {
    SCOPED_TRACE(what);
    Restart();
    host_->settings().replacedStrings[5] = name;
    ICodecInfo* info = MakeInfo(4);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Name(info), devhost::NarrowToUtf16(name));
    std::vector<std::uint8_t> record(kFormatRecordReportedSize, 0xAA);
    std::uint32_t size = 0;
    EXPECT_EQ(info->GetFormatRecord(record.data(), &size), ResultOk);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + kFormatRecordBytesWritten),
              ExpectedRecord(FlavorCatalogue[4]));
    info->Release();
  }
}

// Names of characters of two bytes and more, served from a string file, find
// their records through a whole session: the wide name the codec info keeps
// and the narrow copy it looks up must both be the table's text. Under UTF-8
// U+00A1 and U+07C0 to U+07FF are two bytes at the bounds of their leads (C2,
// DF), U+10FFFD four bytes and a pair of the last high surrogate. Under Wine
// a code page that lacks a name serves its English default (1252 holds only
// the first name, 932 only the third, in two bytes a character).
TEST_F(CodecInfoTest, NamesOfMultibyteCharactersFromAStringFileFindTheirRecords) {
  const std::pair<std::uint32_t, std::u16string> names[] = {{0, u"\u00A1Hola 5 Kbps"},
                                                            {1, u"6,5 Kbps \u07C0\u07FF"},
                                                            {2, u"8,5 Kbps \u97F3\u58F0"},
                                                            {3, u"\U0010FFFD Voice"}};
  const auto folder = testing_support::TempPath("brisa-two-byte-names");
  std::filesystem::create_directories(folder);
  const auto file = folder / "BrisACodec.spanish";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& [index, name] : names) out << index + 1 << '\t' << devhost::Utf16ToUtf8(name) << '\n';
  }
  const auto served = devhost::LoadStringTexts(DefaultStringList, file.string());
  host_->settings().folder = devhost::HostFolderText(folder);
  host_->settings().language = 2;
  std::size_t servedAsWritten = 0;
  for (const auto& [index, name] : names) {
    SCOPED_TRACE(index);
    const std::u16string expected = devhost::NarrowToUtf16(*served.texts[index + 1]);
    if (testing_support::NarrowIsUtf8()) {
      EXPECT_EQ(expected, name);
    }
    servedAsWritten += expected == name;
    ICodecInfo* info = MakeInfo(index);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Name(info), expected);
    std::vector<std::uint8_t> record(kFormatRecordReportedSize, 0xAA);
    std::uint32_t size = 0;
    EXPECT_EQ(info->GetFormatRecord(record.data(), &size), ResultOk);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + kFormatRecordBytesWritten),
              ExpectedRecord(FlavorCatalogue[index]));
    info->Release();
  }
  EXPECT_GE(servedAsWritten, 1u) << "every code page holds one of the names";
  EXPECT_TRUE(host_->reports().empty());
  iterator_->Release();
  iterator_ = nullptr;
  Unload();
  std::string why;
  EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
  std::filesystem::remove_all(folder);
}

#if defined(_WIN32)
// Through a whole session, under the code page the run has: a character of
// the host's folder that the code page holds only by a best fit reaches the
// string table as that fit, as the system converts it, so the string file is
// read from the folder the fit names; a name in it with such a character is
// not held exactly, and the host serves its default. A name the table serves
// with bytes the code page leaves without a character comes through as the
// host reads it itself.
TEST_F(CodecInfoTest, BestFitFolderAndUndefinedNameBytesThroughASession) {
  struct Row {
    std::uint32_t codePage;
    std::u16string folderCharacter;  // and its best fit
    std::string fit;
    std::string undefinedBytes;
  };
  const Row rows[] = {{1252, u"\u0100", "A", "5 Kbps \x81"}, {932, u"\u00E9", "e", "5 Kbps \x85\x40"}};
  const Row* row = nullptr;
  for (const Row& r : rows) {
    if (r.codePage == testing_support::AnsiCodePage()) row = &r;
  }
  if (!row) GTEST_SKIP() << "no rows for code page " << testing_support::AnsiCodePage();

  // The string file lies in the folder the best fit names: "best-fit-A".
  const std::filesystem::path fitted = devhost::ProgramFolder() / ("best-fit-" + row->fit);
  std::filesystem::create_directories(fitted);
  {
    std::ofstream file(fitted / "BrisACodec.german", std::ios::binary);
    file << "1\tEins\n2\tZwei " << devhost::Utf16ToUtf8(row->folderCharacter) << "\n";
  }
  host_->settings().folder =
      devhost::HostFolderText(devhost::ProgramFolder()) + u"best-fit-" + row->folderCharacter + u"\\";
  host_->settings().language = 1;  // German
  host_->settings().replacedStrings[5] = row->undefinedBytes;
  const auto nameAt = [&](std::uint32_t index) {
    ICodecInfo* info = MakeInfo(index);
    if (!info) return std::u16string(u"(no codec info)");
    const std::u16string name = Name(info);
    info->Release();
    return name;
  };
  EXPECT_EQ(nameAt(0), u"Eins");
  EXPECT_EQ(nameAt(1), devhost::NarrowToUtf16(DefaultStringList[2]));
  EXPECT_EQ(nameAt(4), devhost::NarrowToUtf16(row->undefinedBytes));
  EXPECT_NE(devhost::NarrowToUtf16(row->undefinedBytes), u"5 Kbps ") << "the bytes decode to a character";
  std::filesystem::remove_all(fitted);
}
#endif

// Initialize stands outside GetCodecInfo's guard: the exception passes on,
// with the codec info never handed out, and takes the codec info down as it
// passes: its blocks and every reference it took go back.
TEST_F(CodecInfoTest, ProviderRaisingWhileTheCollectionIsMadeTakesTheCodecInfoDown) {
  Iterator();
  const auto before = host_->memory().stats().liveBlocks;
  const auto providerReferences = host_->providerReferences();
  const auto contextReferences = host_->hostContextReferences();
  int addRefs = 0;
  // The codec info's own reference comes first, then the collection's.
  host_->raiseWhen = [&](const HostCall& call) { return call.kind == HostCallKind::ProviderAddRef && ++addRefs == 2; };
  ICodecInfo* info = SentinelPointer<ICodecInfo>();
  EXPECT_TRUE(devhost::HostExceptionLeft([&] { Iterator()->GetCodecInfo(0, &info); }));
  host_->raiseWhen = nullptr;
  EXPECT_EQ(info, SentinelPointer<ICodecInfo>());
  EXPECT_EQ(host_->memory().stats().liveBlocks, before);
  EXPECT_EQ(host_->memory().stats().unknownFrees, 0u);
  EXPECT_EQ(host_->providerReferences(), providerReferences);
  EXPECT_EQ(host_->hostContextReferences(), contextReferences);
  EXPECT_EQ(host_->errorManagerReferences(), 0u);
}

TEST_F(CodecInfoTest, RecordIsWrittenOnlyForAFlavorOfTheCatalogue) {
  ICodecInfo* info = MakeInfo(5);
  ASSERT_NE(info, nullptr);
  const std::pair<std::pair<Result, std::uint32_t>, Result> cases[] = {
      {{0x80004005u, 6}, 0x80004005u},  // the table's failure passes on
      {{ResultOk, 0}, ResultNotFound},  // "English" has no flavor
      {{ResultOk, 48}, ResultNotFound},
      {{ResultOk, 0xFFFFFFFFu}, ResultNotFound},
  };
  for (const auto& [forced, answer] : cases) {
    SCOPED_TRACE(forced.second);
    host_->settings().forcedStringId = forced;
    std::vector<std::uint8_t> record(18, 0xAA);
    std::uint32_t size = kSentinel;
    const auto reports = host_->reports().size();
    EXPECT_EQ(info->GetFormatRecord(record.data(), &size), answer);
    EXPECT_EQ(size, kSentinel);
    EXPECT_EQ(record, std::vector<std::uint8_t>(18, 0xAA));
    EXPECT_EQ(host_->reports().size(), reports);
  }
  host_->settings().forcedStringId.reset();

  // No block for the narrow copy: no look-up at all.
  host_->memory().FailNth(host_->memory().stats().allocations + 1);
  host_->ClearCalls();
  std::uint32_t size = kSentinel;
  EXPECT_EQ(info->GetFormatRecord(nullptr, &size), ResultNotAvailable);
  host_->memory().ResetFailures();
  EXPECT_EQ(CountCalls(*host_, {HostCallKind::StringTableFindStringId, "64 Kbps Voice"}), 0u);
  EXPECT_EQ(size, kSentinel);
  info->Release();
}

TEST_F(CodecInfoTest, NoNameFromTheTableGivesACodecInfoWithoutName) {
  host_->settings().nullStrings = {3};
  ICodecInfo* info = MakeInfo(2);
  ASSERT_NE(info, nullptr);
  std::uint32_t length = kSentinel;
  EXPECT_EQ(info->GetName(nullptr, &length), ResultNotAvailable);
  EXPECT_EQ(length, 0u);
  host_->ClearCalls();
  std::uint32_t size = kSentinel;
  EXPECT_EQ(info->GetFormatRecord(nullptr, &size), ResultNotAvailable);
  EXPECT_EQ(size, kSentinel);
  EXPECT_TRUE(host_->calls().empty());
  EXPECT_TRUE(host_->reports().empty());
  info->Release();
}

TEST_F(CodecInfoTest, NoCollectionMakesGetCodecInfoFailAndReportsWithTheOtherSource) {
  Iterator();
  // Blocks of GetCodecInfo: the codec info, its name, the collection, the
  // collection's sentinel.
  for (std::uint64_t block : {3, 4}) {
    SCOPED_TRACE(block);
    const auto reports = host_->reports().size();
    const auto live = host_->memory().stats().liveBlocks;
    host_->memory().FailNth(host_->memory().stats().allocations + block);
    ICodecInfo* info = SentinelPointer<ICodecInfo>();
    EXPECT_EQ(Iterator()->GetCodecInfo(0, &info), ResultFailure);
    host_->memory().ResetFailures();
    EXPECT_EQ(info, SentinelPointer<ICodecInfo>());
    ASSERT_EQ(host_->reports().size(), reports + 1);
    EXPECT_EQ(host_->reports().back().code, ResultFailure);
    EXPECT_EQ(host_->reports().back().source, u"Real Media Audio CodecInfo");
    EXPECT_EQ(host_->errorManagerReferences(), 0u);  // the codec info is gone
    EXPECT_EQ(host_->memory().stats().liveBlocks, live);
  }

  // No block for the codec info itself: nothing to report with.
  const auto reports = host_->reports().size();
  host_->memory().FailNth(host_->memory().stats().allocations + 1);
  ICodecInfo* info = nullptr;
  EXPECT_EQ(Iterator()->GetCodecInfo(0, &info), ResultFailure);
  host_->memory().ResetFailures();
  EXPECT_EQ(host_->reports().size(), reports);
}

TEST_F(CodecInfoTest, ASecondRefusedErrorManagerIsTheAnswerEvenWithACollection) {
  for (Result refusal : {Result{0x80004005}, Result{1}, Result{0xC0080003}}) {
    SCOPED_TRACE(refusal);
    host_->settings().refusedServices[kErrorManagerServiceName] = refusal;
    ICodecInfo* info = SentinelPointer<ICodecInfo>();
    EXPECT_EQ(Iterator()->GetCodecInfo(0, &info), refusal);
    EXPECT_EQ(info, SentinelPointer<ICodecInfo>());
    // Asked for twice (constructor, Initialize); the codec info is destroyed.
    EXPECT_EQ(host_->memory().stats().liveBlocks, 2u);  // only the iterator and its names
  }
}

TEST_F(CodecInfoTest, DestructionGivesBackEverythingOnceInOrder) {
  ICodecInfo* info = MakeInfo(0);
  ASSERT_NE(info, nullptr);
  info->SetDescription(u"desc");
  EXPECT_EQ(info->AddRef(), 2u);
  EXPECT_EQ(info->Release(), 1u);
  host_->ClearCalls();
  EXPECT_EQ(info->Release(), 0u);
  std::vector<HostCall> calls;
  for (const HostCall& call : host_->calls()) {
    if (call.kind != HostCallKind::MemoryFree) calls.push_back(call);
  }
  EXPECT_EQ(calls, (std::vector<HostCall>{{HostCallKind::ProviderRelease},  // by the collection
                                          {HostCallKind::HostContextRelease}, {HostCallKind::StringTableReleaseTable},
                                          {HostCallKind::ErrorManagerRelease}, {HostCallKind::ProviderRelease}}));
  EXPECT_EQ(CountCalls(*host_, {HostCallKind::ProviderReleaseService, kErrorManagerServiceName}), 0u);
  iterator_->Release();
  iterator_ = nullptr;
  Unload();
  std::string why;
  EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
}

TEST_F(CodecInfoTest, ACollectionOutlivesItsCodecInfo) {
  ICodecInfo* info = MakeInfo(0);
  ASSERT_NE(info, nullptr);
  IItemCollection* collection = nullptr;
  ASSERT_EQ(info->GetItemCollection(&collection), ResultOk);
  info->Release();
  std::uint32_t count = kSentinel;
  EXPECT_EQ(collection->GetCount(&count), ResultOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(collection->Release(), 0u);
  iterator_->Release();
  iterator_ = nullptr;
  Unload();
  std::string why;
  EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
}

}  // namespace
