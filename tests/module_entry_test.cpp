// Binding the module to the host, and unloading it, through the loaded module.
#include "tests/support/module_session.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using testing_support::CountCalls;
using testing_support::ModuleTest;

ICodecIterator* const kUntouched = testing_support::SentinelPointer<ICodecIterator>();

const HostCall kAcquireMemory{HostCallKind::ProviderAcquireService, kMemoryServiceName};
const HostCall kReleaseMemory{HostCallKind::ProviderReleaseService, kMemoryServiceName};
const HostCall kReleaseProvider{HostCallKind::ProviderRelease};

class EntryTest : public ModuleTest {
 protected:
  EntryTest() { strictWindows_ = true; }
};

TEST_F(EntryTest, NullOutIsRefusedBeforeAnyHostCall) {
  EXPECT_EQ(entry_(nullptr, host_->provider(), host_->hostContext()), ResultInvalidPointer);
  EXPECT_TRUE(host_->calls().empty());
  EXPECT_EQ(host_->providerReferences(), 0u);
}

TEST_F(EntryTest, NoProviderWhileUnboundMakesNothingAndCallsNothing) {
  ICodecIterator* out = kUntouched;
  EXPECT_EQ(entry_(&out, nullptr, host_->hostContext()), ResultFailure);
  EXPECT_EQ(out, kUntouched);
  EXPECT_TRUE(host_->calls().empty());
}

TEST_F(EntryTest, FirstCallBindsOnceAndEachCallMakesAnIndependentIterator) {
  ICodecIterator* first = MakeIterator();
  ICodecIterator* second = MakeIterator();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(CountCalls(*host_, kAcquireMemory), 1u);
  EXPECT_EQ(host_->acquisitions(kMemoryServiceName), 1u);

  // Each iterator starts with one reference of its own.
  EXPECT_EQ(first->AddRef(), 2u);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(second->AddRef(), 2u);
  EXPECT_EQ(second->Release(), 1u);

  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(second->Release(), 0u);
  // The binding keeps one provider reference; the iterators gave theirs back.
  EXPECT_EQ(host_->providerReferences(), 1u);
  EXPECT_EQ(host_->hostContextReferences(), 0u);
  EXPECT_EQ(host_->memory().stats().liveBlocks, 0u);
}

TEST_F(EntryTest, RefusedMemorySuiteMakesNothingAndIsAskedForAgain) {
  host_->settings().refusedServices[kMemoryServiceName] = devhost::kHostFailure;
  ICodecIterator* out = kUntouched;
  EXPECT_EQ(MakeIterator(&out), ResultFailure);
  EXPECT_EQ(MakeIterator(&out), ResultFailure);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(CountCalls(*host_, kAcquireMemory), 2u);
  // A repeated binding replaces the provider it kept instead of adding to it.
  EXPECT_EQ(host_->providerReferences(), 1u);

  host_->settings().refusedServices.clear();
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  EXPECT_EQ(CountCalls(*host_, kAcquireMemory), 3u);
  EXPECT_EQ(host_->providerReferences(), 2u);  // the binding's and the iterator's
  iterator->Release();
  Unload();
  std::string why;
  EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
}

TEST_F(EntryTest, NoBlockForTheIteratorMakesNothing) {
  host_->memory().FailNth(1);
  ICodecIterator* out = kUntouched;
  EXPECT_EQ(MakeIterator(&out), ResultFailure);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(host_->memory().stats().failedAllocations, 1u);
  EXPECT_EQ(host_->memory().stats().liveBlocks, 0u);
}

TEST_F(EntryTest, ExceptionWhileMakingTheIteratorGivesItsBlockBack) {
  ICodecIterator* bound = MakeIterator();  // binds first: the binding step is not guarded
  bound->Release();
  host_->raiseWhen = [](const HostCall& call) { return call.kind == HostCallKind::ProviderAddRef; };
  ICodecIterator* out = kUntouched;
  Result result = ResultOk;
  EXPECT_FALSE(devhost::HostExceptionLeft([&] { result = MakeIterator(&out); }));
  EXPECT_EQ(result, ResultFailure);
  EXPECT_EQ(out, kUntouched);
  host_->raiseWhen = nullptr;
  EXPECT_EQ(host_->memory().stats().liveBlocks, 0u);
  EXPECT_EQ(host_->providerReferences(), 1u);
}

// The binding is not guarded: the exception reaches the host, but the module
// is left unbound, with the suite given back, and binds afresh next time.
TEST_F(EntryTest, ProviderRaisingWhileBindingLeavesTheModuleUnbound) {
  host_->raiseWhen = [](const HostCall& call) { return call.kind == HostCallKind::ProviderAddRef; };
  ICodecIterator* out = kUntouched;
  EXPECT_TRUE(devhost::HostExceptionLeft([&] { MakeIterator(&out); }));
  host_->raiseWhen = nullptr;
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(host_->acquisitions(kMemoryServiceName), 1u);
  EXPECT_EQ(host_->releases(kMemoryServiceName), 1u);
  EXPECT_EQ(host_->providerReferences(), 0u);

  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  EXPECT_EQ(host_->acquisitions(kMemoryServiceName), 2u);
  iterator->Release();
  Unload();
  std::string why;
  EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
}

TEST_F(EntryTest, UnloadAfterARefusedSuiteStillDropsTheProvider) {
  host_->settings().refusedServices[kMemoryServiceName] = devhost::kHostFailure;
  ICodecIterator* out = kUntouched;
  EXPECT_EQ(MakeIterator(&out), ResultFailure);
  host_->ClearCalls();
  Unload();
  EXPECT_EQ(host_->calls(), std::vector<HostCall>{kReleaseProvider});
  EXPECT_EQ(host_->providerReferences(), 0u);
}

TEST_F(EntryTest, UnloadWithoutBindingCallsNothing) {
  Unload();
  EXPECT_TRUE(host_->calls().empty());
}

TEST_F(EntryTest, UnloadGivesTheSuiteBackThenDropsTheProvider) {
  MakeIterator()->Release();
  host_->ClearCalls();
  Unload();
  EXPECT_EQ(host_->calls(), (std::vector<HostCall>{kReleaseMemory, kReleaseProvider}));
  std::string why;
  EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
}

// No exception leaves the unload: a raising ReleaseService or Release ends
// quietly there, and what went back stays back: the provider's reference also
// when ReleaseService raised.
class UnloadRaisingTest : public ModuleTest {
 protected:
  // On Windows the DLL's entry function called itself, as the loader calls
  // it: Wine's loader would swallow an exception leaving it.
  void UnloadAsTheLoaderDoes() {
#if defined(_WIN32)
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(L"BrisACodec.qca"));
    ASSERT_NE(base, nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    auto* entryFunction =
        reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(base + nt->OptionalHeader.AddressOfEntryPoint);
    EXPECT_EQ(entryFunction(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_DETACH, nullptr), TRUE);
#else
    Unload();
#endif
  }
};

TEST_F(UnloadRaisingTest, AHostExceptionEndsInTheUnload) {
  struct Case {
    HostCall call;
    bool after;  // raised after the call's work
    std::uint32_t suiteReleases;
    std::uint32_t providerReferences;
  };
  const Case cases[] = {
      {kReleaseMemory, false, 0, 0},
      {kReleaseMemory, true, 1, 0},
      {kReleaseProvider, false, 1, 1},
      {kReleaseProvider, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.call) + (c.after ? " after its work" : " before its work"));
    Restart();
    MakeIterator()->Release();
    auto raising = [&](const HostCall& call) { return call == c.call; };
    (c.after ? host_->raiseAfterWhen : host_->raiseWhen) = raising;
    EXPECT_FALSE(devhost::HostExceptionLeft([&] { UnloadAsTheLoaderDoes(); }));
    host_->raiseWhen = nullptr;
    host_->raiseAfterWhen = nullptr;
    EXPECT_EQ(host_->releases(kMemoryServiceName), c.suiteReleases);
    EXPECT_EQ(host_->providerReferences(), c.providerReferences);
    EXPECT_TRUE(host_->contractViolations().empty());
    // Nothing is given back a second time when the loader unloads it.
    host_->ClearCalls();
    Unload();
    EXPECT_TRUE(host_->calls().empty());
  }
}

}  // namespace
