// What the module costs its host, through the binary boundary and the
// development host (with its call record off). BM_SessionLimit performs only
// the host calls and allocations that a session needs by contract, without
// the module, so that BM_Session / BM_SessionLimit is the module's own
// overhead. Counters that need no clock (allocations, host calls, peak bytes)
// come with the session.
#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "codec/flavor_catalogue.h"
#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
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

// One host and one loaded module for the whole run.
struct Environment {
  Environment() {
    host.RecordCalls(false);
    host.settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
    std::string error;
    module = devhost::LoadedModule::Load(devhost::ProgramFolder() / "BrisACodec.qca", &error);
    if (!module) throw std::runtime_error(error);
    entry = module->entry();
  }
  ICodecIterator* Iterator() {
    ICodecIterator* iterator = nullptr;
    entry(&iterator, host.provider(), host.hostContext());
    return iterator;
  }
  devhost::DevHost host;
  std::unique_ptr<devhost::LoadedModule> module;
  devhost::QGetCodecIteratorFunction entry = nullptr;
};

Environment& Env() {
  static Environment environment;
  return environment;
}

template <class R, class... Args>
R CallSlot(void* object, std::size_t slot, Args... args) {
#if defined(_WIN32) && defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
  using Function = R(__thiscall*)(void*, Args...);
#pragma GCC diagnostic pop
#else
  using Function = R (*)(void*, Args...);
#endif
  return reinterpret_cast<Function>((*static_cast<void***>(object))[slot])(object, args...);
}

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

// A host session: an iterator, every codec info asked for its name and its
// record once, everything released.
void OneSession(Environment& env) {
  ICodecIterator* iterator = env.Iterator();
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

void BM_Session(benchmark::State& state) {
  Environment& env = Env();
  OneSession(env);  // binds the module
  env.host.memory().ResetPeak();
  const auto before = env.host.memory().stats();
  const auto callsBefore = env.host.callCount();
  for (auto _ : state) OneSession(env);
  const auto after = env.host.memory().stats();
  const double sessions = static_cast<double>(state.iterations());
  state.counters["allocations"] = static_cast<double>(after.allocations - before.allocations) / sessions;
  state.counters["host_calls"] = static_cast<double>(env.host.callCount() - callsBefore) / sessions;
  state.counters["peak_bytes"] = static_cast<double>(after.peakBytes - before.liveBytes);
}
BENCHMARK(BM_Session);

// The limit: the same host calls and allocations, made directly.
void BM_SessionLimit(benchmark::State& state) {
  Environment& env = Env();
  HostServiceProvider* provider = env.host.provider();
  HostContext* context = env.host.hostContext();
  MemorySuite* memory = nullptr;
  provider->AcquireService(kMemoryServiceName, 0, reinterpret_cast<void**>(&memory));
  // The path the module builds for English: its own file.
  const std::string stringFile = (devhost::ProgramFolder() / "BrisACodec.qca").string();
  env.host.memory().ResetPeak();
  const auto before = env.host.memory().stats();
  const auto callsBefore = env.host.callCount();
  for (auto _ : state) {
    // The iterator.
    void* iterator = memory->Allocate(64, 0);
    provider->AddRef();
    context->AddRef();
    HostInfoSuite* hostInfo = nullptr;
    provider->AcquireService(kHostServiceName, 0, reinterpret_cast<void**>(&hostInfo));
    std::uint32_t length = 0, language = 0, other = 0;
    hostInfo->GetFolderPath(nullptr, &length);
    auto* folder = static_cast<char16_t*>(memory->Allocate(length * 2 + 2, 0));
    hostInfo->GetFolderPath(folder, &length);
    hostInfo->GetLanguage(&language, &other);
    provider->ReleaseService(kHostServiceName, 0, reinterpret_cast<void**>(&hostInfo));
    void* path = memory->Allocate(length + 110, 0);
    memory->Free(folder);
    StringResourceSuite* strings = nullptr;
    provider->AcquireService(kStringResourceServiceName, 0, reinterpret_cast<void**>(&strings));
    StringTable* table = strings->OpenStringTable("RealMedia Audio Codec", 16010, DefaultStringList, stringFile.c_str());
    memory->Free(path);
    auto** names = static_cast<const char**>(memory->Allocate(FlavorCount * sizeof(char*), 0));
    for (std::uint32_t id = 1; id <= FlavorCount; ++id) names[id - 1] = table->GetString(id);
    // Each codec info: made, asked for its record, released.
    for (std::uint32_t i = 0; i < FlavorCount; ++i) {
      void* info = memory->Allocate(64, 0);
      table->RetainTable();
      void* name = memory->Allocate(64, 0);
      provider->AddRef();
      context->AddRef();
      ErrorManager* errors = nullptr;
      provider->AcquireService(kErrorManagerServiceName, 0, reinterpret_cast<void**>(&errors));
      void* collection = memory->Allocate(48, 0);
      void* sentinel = memory->Allocate(24, 0);
      provider->AddRef();
      void* narrow = memory->Allocate(32, 0);
      std::uint32_t id = 0;
      table->FindStringId(names[i], &id);
      benchmark::DoNotOptimize(id);
      memory->Free(narrow);
      memory->Free(name);
      provider->Release();
      memory->Free(sentinel);
      memory->Free(collection);
      context->Release();
      table->ReleaseTable();
      errors->Release();
      provider->Release();
      memory->Free(info);
    }
    context->Release();
    table->ReleaseTable();
    provider->ReleaseService(kStringResourceServiceName, 0, reinterpret_cast<void**>(&strings));
    provider->Release();
    memory->Free(names);
    memory->Free(iterator);
  }
  const auto after = env.host.memory().stats();
  const double sessions = static_cast<double>(state.iterations());
  state.counters["allocations"] = static_cast<double>(after.allocations - before.allocations) / sessions;
  state.counters["host_calls"] = static_cast<double>(env.host.callCount() - callsBefore) / sessions;
  state.counters["peak_bytes"] = static_cast<double>(after.peakBytes - before.liveBytes);
  provider->ReleaseService(kMemoryServiceName, 0, reinterpret_cast<void**>(&memory));
}
BENCHMARK(BM_SessionLimit);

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
