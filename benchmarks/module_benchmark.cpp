// What the module costs its host, through the binary boundary, against a
// lean host (benchmarks/lean_host.h) that does no more than a real host
// must. BM_LeanFloor replays the host calls and allocations of one recorded
// session without the module, so that BM_Session / BM_LeanFloor is the
// module's own overhead. On the Windows leg BM_ContractFloor replays with
// them the module's critical-section calls, which the contract prescribes:
// BM_Session / BM_ContractFloor is what is left beyond that. Counters that
// need no clock (allocations, host calls, peak bytes, sections) come from the
// recorded session.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "benchmarks/lean_host.h"
#include "catalogue/flavor_catalogue.h"
#include "devhost/import_patch.h"
#include "devhost/loaded_module.h"
#include "devhost/raw_calls.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using namespace brisa;

constexpr std::uint32_t kEnglish = 0;

std::filesystem::path ModulePath() { return devhost::ProgramFolder() / "BrisACodec.qca"; }

std::unique_ptr<devhost::LoadedModule> LoadModule() {
  std::string error;
  auto module = devhost::LoadedModule::Load(ModulePath(), &error);
  if (!module) throw std::runtime_error(error);
  return module;
}

// A host session: an iterator, every codec info asked for its name and its
// record once, everything released.
template <class Host>
void OneSession(devhost::QGetCodecIteratorFunction entry, Host& host) {
  ICodecIterator* iterator = nullptr;
  entry(&iterator, host.provider(), host.hostContext());
  std::uint32_t count = 0;
  iterator->GetCodecCount(&count);
  char16_t name[256];
  std::uint8_t record[32];
  for (std::uint32_t i = 0; i < count; ++i) {
    ICodecInfo* info = nullptr;
    iterator->GetCodecInfo(i, &info);
    std::uint32_t length = 0, size = 0;
    info->GetName(name, &length);
    info->GetFormatRecord(record, &size);
    benchmark::DoNotOptimize(record);
    info->Release();
  }
  iterator->Release();
}

#if defined(_WIN32)
// While it lives, the loaded module's four critical-section imports reach
// wrappers that note each call with the recording host and then make it.
class SectionRecording {
 public:
  SectionRecording(const std::filesystem::path& path, lean::RecordingHost& host) {
    module_ = GetModuleHandleW(path.wstring().c_str());
    host_ = &host;
    for (std::size_t i = 0; i < kImports.size(); ++i) {
      previous_[i] = reinterpret_cast<SectionFunction>(
          devhost::PatchImport(module_, "KERNEL32.dll", kImports[i].name, reinterpret_cast<void*>(kWrappers[i])));
      if (!previous_[i]) {
        Restore();
        throw std::runtime_error(std::string("the module imports no ") + kImports[i].name + " from KERNEL32.dll");
      }
    }
  }
  ~SectionRecording() { Restore(); }
  SectionRecording(const SectionRecording&) = delete;
  SectionRecording& operator=(const SectionRecording&) = delete;

 private:
  using SectionFunction = void(WINAPI*)(LPCRITICAL_SECTION);
  using Kind = lean::HostCall::Kind;
  struct Import {
    const char* name;
    Kind kind;
  };
  static constexpr std::array<Import, 4> kImports{{{"InitializeCriticalSection", Kind::InitializeSection},
                                                   {"EnterCriticalSection", Kind::EnterSection},
                                                   {"LeaveCriticalSection", Kind::LeaveSection},
                                                   {"DeleteCriticalSection", Kind::DeleteSection}}};

  template <std::size_t kIndex>
  static void WINAPI Wrapper(LPCRITICAL_SECTION section) {
    host_->NoteSection(kImports[kIndex].kind, section);
    previous_[kIndex](section);
  }
  static constexpr SectionFunction kWrappers[] = {&Wrapper<0>, &Wrapper<1>, &Wrapper<2>, &Wrapper<3>};

  void Restore() {
    for (std::size_t i = 0; i < kImports.size(); ++i) {
      if (previous_[i]) devhost::PatchImport(module_, "KERNEL32.dll", kImports[i].name, reinterpret_cast<void*>(previous_[i]));
      previous_[i] = nullptr;
    }
  }

  // The wrappers have no object: one recording at a time.
  static inline lean::RecordingHost* host_ = nullptr;
  static inline SectionFunction previous_[4] = {};
  HMODULE module_ = nullptr;
};
#else
// Natively the contract prescribes no lock: nothing to record.
struct SectionRecording {
  SectionRecording(const std::filesystem::path&, lean::RecordingHost&) {}
};
#endif

// The session as a host makes it, recorded once against a module loaded for
// that alone: its first session binds it, the second is the record (with,
// on the Windows leg, the module's critical-section calls). Then one lean
// host and one loaded module for the whole run.
struct Environment {
  Environment() {
    const std::u16string folder = devhost::HostFolderText(devhost::ProgramFolder());
    {
      lean::RecordingHost recorder(folder, kEnglish);
      auto recorded = LoadModule();
      OneSession(recorded->entry(), recorder);
      recorder.TakeRecording();
      {
        SectionRecording sections(ModulePath(), recorder);
        OneSession(recorded->entry(), recorder);
      }
      recording = recorder.TakeRecording();
      recorded->Unload();
    }
    for (const lean::HostCall& call : recording.calls) {
      if (call.kind == lean::HostCall::Kind::Free && call.value == lean::HostCall::kNoBlock) {
        throw std::runtime_error("the recorded session frees a block it did not allocate");
      }
    }
    if (recording.blocksLeft != 0) throw std::runtime_error("the recorded session keeps blocks");
    if (recording.unknownSection) throw std::runtime_error("the recorded session uses a section it did not make");
    if (recording.sectionsLeft != 0) throw std::runtime_error("the recorded session keeps critical sections");
    host = std::make_unique<lean::LeanHost>(folder, kEnglish);
    module = LoadModule();
    entry = module->entry();
    host->PrepareReplay(recording);
  }
  ICodecIterator* Iterator() {
    ICodecIterator* iterator = nullptr;
    entry(&iterator, host->provider(), host->hostContext());
    return iterator;
  }
  lean::Recording recording;
  std::unique_ptr<lean::LeanHost> host;
  std::unique_ptr<devhost::LoadedModule> module;
  devhost::QGetCodecIteratorFunction entry = nullptr;
};

Environment& Env() {
  static Environment environment;
  return environment;
}

void CountRecordedSession(benchmark::State& state, const lean::Recording& recording) {
  std::size_t hostCalls = 0;
  for (const lean::HostCall& call : recording.calls) hostCalls += !lean::HostCall::IsSectionCall(call.kind);
  state.counters["allocations"] = recording.allocations;
  state.counters["host_calls"] = static_cast<double>(hostCalls);
  state.counters["peak_bytes"] = static_cast<double>(recording.peakBytes);
#if defined(_WIN32)
  // Natively none: the counters would be zero, and their aggregates not
  // numbers.
  state.counters["sections"] = recording.sections;
  state.counters["section_entries"] = recording.sectionEntries;
#endif
}

using devhost::CallSlot;

#if defined(_WIN32)
bool AlreadyLoaded(const std::filesystem::path& path) { return GetModuleHandleW(path.wstring().c_str()) != nullptr; }
#else
bool AlreadyLoaded(const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}
#endif

// What a host pays each time it loads a module to see what it is: load it,
// find the entry point, unload it. For BrisACodec.qca and, beside it, a
// module with nothing in it but the entry point and the compiler's default
// start-up. Registered first: the other benchmarks keep the module loaded.
void BM_LoadRound(benchmark::State& state, const char* file) {
  const auto path = devhost::ProgramFolder() / file;
  if (AlreadyLoaded(path)) {
    state.SkipWithError("the module is loaded already: a load would only count a reference");
    return;
  }
  for (auto _ : state) {
    std::string error;
    auto module = devhost::LoadedModule::Load(path, &error);
    if (!module) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
}
BENCHMARK_CAPTURE(BM_LoadRound, module, "BrisACodec.qca");
BENCHMARK_CAPTURE(BM_LoadRound, minimal_module, "minimal_module.qca");

void BM_Session(benchmark::State& state) {
  Environment& env = Env();
  OneSession(env.entry, *env.host);  // binds the module
  for (auto _ : state) OneSession(env.entry, *env.host);
  CountRecordedSession(state, env.recording);
}
BENCHMARK(BM_Session);

// The lean floor: the recorded session's host calls and allocations, made
// directly.
void BM_LeanFloor(benchmark::State& state) {
  Environment& env = Env();
  for (auto _ : state) env.host->Replay();
  CountRecordedSession(state, env.recording);
}
BENCHMARK(BM_LeanFloor);

#if defined(_WIN32)
// The contract floor: the lean floor with the module's critical-section calls
// among its host calls.
void BM_ContractFloor(benchmark::State& state) {
  Environment& env = Env();
  for (auto _ : state) env.host->ReplayContract();
  CountRecordedSession(state, env.recording);
}
BENCHMARK(BM_ContractFloor);
#endif

// Side by side: a session and its floors in turn, each timed, so that all
// meet the same state of the machine. Each round starts with the next of
// them, so that none always follows the same one (under Wine what one leaves
// on the heap, the next pays for). The ratios are this benchmark's result;
// its time is the round's.
void BM_SessionAgainstFloors(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  using Microseconds = std::chrono::duration<double, std::micro>;
  Environment& env = Env();
  OneSession(env.entry, *env.host);
  enum Part { Session, Lean, Contract };
#if defined(_WIN32)
  constexpr unsigned kParts = 3;
#else
  constexpr unsigned kParts = 2;  // natively the contract floor is the lean floor
#endif
  Clock::duration spent[3]{};
  unsigned first = 0;
  for (auto _ : state) {
    for (unsigned k = 0; k < kParts; ++k) {
      const unsigned part = (first + k) % kParts;
      const auto start = Clock::now();
      switch (part) {
        case Session: OneSession(env.entry, *env.host); break;
        case Lean: env.host->Replay(); break;
        case Contract: env.host->ReplayContract(); break;
      }
      spent[part] += Clock::now() - start;
    }
    first = (first + 1) % kParts;
  }
  const double sessions = static_cast<double>(state.iterations());
  state.counters["session_us"] = Microseconds(spent[Session]).count() / sessions;
  state.counters["lean_us"] = Microseconds(spent[Lean]).count() / sessions;
  state.counters["lean_ratio"] = Microseconds(spent[Session]) / Microseconds(spent[Lean]);
#if defined(_WIN32)
  state.counters["contract_us"] = Microseconds(spent[Contract]).count() / sessions;
  state.counters["contract_ratio"] = Microseconds(spent[Session]) / Microseconds(spent[Contract]);
#endif
  CountRecordedSession(state, env.recording);
}
BENCHMARK(BM_SessionAgainstFloors);

void BM_GetCodecInfo(benchmark::State& state) {
  Environment& env = Env();
  ICodecIterator* iterator = env.Iterator();
  for (auto _ : state) {
    ICodecInfo* info = nullptr;
    iterator->GetCodecInfo(7, &info);
    info->Release();
  }
  iterator->Release();
}
BENCHMARK(BM_GetCodecInfo);

void BM_GetFormatRecord(benchmark::State& state) {
  Environment& env = Env();
  ICodecIterator* iterator = env.Iterator();
  ICodecInfo* info = nullptr;
  iterator->GetCodecInfo(7, &info);
  std::uint8_t record[32];
  for (auto _ : state) {
    std::uint32_t size = 0;
    info->GetFormatRecord(record, &size);
    benchmark::DoNotOptimize(record);
  }
  info->Release();
  iterator->Release();
}
BENCHMARK(BM_GetFormatRecord);

// One codec info shared by all threads of a run.
ICodecInfo* g_shared = nullptr;
ICodecIterator* g_sharedIterator = nullptr;

void BM_AddRefRelease(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_sharedIterator = Env().Iterator();
    g_sharedIterator->GetCodecInfo(0, &g_shared);
  }
  // Google Benchmark starts the threads' loops together, after thread 0's set-up.
  for (auto _ : state) {
    g_shared->AddRef();
    g_shared->Release();
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_shared->Release();
    g_sharedIterator->Release();
  }
}
BENCHMARK(BM_AddRefRelease)->UseRealTime();
BENCHMARK(BM_AddRefRelease)->Threads(8)->UseRealTime();

// A collection of n host items, each with its own id and name.
struct FilledCollection {
  explicit FilledCollection(std::uint32_t n) {
    iterator = Env().Iterator();
    iterator->GetCodecInfo(0, &info);
    info->GetItemCollection(&collection);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::string digits = std::to_string(i);
      items.emplace_back(i, u"item " + std::u16string(digits.begin(), digits.end()));
      CallSlot<Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&items.back()));
    }
  }
  ~FilledCollection() {
    collection->Release();
    info->Release();
    iterator->Release();
  }
  ICodecIterator* iterator = nullptr;
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  std::deque<devhost::TestItem> items;
};

// Appending keeps the size when the first item goes: both are constant time.
void BM_CollectionAdd(benchmark::State& state) {
  FilledCollection c(static_cast<std::uint32_t>(state.range(0)));
  std::size_t next = 0;
  for (auto _ : state) {
    CallSlot<Result>(c.collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&c.items[next]));
    CallSlot<Result>(c.collection, IItemCollection::Slot::RemoveAt, 0u);
    next = (next + 1) % c.items.size();
  }
}
BENCHMARK(BM_CollectionAdd)->Arg(16)->Arg(256)->Arg(4096);

// The last item: the walk passes every one.
void BM_CollectionFindById(benchmark::State& state) {
  FilledCollection c(static_cast<std::uint32_t>(state.range(0)));
  const std::uint32_t last = static_cast<std::uint32_t>(state.range(0) - 1);
  for (auto _ : state) {
    ICollectionItem* found = nullptr;
    c.collection->FindById(last, &found);
    found->Release();
  }
}
BENCHMARK(BM_CollectionFindById)->Arg(16)->Arg(256)->Arg(4096);

void BM_CollectionFindByName(benchmark::State& state) {
  FilledCollection c(static_cast<std::uint32_t>(state.range(0)));
  const std::u16string last = c.items.back().name;
  for (auto _ : state) {
    ICollectionItem* found = nullptr;
    c.collection->FindByName(last.c_str(), &found);
    found->Release();
  }
}
BENCHMARK(BM_CollectionFindByName)->Arg(16)->Arg(256)->Arg(4096);

// Taking out the last position walks to it; appending puts it back.
void BM_CollectionRemoveAt(benchmark::State& state) {
  FilledCollection c(static_cast<std::uint32_t>(state.range(0)));
  const std::uint32_t last = static_cast<std::uint32_t>(state.range(0) - 1);
  for (auto _ : state) {
    CallSlot<Result>(c.collection, IItemCollection::Slot::RemoveAt, last);
    CallSlot<Result>(c.collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&c.items.back()));
  }
}
BENCHMARK(BM_CollectionRemoveAt)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
