// What the module costs its host, through the binary boundary, against a
// lean host (benchmarks/lean_host.h) that does no more than a real host
// must. BM_SessionLimit replays the host calls and allocations of one
// recorded session without the module, so that BM_Session / BM_SessionLimit
// is the module's own overhead. Counters that need no clock (allocations,
// host calls, peak bytes) come from the recorded session.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "benchmarks/lean_host.h"
#include "codec/flavor_catalogue.h"
#include "devhost/loaded_module.h"
#include "devhost/raw_calls.h"
#include "devhost/test_item.h"
#include "interfaces/codec_info.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using namespace brisa;

constexpr std::uint32_t kEnglish = 0;

std::unique_ptr<devhost::LoadedModule> LoadModule() {
  std::string error;
  auto module = devhost::LoadedModule::Load(devhost::ProgramFolder() / "BrisACodec.qca", &error);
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

// The session as a host makes it, recorded once against a module loaded for
// that alone: its first session binds it, the second is the record. Then
// one lean host and one loaded module for the whole run.
struct Environment {
  Environment() {
    const std::u16string folder = devhost::HostFolderText(devhost::ProgramFolder());
    {
      lean::RecordingHost recorder(folder, kEnglish);
      auto recorded = LoadModule();
      OneSession(recorded->entry(), recorder);
      recorder.TakeRecording();
      OneSession(recorded->entry(), recorder);
      recording = recorder.TakeRecording();
      recorded->Unload();
    }
    for (const lean::HostCall& call : recording.calls) {
      if (call.kind == lean::HostCall::Kind::Free && call.value == lean::HostCall::kNoBlock) {
        throw std::runtime_error("the recorded session frees a block it did not allocate");
      }
    }
    if (recording.blocksLeft != 0) throw std::runtime_error("the recorded session keeps blocks");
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
  state.counters["allocations"] = recording.allocations;
  state.counters["host_calls"] = static_cast<double>(recording.calls.size());
  state.counters["peak_bytes"] = static_cast<double>(recording.peakBytes);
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

// The limit: the recorded session's host calls and allocations, made directly.
void BM_SessionLimit(benchmark::State& state) {
  Environment& env = Env();
  for (auto _ : state) env.host->Replay();
  CountRecordedSession(state, env.recording);
}
BENCHMARK(BM_SessionLimit);

// The two side by side: a session and its limit in turn, each timed, so that
// both meet the same state of the machine. The ratio is this benchmark's
// result; its time is the pair's.
void BM_SessionAgainstLimit(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Environment& env = Env();
  OneSession(env.entry, *env.host);
  Clock::duration session{}, limit{};
  for (auto _ : state) {
    const auto start = Clock::now();
    OneSession(env.entry, *env.host);
    const auto between = Clock::now();
    env.host->Replay();
    limit += Clock::now() - between;
    session += between - start;
  }
  const double sessions = static_cast<double>(state.iterations());
  state.counters["session_us"] = std::chrono::duration<double, std::micro>(session).count() / sessions;
  state.counters["limit_us"] = std::chrono::duration<double, std::micro>(limit).count() / sessions;
  state.counters["ratio"] = std::chrono::duration<double>(session) / std::chrono::duration<double>(limit);
}
BENCHMARK(BM_SessionAgainstLimit);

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
