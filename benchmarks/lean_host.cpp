#include "benchmarks/lean_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace lean {

using namespace brisa;
using Kind = HostCall::Kind;

namespace {

constexpr Result kRefused = 0x80004005;
constexpr std::uintptr_t kListEnd = ~std::uintptr_t{0};

constexpr const char* kServiceNames[] = {kMemoryServiceName, kHostServiceName, kStringResourceServiceName,
                                         kErrorManagerServiceName};

constexpr std::size_t kServiceNameLengths[] = {
    std::char_traits<char>::length(kMemoryServiceName), std::char_traits<char>::length(kHostServiceName),
    std::char_traits<char>::length(kStringResourceServiceName),
    std::char_traits<char>::length(kErrorManagerServiceName)};

// Constant time: the four names differ in length.
int FindService(const char* name) {
  if (!name) return -1;
  const std::size_t length = std::strlen(name);
  for (int service = 0; service < 4; ++service) {
    if (length == kServiceNameLengths[service]) {
      return std::memcmp(name, kServiceNames[service], length) == 0 ? service : -1;
    }
  }
  return -1;
}

// The texts of a defaults list as OpenStringTable takes it, without its
// terminator.
std::vector<std::string> DefaultTexts(const char* const* defaults) {
  std::vector<std::string> texts;
  for (const char* const* entry = defaults; entry && reinterpret_cast<std::uintptr_t>(*entry) != kListEnd; ++entry) {
    texts.emplace_back(*entry ? *entry : "");
  }
  return texts;
}

// The pointer, with what the compiler knows of its object forgotten: the
// replay calls each host function through its table, as a module does,
// instead of a copy the compiler inlined.
template <class T>
T* ThroughTable(T* object) {
  asm volatile("" : "+r"(object));
  return object;
}

}  // namespace

template <bool kRecording>
struct BasicHost<kRecording>::State {
  // The one host of this kind: the suites' functions have no object.
  static inline State* active = nullptr;

  void Note(Kind kind, std::uint32_t value = 0, const char* text = nullptr) {
    if constexpr (kRecording) {
      recording.calls.push_back(HostCall{kind, value, text ? std::string(text) : std::string()});
    }
  }
  std::uint32_t NumberOf(const void* block) {
    const auto found = blockNumbers.find(block);
    return found == blockNumbers.end() ? HostCall::kNoBlock : found->second.number;
  }

  // The host's objects: no interface but their own, an atomic count that
  // starts with the host's reference, each call noted.
  template <class Interface, Kind kAddRef, Kind kRelease>
  struct Counted : Interface {
    Result QueryInterface(const Guid*, void** object) override {
      if (object) *object = nullptr;
      return ResultNoInterface;
    }
    std::uint32_t AddRef() override {
      active->Note(kAddRef);
      return ++references;
    }
    std::uint32_t Release() override {
      active->Note(kRelease);
      return --references;
    }
    std::atomic<std::uint32_t> references{1};
  };

  struct Provider final : Counted<HostServiceProvider, Kind::ProviderAddRef, Kind::ProviderRelease> {
    Result AcquireService(const char* name, std::uint32_t, void** slot) override {
      const int service = FindService(name);
      active->Note(Kind::AcquireService, static_cast<std::uint32_t>(service));
      if (!slot) return kRefused;
      switch (service) {
        case MemoryService: *slot = &active->memory; return ResultOk;
        case HostInfoService: *slot = &active->hostInfo; return ResultOk;
        case StringResourceService: *slot = &active->strings; return ResultOk;
        case ErrorManagerService:
          ++active->errorManager.references;
          *slot = static_cast<ErrorManager*>(&active->errorManager);
          return ResultOk;
      }
      *slot = nullptr;
      return kRefused;
    }
    Result ReleaseService(const char* name, std::uint32_t, void**) override {
      active->Note(Kind::ReleaseService, static_cast<std::uint32_t>(FindService(name)));
      return ResultOk;
    }
  };

  struct Context final : Counted<HostContext, Kind::ContextAddRef, Kind::ContextRelease> {};

  struct Errors final : Counted<ErrorManager, Kind::ErrorManagerAddRef, Kind::ErrorManagerRelease> {
    Result Operation3(Opaque) override { return ResultOk; }
    Result ReportError(Result code, std::uint32_t, const char16_t*, Opaque) override {
      active->Note(Kind::ReportError, code);
      return ResultOk;
    }
  };

  struct Table final : StringTable {
    Result FindStringId(const char* text, std::uint32_t* id) override {
      active->Note(Kind::FindStringId, 0, text);
      if (!text || !id) return kRefused;
      const auto found = ids.find(text);
      if (found == ids.end()) return kRefused;
      *id = found->second;
      return ResultOk;
    }
    const char* GetString(std::uint32_t id) override {
      active->Note(Kind::GetString, id);
      return id < texts.size() ? texts[id].c_str() : nullptr;
    }
    std::uint32_t RetainTable() override {
      active->Note(Kind::RetainTable);
      return ++references;
    }
    std::uint32_t ReleaseTable() override {
      active->Note(Kind::ReleaseTable);
      return --references;
    }
    std::vector<std::string> texts;  // by string id
    std::unordered_map<std::string_view, std::uint32_t> ids;
    std::atomic<std::uint32_t> references{1};
  };

  static void* QCA_CDECL Allocate(std::uint32_t size, std::uint32_t) {
    void* block = std::malloc(size ? size : 1);
    if constexpr (kRecording) {
      State& host = *active;
      host.Note(Kind::Allocate, size);
      host.blockNumbers[block] = {host.recording.allocations++, size};
      host.liveBytes += size;
      if (host.liveBytes > host.recording.peakBytes) host.recording.peakBytes = host.liveBytes;
    }
    return block;
  }
  static void QCA_CDECL Free(void* block) {
    if constexpr (kRecording) {
      State& host = *active;
      host.Note(Kind::Free, block ? host.NumberOf(block) : HostCall::kNoBlock);
      const auto found = host.blockNumbers.find(block);
      if (found != host.blockNumbers.end()) {
        host.liveBytes -= found->second.size;
        host.blockNumbers.erase(found);
      }
    }
    std::free(block);
  }
  static Result QCA_CDECL GetFolderPath(char16_t* buffer, std::uint32_t* length) {
    if (!length) return kRefused;
    const std::u16string& folder = active->folder;
    if (!buffer) {
      active->Note(Kind::MeasureFolder);
    } else {
      active->Note(Kind::GetFolder, active->NumberOf(buffer));
      std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
    }
    *length = static_cast<std::uint32_t>(folder.size());
    return ResultOk;
  }
  static Result QCA_CDECL GetLanguage(std::uint32_t* language, std::uint32_t* other) {
    active->Note(Kind::GetLanguage);
    if (language) *language = active->language;
    if (other) *other = 0;
    return ResultOk;
  }
  static StringTable* QCA_CDECL OpenStringTable(const char* tableName, std::uint32_t resourceId,
                                                const char* const* defaults, const char* path) {
    State& host = *active;
    host.Note(Kind::OpenStringTable, 0, path);
    if constexpr (kRecording) {
      host.recording.tableName = tableName ? tableName : "";
      host.recording.resourceId = resourceId;
      host.recording.defaults = DefaultTexts(defaults);
    }
    Table& table = host.table;
    if (table.texts.empty()) {
      table.texts = DefaultTexts(defaults);
      for (std::uint32_t id = 1; id < table.texts.size(); ++id) table.ids.emplace(table.texts[id], id);
    }
    ++table.references;
    return &table;
  }

  std::u16string folder;
  std::uint32_t language = 0;
  Provider provider;
  Context context;
  Errors errorManager;
  Table table;
  MemorySuite memory{&Allocate, &Free};
  HostInfoSuite hostInfo{{}, &GetFolderPath, {}, &GetLanguage};
  StringResourceSuite strings{&OpenStringTable};

  // Only while recording.
  Recording recording;
  struct Block {
    std::uint32_t number;
    std::uint32_t size;
  };
  std::unordered_map<const void*, Block> blockNumbers;
  std::uint64_t liveBytes = 0;
  std::unordered_map<const void*, std::uint32_t> sectionNumbers;
  // Only for replaying: the recording, compact; the host calls alone, and
  // with the module's critical-section calls among them.
  struct Step {
    Kind kind;
    std::uint32_t value;
    const char* text;
  };
  std::vector<Step> hostSteps, contractSteps;
  void Replay(const std::vector<Step>& steps);
#if defined(_WIN32)
  std::vector<CRITICAL_SECTION> replaySections;
#endif
  const char* replayTableName = nullptr;
  std::uint32_t replayResourceId = 0;
  std::vector<const char*> replayDefaults;
  std::vector<void*> replayBlocks;
};

template <bool kRecording>
BasicHost<kRecording>::BasicHost(std::u16string folder, std::uint32_t language) : state_(new State) {
  state_->folder = std::move(folder);
  state_->language = language;
  State::active = state_.get();
}

template <bool kRecording>
BasicHost<kRecording>::~BasicHost() {
  State::active = nullptr;
}

template <bool kRecording>
HostServiceProvider* BasicHost<kRecording>::provider() {
  return &state_->provider;
}

template <bool kRecording>
HostContext* BasicHost<kRecording>::hostContext() {
  return &state_->context;
}

template <bool kRecording>
std::uint32_t BasicHost<kRecording>::providerReferencesHeld() const {
  return state_->provider.references - 1;
}

template <bool kRecording>
Recording BasicHost<kRecording>::TakeRecording() {
  Recording taken = std::move(state_->recording);
  taken.blocksLeft = static_cast<std::uint32_t>(state_->blockNumbers.size());
  taken.sectionsLeft = static_cast<std::uint32_t>(state_->sectionNumbers.size());
  state_->recording = Recording{};
  state_->blockNumbers.clear();
  state_->sectionNumbers.clear();
  state_->liveBytes = 0;
  return taken;
}

template <bool kRecording>
void BasicHost<kRecording>::NoteSection(Kind kind, const void* section) {
  State& host = *state_;
  Recording& recording = host.recording;
  std::uint32_t number = 0;
  if (kind == Kind::InitializeSection) {
    number = recording.sections++;
    host.sectionNumbers[section] = number;
  } else {
    const auto found = host.sectionNumbers.find(section);
    if (found == host.sectionNumbers.end()) {
      recording.unknownSection = true;
      return;
    }
    number = found->second;
    if (kind == Kind::EnterSection) ++recording.sectionEntries;
    if (kind == Kind::DeleteSection) host.sectionNumbers.erase(found);
  }
  recording.calls.push_back(HostCall{kind, number, {}});
}

template <bool kRecording>
void BasicHost<kRecording>::PrepareReplay(const Recording& recording) {
  State& host = *state_;
  host.hostSteps.clear();
  host.contractSteps.clear();
  for (const HostCall& call : recording.calls) {
    const typename State::Step step{call.kind, call.value, call.text.c_str()};
    if (!HostCall::IsSectionCall(call.kind)) host.hostSteps.push_back(step);
    host.contractSteps.push_back(step);
  }
#if defined(_WIN32)
  host.replaySections.assign(recording.sections, CRITICAL_SECTION{});
#endif
  host.replayTableName = recording.tableName.c_str();
  host.replayResourceId = recording.resourceId;
  host.replayDefaults.clear();
  for (const std::string& text : recording.defaults) host.replayDefaults.push_back(text.c_str());
  host.replayDefaults.push_back(reinterpret_cast<const char*>(kListEnd));
  host.replayBlocks.assign(recording.allocations, nullptr);
}

template <bool kRecording>
void BasicHost<kRecording>::Replay() {
  state_->Replay(state_->hostSteps);
}

template <bool kRecording>
void BasicHost<kRecording>::ReplayContract() {
  state_->Replay(state_->contractSteps);
}

template <bool kRecording>
void BasicHost<kRecording>::State::Replay(const std::vector<Step>& steps) {
  State& host = *this;
  HostServiceProvider* provider = ThroughTable<HostServiceProvider>(&host.provider);
  HostContext* context = ThroughTable<HostContext>(&host.context);
  // Taken before the session, as a bound module holds it.
  MemorySuite* memory = ThroughTable(&host.memory);
  HostInfoSuite* hostInfo = nullptr;
  StringResourceSuite* strings = nullptr;
  ErrorManager* errors = nullptr;
  StringTable* table = nullptr;
  void* slot = nullptr;
  void** blocks = host.replayBlocks.data();
  std::uint32_t allocated = 0;
  std::uint32_t length = 0, language = 0, other = 0, id = 0;
  std::uintptr_t stringsRead = 0;
#if defined(_WIN32)
  CRITICAL_SECTION* sections = host.replaySections.data();
#endif
  for (const auto& step : steps) {
    switch (step.kind) {
      case Kind::Allocate: blocks[allocated++] = memory->Allocate(step.value, 0); break;
      case Kind::Free: memory->Free(step.value == HostCall::kNoBlock ? nullptr : blocks[step.value]); break;
      case Kind::ProviderAddRef: provider->AddRef(); break;
      case Kind::ProviderRelease: provider->Release(); break;
      case Kind::ContextAddRef: context->AddRef(); break;
      case Kind::ContextRelease: context->Release(); break;
      case Kind::AcquireService:
        provider->AcquireService(kServiceNames[step.value], 0, &slot);
        slot = ThroughTable(slot);
        switch (step.value) {
          case HostInfoService: hostInfo = static_cast<HostInfoSuite*>(slot); break;
          case StringResourceService: strings = static_cast<StringResourceSuite*>(slot); break;
          case ErrorManagerService: errors = static_cast<ErrorManager*>(slot); break;
        }
        break;
      case Kind::ReleaseService: provider->ReleaseService(kServiceNames[step.value], 0, &slot); break;
      case Kind::MeasureFolder: hostInfo->GetFolderPath(nullptr, &length); break;
      case Kind::GetFolder: hostInfo->GetFolderPath(static_cast<char16_t*>(blocks[step.value]), &length); break;
      case Kind::GetLanguage: hostInfo->GetLanguage(&language, &other); break;
      case Kind::OpenStringTable:
        table = strings->OpenStringTable(host.replayTableName, host.replayResourceId, host.replayDefaults.data(),
                                         step.text);
        table = ThroughTable(table);
        break;
      case Kind::GetString: stringsRead ^= reinterpret_cast<std::uintptr_t>(table->GetString(step.value)); break;
      case Kind::FindStringId: table->FindStringId(step.text, &id); break;
      case Kind::RetainTable: table->RetainTable(); break;
      case Kind::ReleaseTable: table->ReleaseTable(); break;
      case Kind::ErrorManagerAddRef: errors->AddRef(); break;
      case Kind::ErrorManagerRelease: errors->Release(); break;
      case Kind::ReportError: errors->ReportError(step.value, 2, u"", 0); break;
#if defined(_WIN32)
      case Kind::InitializeSection: InitializeCriticalSection(&sections[step.value]); break;
      case Kind::EnterSection: EnterCriticalSection(&sections[step.value]); break;
      case Kind::LeaveSection: LeaveCriticalSection(&sections[step.value]); break;
      case Kind::DeleteSection: DeleteCriticalSection(&sections[step.value]); break;
#else
      // Recorded on the Windows leg only.
      case Kind::InitializeSection:
      case Kind::EnterSection:
      case Kind::LeaveSection:
      case Kind::DeleteSection: break;
#endif
    }
  }
  // What the module does with the strings it reads: keeps them.
  asm volatile("" : : "r"(stringsRead), "r"(id) : "memory");
}

template class BasicHost<false>;
// A recording host replays nothing.
template BasicHost<true>::BasicHost(std::u16string, std::uint32_t);
template BasicHost<true>::~BasicHost();
template HostServiceProvider* BasicHost<true>::provider();
template HostContext* BasicHost<true>::hostContext();
template std::uint32_t BasicHost<true>::providerReferencesHeld() const;
template Recording BasicHost<true>::TakeRecording();
template void BasicHost<true>::NoteSection(Kind, const void*);

}  // namespace lean
