// The module as a host process lives with it: loaded, bound, used for a full
// session and unloaded 10,000 times in one process. The process keeps
// running, no TLS index is lost, and the heap grows per round by no more than
// it does for a module with nothing in it (the loader's own bookkeeping).
#include <cstdint>
#include <string>

#include "catalogue/flavor_catalogue.h"
#include "interfaces/icodec_info.h"
#include "tests/support/module_session.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <malloc.h>
#endif

namespace {

using namespace brisa;

// A sanitizer makes every load a hundred times dearer and keeps its own
// heap; a thousand rounds there still show a kept block to LeakSanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRounds = 1000;
#else
constexpr int kRounds = 10000;
#endif

// Bytes in use on every heap of the process: natively the C library's,
// on Windows every heap a HeapWalk sees, the C runtime's among them.
std::uint64_t HeapBytesInUse() {
#if defined(_WIN32)
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  std::uint64_t total = 0;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
#else
  return mallinfo2().uordblks;
#endif
}

#if defined(_WIN32)
// The lowest free TLS index; it rises when a load takes one for good.
DWORD FirstFreeTlsIndex() {
  const DWORD index = TlsAlloc();
  TlsFree(index);
  return index;
}
#endif

// Load, one full session through a fresh development host (English and
// German names, every codec info asked for its name and record), unload.
// "" when everything answered and everything was given back.
std::string BoundRound(bool german) {
  devhost::DevHost host;
  host.RecordCalls(false);
  host.settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
  host.settings().language = german ? 1 : 0;
  std::string error;
  auto module = devhost::LoadedModule::Load(testing_support::ModulePath(), &error);
  if (!module) return error;
  ICodecIterator* iterator = nullptr;
  if (module->entry()(&iterator, host.provider(), host.hostContext()) != ResultOk) return "no iterator";
  std::uint32_t count = 0;
  iterator->GetCodecCount(&count);
  std::string problem = count == FlavorCount ? "" : "count " + std::to_string(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ICodecInfo* info = nullptr;
    if (iterator->GetCodecInfo(i, &info) != ResultOk) {
      problem = "no codec info";
      continue;
    }
    char16_t name[128];
    std::uint8_t record[kFormatRecordReportedSize];
    std::uint32_t length = 0, size = 0;
    if (info->GetName(name, &length) != ResultOk || info->GetFormatRecord(record, &size) != ResultOk) {
      problem = "codec info " + std::to_string(i) + " did not answer";
    }
    info->Release();
  }
  iterator->Release();
  module->Unload();
  if (!host.AllGivenBack(&error)) return error;
  return problem;
}

// Load, look up the entry point, unload: all there is to the minimal module.
std::string EmptyRound() {
  std::string error;
  auto module = devhost::LoadedModule::Load(devhost::ProgramFolder() / "minimal_module.qca", &error);
  return module ? "" : error;
}

// Heap growth per round over kRounds rounds, after a few to warm up.
template <class Round>
double GrowthPerRound(Round round) {
  for (int i = 0; i < 10; ++i) round(i);
  const std::uint64_t before = HeapBytesInUse();
  for (int i = 0; i < kRounds; ++i) round(i);
  const std::uint64_t after = HeapBytesInUse();
  return (static_cast<double>(after) - static_cast<double>(before)) / kRounds;
}

TEST(Reload, TenThousandBoundSessionsInOneProcessKeepNothing) {
#if defined(_WIN32)
  const DWORD tlsBefore = FirstFreeTlsIndex();
#endif
  std::string problem;
  int failedRound = -1;
  const double module = GrowthPerRound([&](int i) {
    if (!problem.empty()) return;
    problem = BoundRound(i % 2 == 1);
    if (!problem.empty()) failedRound = i;
  });
  ASSERT_EQ(problem, "") << "round " << failedRound;
  const double empty = GrowthPerRound([](int) { EmptyRound(); });
  RecordProperty("module_growth_per_round", std::to_string(module));
  RecordProperty("empty_growth_per_round", std::to_string(empty));
  std::printf("heap growth per round: module %.2f bytes, empty module %.2f bytes\n", module, empty);
  // A block that something allocates once in all these rounds is no growth
  // per round; a leak of one block per round would pass 4 KiB.
  EXPECT_LE(module, empty + 4096.0 / kRounds) << "bytes the module keeps per load";
#if defined(_WIN32)
  EXPECT_EQ(FirstFreeTlsIndex(), tlsBefore) << "TLS indexes taken and never given back";
#endif
}

}  // namespace
