// Loading the flavor names: the string file's path, the services and blocks
// taken and given back on every path, and the iterator's destruction.
#include <algorithm>

#include "catalogue/flavor_catalogue.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using testing_support::CountCalls;
using testing_support::ModuleTest;

const HostCall kAcquireHostInfo{HostCallKind::ProviderAcquireService, kHostServiceName};
const HostCall kReleaseHostInfo{HostCallKind::ProviderReleaseService, kHostServiceName};
const HostCall kAcquireStrings{HostCallKind::ProviderAcquireService, kStringResourceServiceName};

#if defined(_WIN32)
const std::u16string kFolder = u"C:\\Plugins\\";
const std::string kNarrowFolder = "C:\\Plugins\\";
#else
const std::u16string kFolder = u"/opt/plugins/";
const std::string kNarrowFolder = "/opt/plugins/";
#endif

class CodecIteratorTest : public ModuleTest {
 protected:
  CodecIteratorTest() { strictWindows_ = true; }

  // Makes an iterator, checks the host-info suite went back, and answers its
  // number of names.
  std::uint32_t CountAfterLoading() {
    ICodecIterator* iterator = MakeIterator();
    if (!iterator) return 0xFFFFFFFF;
    std::uint32_t count = 0xFFFFFFFF;
    EXPECT_EQ(iterator->GetCodecCount(&count), ResultOk);
    ICodecInfo* info = nullptr;
    if (count == 0) {
      EXPECT_EQ(iterator->GetCodecInfo(0, &info), ResultInvalidIndex);
    }
    EXPECT_EQ(iterator->Release(), 0u);
    EXPECT_EQ(CountCalls(*host_, kAcquireHostInfo), 1u);
    EXPECT_EQ(host_->releases(kHostServiceName), host_->acquisitions(kHostServiceName));
    Unload();
    std::string why;
    EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
    return count;
  }

  std::string OpenedPath() {
    auto tables = host_->openedTables();
    return tables.empty() ? "(no table opened)" : tables.back().path;
  }
};

// The host's numbering and the shipped files' names: a golden copy,
// independent of catalogue/languages.h, which must agree with it.
TEST_F(CodecIteratorTest, PathFollowsTheLanguage) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, ".qca"},      {1, ".german"},  {2, ".spanish"}, {3, ".french"},     {4, ".japanese"},
      {5, ".italian"},  {6, ".qca"},     {0xFFFFFFFF, ".qca"},
  };
  host_->settings().folder = kFolder;
  for (auto [language, suffix] : cases) {
    SCOPED_TRACE(language);
    host_->settings().language = language;
    ICodecIterator* iterator = MakeIterator();
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(OpenedPath(), kNarrowFolder + "BrisACodec" + suffix);
    iterator->Release();
  }
}

// A folder length whose buffer would not fit in 32 bits asks for no buffer,
// wrapped or not: no folder, an empty iterator, the service given back.
TEST_F(CodecIteratorTest, FolderLengthsPast32BitBuffersGiveNoFolder) {
  for (std::uint32_t length : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Restart();
    host_->settings().reportedFolderLength = length;
    ICodecIterator* iterator = MakeIterator();
    ASSERT_NE(iterator, nullptr);
    std::uint32_t count = testing_support::kSentinel;
    EXPECT_EQ(iterator->GetCodecCount(&count), ResultOk);
    EXPECT_EQ(count, 0u);
    const auto calls = host_->calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const HostCall& c) { return c.kind == HostCallKind::MemoryAllocate; }),
              1)
        << "only the iterator's own block";
    EXPECT_TRUE(host_->openedTables().empty());
    EXPECT_EQ(CountCalls(*host_, kReleaseHostInfo), 1u);
    iterator->Release();
  }
}

TEST_F(CodecIteratorTest, FolderIsUsedAsTheHostGivesIt) {
  std::vector<std::pair<std::u16string, std::string>> cases;
  if (testing_support::NarrowIsUtf8()) {
    // Natively, and on Windows under the UTF-8 code page: every character
    // but an unpaired surrogate.
    cases = {
        {u"/opt/plugins", "/opt/pluginsBrisACodec.qca"},
        {u"C:\\M\u00FCsik\\", "C:\\M\xC3\xBCsik\\BrisACodec.qca"},
        {u"/opt/\u97F3/\U0001F3B5/", "/opt/\xE9\x9F\xB3/\xF0\x9F\x8E\xB5/BrisACodec.qca"},
        {u"/opt/\xD800/", "/opt/x/BrisACodec.qca"},
        // Pairs of the last high surrogate, and the one just before it.
        {u"/opt/\U0010FFFD/", "/opt/\xF4\x8F\xBF\xBD/BrisACodec.qca"},
        {u"/opt/\U0010FBFF\U0010FC00\U0010FFFF/",
         "/opt/\xF4\x8F\xAF\xBF\xF4\x8F\xB0\x80\xF4\x8F\xBF\xBF/BrisACodec.qca"},
    };
  } else if (testing_support::AnsiCodePage() == 932) {
    // Code page 932 holds CJK; the u-umlaut and the yen sign only by a best
    // fit, which the system's conversion takes, the yen sign as 0x5C.
    cases = {
        {u"C:\\\u97F3\\", "C:\\\x89\xB9\\BrisACodec.qca"},
        {u"C:\\M\u00FCsik\\", "C:\\Musik\\BrisACodec.qca"},
        {u"C:\\a\u00A5b\\", "C:\\a\\b\\BrisACodec.qca"},
    };
  } else {
    // Code page 1252 holds the u-umlaut; A with macron only by a best fit,
    // which the system's conversion takes; CJK becomes "x".
    cases = {
        {u"C:\\Plugins", "C:\\PluginsBrisACodec.qca"},
        {u"C:\\M\u00FCsik\\", "C:\\M\xFCsik\\BrisACodec.qca"},
        {u"C:\\\u0100b\\", "C:\\Ab\\BrisACodec.qca"},
        {u"C:\\\u97F3\\", "C:\\x\\BrisACodec.qca"},
    };
  }
  for (const auto& [folder, path] : cases) {
    SCOPED_TRACE(path);
    host_->settings().folder = folder;
    ICodecIterator* iterator = MakeIterator();
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(OpenedPath(), path);
    iterator->Release();
  }
}

// The two blocks of the loading, after the iterator's own: the folder buffer
// of (wide length + 1) x 2 bytes, then the path block of the ten characters
// of "BrisACodec", the folder's narrow length with its NUL and 100 bytes.
TEST_F(CodecIteratorTest, LoadingAsksForFolderAndPathBlocksOfTheirSizes) {
  struct Case {
    std::u16string folder;
    std::uint32_t folderBlock;
    std::uint32_t pathBlock;
  };
  std::vector<Case> cases = {
      {u"/", 4, 112},
      {u"/opt/", 12, 116},
      {u"/opt/plugins/", 28, 124},
      {std::u16string(300, u'a') + u"/", 604, 412},
  };
  // Seven characters: eight bytes natively, seven in code page 1252.
  cases.push_back({u"/M\u00FCsik/", 16, testing_support::NarrowIsUtf8() ? 119u : 118u});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.size());
    Restart();
    host_->settings().folder = c.folder;
    ICodecIterator* iterator = MakeIterator();
    ASSERT_NE(iterator, nullptr);
    std::vector<std::uint32_t> sizes;
    for (const HostCall& call : host_->calls()) {
      if (call.kind != HostCallKind::MemoryAllocate) continue;
      sizes.push_back(static_cast<std::uint32_t>(std::stoul(call.argument)));
    }
    ASSERT_EQ(sizes.size(), 4u) << "the iterator, the folder, the path, the names";
    EXPECT_EQ(sizes[1], c.folderBlock);
    EXPECT_EQ(sizes[2], c.pathBlock);
    EXPECT_EQ(sizes[3], FlavorCount * sizeof(const char*));
    iterator->Release();
  }
}

TEST_F(CodecIteratorTest, OpensTheTableWithTheModuleDefaultsAndReadsIdsInOrder) {
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  auto tables = host_->openedTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].tableName, "RealMedia Audio Codec");
  EXPECT_EQ(tables[0].resourceId, 16010u);
  const char* const* defaults = tables[0].defaults;
  EXPECT_STREQ(defaults[0], "English");
  EXPECT_STREQ(defaults[1], "5 Kbps Voice");
  EXPECT_STREQ(defaults[47], "352 Kbps Surround Audio");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(defaults[48]), UINTPTR_MAX);

  std::vector<HostCall> reads;
  for (const HostCall& call : host_->calls()) {
    if (call.kind == HostCallKind::StringTableGetString) reads.push_back(call);
  }
  ASSERT_EQ(reads.size(), FlavorCount);
  for (std::uint32_t id = 1; id <= 47; ++id) {
    EXPECT_EQ(reads[id - 1], (HostCall{HostCallKind::StringTableGetString, std::to_string(id)}));
  }
  std::uint32_t count = 0;
  iterator->GetCodecCount(&count);
  EXPECT_EQ(count, FlavorCount);
  iterator->Release();
}

TEST_F(CodecIteratorTest, NullStringsStillCount) {
  host_->settings().nullStrings = {1, 30, 47};
  EXPECT_EQ(CountAfterLoading(), FlavorCount);
}

TEST_F(CodecIteratorTest, EveryEarlyStopLeavesAnEmptyIteratorAndGivesAllBack) {
  struct Case {
    const char* name;
    std::function<void(devhost::DevHost&)> arrange;
  };
  // Blocks in order: the iterator, the folder, the path, the names.
  const Case cases[] = {
      {"folder of length 0", [](devhost::DevHost& h) { h.settings().folder.clear(); }},
      {"no folder buffer", [](devhost::DevHost& h) { h.memory().FailNth(2); }},
      {"no path buffer", [](devhost::DevHost& h) { h.memory().FailNth(3); }},
      {"no names block", [](devhost::DevHost& h) { h.memory().FailNth(4); }},
      {"host-info suite refused",
       [](devhost::DevHost& h) { h.settings().refusedServices[kHostServiceName] = devhost::kHostFailure; }},
      {"string-resource suite refused",
       [](devhost::DevHost& h) { h.settings().refusedServices[kStringResourceServiceName] = devhost::kHostFailure; }},
      {"no string table", [](devhost::DevHost& h) { h.settings().refuseStringTables = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    c.arrange(*host_);
    const bool hostInfoRefused = host_->settings().refusedServices.count(kHostServiceName) != 0;
    ICodecIterator* iterator = MakeIterator();
    ASSERT_NE(iterator, nullptr);
    std::uint32_t count = 0xFFFFFFFF;
    EXPECT_EQ(iterator->GetCodecCount(&count), ResultOk);
    EXPECT_EQ(count, 0u);
    ICodecInfo* info = nullptr;
    EXPECT_EQ(iterator->GetCodecInfo(0, &info), ResultInvalidIndex);
    EXPECT_EQ(CountCalls(*host_, kAcquireHostInfo), 1u);
    EXPECT_EQ(CountCalls(*host_, kReleaseHostInfo), hostInfoRefused ? 0u : 1u);
    EXPECT_EQ(CountCalls(*host_, {HostCallKind::StringTableGetString, "1"}), 0u);
    iterator->Release();
    Unload();
    std::string why;
    EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
  }
}

TEST_F(CodecIteratorTest, StopsBeforeTheStringSuiteWhenTheFolderIsEmpty) {
  host_->settings().folder.clear();
  EXPECT_EQ(CountAfterLoading(), 0u);
  EXPECT_EQ(CountCalls(*host_, kAcquireStrings), 0u);
  EXPECT_EQ(CountCalls(*host_, {HostCallKind::HostInfoGetLanguage}), 0u);
}

TEST_F(CodecIteratorTest, DestructionGivesBackInOrder) {
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  host_->ClearCalls();
  iterator->Release();
  std::vector<HostCall> releases;
  for (const HostCall& call : host_->calls()) {
    if (call.kind != HostCallKind::MemoryFree) releases.push_back(call);
  }
  EXPECT_EQ(releases, (std::vector<HostCall>{{HostCallKind::HostContextRelease},
                                             {HostCallKind::StringTableReleaseTable},
                                             {HostCallKind::ProviderReleaseService, kStringResourceServiceName},
                                             {HostCallKind::ProviderRelease}}));
  const auto calls = host_->calls();
  const HostCall freeNames{HostCallKind::MemoryFree, std::to_string(FlavorCount * sizeof(void*))};
  EXPECT_EQ(calls.end()[-2], freeNames);  // the names
  EXPECT_EQ(calls.back().kind, HostCallKind::MemoryFree);  // then the iterator
}

TEST_F(CodecIteratorTest, NoProviderButBoundLeavesAnEmptyIterator) {
  MakeIterator()->Release();  // binds
  ICodecIterator* iterator = nullptr;
  ASSERT_EQ(entry_(&iterator, nullptr, host_->hostContext()), ResultOk);
  std::uint32_t count = 0xFFFFFFFF;
  iterator->GetCodecCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(host_->hostContextReferences(), 1u);
  iterator->Release();
  EXPECT_EQ(host_->hostContextReferences(), 0u);
}

// Each host call the loading makes raises in turn. Outside the guarded steps
// the exception ends the making of the iterator: the entry point answers
// ResultFailure and nothing taken stays behind, except what the raising call
// itself should have taken back.
TEST_F(CodecIteratorTest, HostRaisingWhileLoadingLeavesNothingBehind) {
  auto bindAndCountLoadingCalls = [&] {
    MakeIterator()->Release();  // binds: the binding step is not guarded
    host_->ClearCalls();
  };
  bindAndCountLoadingCalls();
  ICodecIterator* loaded = MakeIterator();
  const std::size_t loadingCalls = host_->calls().size();
  loaded->Release();
  ASSERT_GT(loadingCalls, 50u);

  for (std::size_t k = 1; k <= loadingCalls; ++k) {
    Restart();
    bindAndCountLoadingCalls();

    std::size_t seen = 0;
    HostCall raised{};
    host_->raiseWhen = [&](const HostCall& call) {
      if (++seen != k) return false;
      raised = call;
      return true;
    };
    ICodecIterator* iterator = nullptr;
    Result result = ResultOk;
    EXPECT_FALSE(devhost::HostExceptionLeft([&] { result = MakeIterator(&iterator); }));
    host_->raiseWhen = nullptr;
    SCOPED_TRACE(Text(raised));
    if (result == ResultOk) {
      // Raised in a guarded step: the folder or path buffer, or filling the folder.
      ASSERT_NE(iterator, nullptr);
      EXPECT_TRUE(raised == (HostCall{HostCallKind::HostInfoGetFolderPath, "buffer"}) ||
                  raised.kind == HostCallKind::MemoryAllocate);
      iterator->Release();
    } else {
      EXPECT_EQ(result, ResultFailure);
    }
    Unload();
    const bool givingBack = GivesBack(raised);
    std::string why;
    if (!givingBack) {
      EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
    }
  }
}

}  // namespace
