/*
 * Provides an in-process host for the module to run against, and keeps a record of how the module
 * treats it. The provider hands out suites of plain functions, which find the one live DevHost
 * through g_active, and a counted error manager. Host entry points go through Call with two
 * lambdas, one describing the call and one doing it. References, blocks, services and tables are
 * counted along the way, and AllGivenBack turns these counts into a verdict. The lambdas take
 * mutex_ for short moments through helpers such as Violation, so Call must not hold it while they
 * run.
 */
#include "devhost/dev_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "devhost/string_file.h"

namespace devhost {

using namespace brisa;

namespace {

// Suite functions carry no object pointer, so this is their only way to the host. It is also what
// limits a process to one DevHost at a time.
std::atomic<DevHost*> g_active{nullptr};

DevHost& Host() {
  DevHost* host = g_active.load();
  if (!host) std::abort();  // a suite was called with no development host alive
  return *host;
}

std::string Narrow(const char* text) { return text ? text : "(null)"; }

// The calls of slots 0 to 2 of a counted host object.
struct CountedKinds {
  HostCallKind queryInterface;
  HostCallKind addRef;
  HostCallKind release;
};

// Slots 0 to 2 of a host object with a counted reference; the host holds the
// first one itself.
template <class Base>
class Counted : public Base {
 public:
  Counted(DevHost& host, CountedKinds kinds) : host_(host), kinds_(kinds) {}

  // Refuses every interface, and clears the caller's pointer so that no stale value is taken for
  // an object.
  Result QueryInterface(const Guid*, void** object) override {
    return host_.Call([&] { return HostCall{kinds_.queryInterface}; },
                      [&] {
                        if (object) *object = nullptr;
                        return kHostFailure;
                      });
  }
  std::uint32_t AddRef() override {
    return host_.Call([&] { return HostCall{kinds_.addRef}; }, [&] { return ++refs_; });
  }
  std::uint32_t Release() override {
    return host_.Call([&] { return HostCall{kinds_.release}; },
                      [&] {
                        // Checked before the decrement: at 1 only the host's own reference is
                        // left, so this release has no matching AddRef. It is noted and still
                        // carried out; nothing is deleted at 0, as DevHost::Objects owns these
                        // objects.
                        if (refs_.load() == 1) {
                          host_.Violation(Text({kinds_.release}) + " below the host's own reference");
                        }
                        return --refs_;
                      });
  }

  // Leaves out the host's own reference, so 0 means that the module holds none.
  std::uint32_t references() const { return refs_.load() - 1; }

 protected:
  DevHost& host_;
  CountedKinds kinds_;
  std::atomic<std::uint32_t> refs_{1};
};

class DevErrorManager final : public Counted<ErrorManager> {
 public:
  explicit DevErrorManager(DevHost& host)
      : Counted(host, {HostCallKind::ErrorManagerQueryInterface, HostCallKind::ErrorManagerAddRef,
                       HostCallKind::ErrorManagerRelease}) {}

  Result Operation3(Opaque) override {
    return host_.Call([] { return HostCall{HostCallKind::ErrorManagerOperation3}; }, [] { return kHostFailure; });
  }
  Result ReportError(Result code, std::uint32_t severity, const char16_t* source,
                     Opaque reserved) override {
    return host_.Call([] { return HostCall{HostCallKind::ErrorManagerReportError}; },
                      [&] {
                        // The source text is copied, so the report does not depend on the caller's
                        // memory afterwards.
                        host_.AddReport({code, severity, source ? std::u16string(source) : u"(null)", reserved});
                        return ResultOk;
                      });
  }
};

class DevHostContext final : public Counted<HostContext> {
 public:
  explicit DevHostContext(DevHost& host)
      : Counted(host, {HostCallKind::HostContextQueryInterface, HostCallKind::HostContextAddRef,
                       HostCallKind::HostContextRelease}) {}
};

// --- Suites ---------------------------------------------------------------

void* QCA_CDECL MemoryAllocate(std::uint32_t size, std::uint32_t flags) {
  DevHost& host = Host();
  return host.Call([&] { return HostCall{HostCallKind::MemoryAllocate, std::to_string(size)}; },
                   [&] {
                     // Non-zero flags are noted as a violation, but the allocation goes ahead.
                     if (flags != 0) host.Violation("Memory.Allocate with flags " + std::to_string(flags));
                     return host.memory().Allocate(size, flags);
                   });
}

void QCA_CDECL MemoryFree(void* block) {
  DevHost& host = Host();
  host.Call(
      [&] {
        // The size comes from the table of live blocks, which forgets the block once Free has run.
        // A block that is not in it is described as "unknown".
        const auto size = host.memory().SizeOf(block);
        return HostCall{HostCallKind::MemoryFree, size ? std::to_string(*size) : "unknown"};
      },
      [&] { host.memory().Free(block); });
}

Result QCA_CDECL GetFolderPath(char16_t* buffer, std::uint32_t* length) {
  DevHost& host = Host();
  return host.Call(
      [&] { return HostCall{HostCallKind::HostInfoGetFolderPath, buffer ? "buffer" : "null"}; },
      [&] {
        if (!length) return kHostFailure;
        const std::u16string& folder = host.settings().folder;
        // The asking call gives the length without the NUL. reportedFolderLength, when set,
        // replaces the real one, so the module can be shown a length that does not fit the text.
        if (!buffer) {
          *length = host.settings().reportedFolderLength.value_or(static_cast<std::uint32_t>(folder.size()));
        } else {
          // Copies the whole text with its NUL whatever `*length` says: a folder of 10 characters
          // takes 22 bytes.
          std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
        }
        return ResultOk;
      });
}

Result QCA_CDECL GetLanguage(std::uint32_t* language, std::uint32_t* other) {
  DevHost& host = Host();
  return host.Call([] { return HostCall{HostCallKind::HostInfoGetLanguage}; },
                   [&] {
                     if (language) *language = host.settings().language;
                     if (other) *other = 0;
                     return ResultOk;
                   });
}

StringTable* QCA_CDECL OpenStringTable(const char* tableName, std::uint32_t resourceId,
                                       const char* const* defaults, const char* path) {
  // Goes through the DevHost method, which makes the Call itself, so the opening is not described
  // twice.
  return Host().OpenStringTable(tableName, resourceId, defaults, path);
}

// One set of suites serves every DevHost in turn, since the functions hold no state of their own.
// Slots given as {} have no function behind them.
MemorySuite g_memorySuite{MemoryAllocate, MemoryFree};
HostInfoSuite g_hostInfoSuite{{}, GetFolderPath, {}, GetLanguage};
StringResourceSuite g_stringResourceSuite{OpenStringTable};

}  // namespace

// --- String tables ----------------------------------------------------------

class DevStringTable final : public StringTable {
 public:
  DevStringTable(DevHost& host, StringTexts texts) : host_(host), texts_(std::move(texts)) {
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      // Ids without a text are left out. emplace does not replace an existing key, so a text
      // shared by ids 3 and 9 leads back to 3.
      if (texts_[id]) ids_.emplace(*texts_[id], static_cast<std::uint32_t>(id));
    }
  }

  Result FindStringId(const char* text, std::uint32_t* id) override {
    return host_.Call([&] { return HostCall{HostCallKind::StringTableFindStringId, Narrow(text)}; },
                      [&] {
                        if (!text || !id) return kHostFailure;
                        // A forced answer replaces the lookup for any text, and its id is written
                        // even if its code is a failure. Null arguments are refused before it
                        // applies.
                        if (const auto& forced = host_.settings().forcedStringId) {
                          *id = forced->second;
                          return forced->first;
                        }
                        auto found = ids_.find(text);
                        if (found == ids_.end()) return kHostFailure;
                        *id = found->second;
                        return ResultOk;
                      });
  }

  const char* GetString(std::uint32_t id) override {
    return host_.Call([&] { return HostCall{HostCallKind::StringTableGetString, std::to_string(id)}; },
                      [&]() -> const char* {
                        // nullStrings hides an id from this call but not from FindStringId, which
                        // still finds its text.
                        if (id >= texts_.size() || !texts_[id] || host_.settings().nullStrings.count(id)) {
                          return nullptr;
                        }
                        // Points into the table's own storage, so it holds only until the last
                        // ReleaseTable.
                        return texts_[id]->c_str();
                      });
  }

  std::uint32_t RetainTable() override {
    return host_.Call([] { return HostCall{HostCallKind::StringTableRetainTable}; }, [&] { return ++refs_; });
  }

  std::uint32_t ReleaseTable() override {
    // At 0 the table deletes itself: the host is kept on the stack.
    DevHost& host = host_;
    return host.Call([] { return HostCall{HostCallKind::StringTableReleaseTable}; },
                     [&] {
                       // Kept in a local because TableClosed deletes this object, after which no
                       // member may be read. The count starts at 1 for whoever opened the table.
                       const std::uint32_t left = --refs_;
                       if (left == 0) host.TableClosed(this);
                       return left;
                     });
  }

 private:
  DevHost& host_;
  StringTexts texts_;
  // A text leads back to its first id.
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::atomic<std::uint32_t> refs_{1};
};

// --- Provider ---------------------------------------------------------------

class DevProvider final : public Counted<HostServiceProvider> {
 public:
  DevProvider(DevHost& host, DevErrorManager& errorManager)
      : Counted(host, {HostCallKind::ProviderQueryInterface, HostCallKind::ProviderAddRef,
                       HostCallKind::ProviderRelease}),
        errorManager_(errorManager) {}

  // Describes the call, then leaves the choice of service to Acquire.
  Result AcquireService(const char* name, std::uint32_t reserved, void** slot) override {
    return host_.Call([&] { return HostCall{HostCallKind::ProviderAcquireService, Narrow(name)}; },
                      [&] { return Acquire(name, reserved, slot); });
  }

  Result ReleaseService(const char* name, std::uint32_t reserved, void** slot) override {
    return host_.Call([&] { return HostCall{HostCallKind::ProviderReleaseService, Narrow(name)}; },
                      [&] {
                        if (reserved != 0) host_.Violation("ReleaseService with reserved " + std::to_string(reserved));
                        if (!name || !slot) return kHostFailure;
                        // The error manager is a counted object that goes back through its own
                        // Release, unlike the suites. Giving it back here is noted as a violation.
                        if (std::string(name) == kErrorManagerServiceName) {
                          host_.Violation("the error manager was given back with ReleaseService");
                        }
                        host_.CountRelease(name);
                        return ResultOk;
                      });
  }

 private:
  Result Acquire(const char* name, std::uint32_t reserved, void** slot) {
    if (reserved != 0) host_.Violation("AcquireService with reserved " + std::to_string(reserved));
    if (!name || !slot) return kHostFailure;
    // A refused service answers the code set for it and leaves `*slot` as it was.
    auto refused = host_.settings().refusedServices.find(name);
    if (refused != host_.settings().refusedServices.end()) return refused->second;
    const std::string service = name;
    if (service == kMemoryServiceName) {
      *slot = &g_memorySuite;
    } else if (service == kHostServiceName) {
      *slot = &g_hostInfoSuite;
    } else if (service == kStringResourceServiceName) {
      *slot = &g_stringResourceSuite;
    } else if (service == kErrorManagerServiceName) {
      // Makes a Call of its own inside the provider's. This reference belongs to the module, which
      // must release it.
      errorManager_.AddRef();
      *slot = static_cast<ErrorManager*>(&errorManager_);
    } else {
      return kHostFailure;
    }
    // Reached on success alone, so a refused or unknown service needs no matching ReleaseService
    // in AllGivenBack.
    host_.CountAcquisition(service);
    return ResultOk;
  }

  DevErrorManager& errorManager_;
};

// The order of the members matters: the provider keeps a reference to the error manager, which
// must be built before it and destroyed after it.
struct DevHost::Objects {
  explicit Objects(DevHost& host) : errorManager(host), context(host), provider(host, errorManager) {}
  DevErrorManager errorManager;
  DevHostContext context;
  DevProvider provider;
};

// --- MemoryService ------------------------------------------------------------

MemoryService::~MemoryService() {
  // Frees what the module left behind, so a leak seen by AllGivenBack does not outlive the
  // service.
  for (auto& [block, size] : live_) std::free(block);
}

// `n` is a position in the running allocation sequence, not a distance from this call. FailFrom
// counts the same way, and 0 switches either of them off.
void MemoryService::FailNth(std::uint64_t n) {
  std::lock_guard<std::mutex> hold(mutex_);
  failNth_ = n;
}

void MemoryService::FailFrom(std::uint64_t n) {
  std::lock_guard<std::mutex> hold(mutex_);
  failFrom_ = n;
}

void MemoryService::ResetFailures() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The sequence number runs on, so a limit set later must still count the allocations made
  // before.
  failNth_ = failFrom_ = 0;
}

void MemoryService::ResetPeak() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The peak restarts at the bytes now live, not at 0, because it can never be below them.
  stats_.peakBytes = stats_.liveBytes;
}

void* MemoryService::Allocate(std::uint32_t size, std::uint32_t flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++stats_.allocations;
  if (flags != 0) ++stats_.nonZeroFlags;
  // Failed requests use up a number too. With FailNth(3) the third request gets null and the
  // fourth is served again; with FailFrom(3) both fail.
  const std::uint64_t n = ++sequence_;
  if (n == failNth_ || (failFrom_ != 0 && n >= failFrom_)) {
    ++stats_.failedAllocations;
    return nullptr;
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(std::size_t{size} + kGuardSize));
  if (!block) {
    ++stats_.failedAllocations;
    return nullptr;
  }
  // A fixed fill makes code that reads a block before writing it see the same bytes in every run.
  std::memset(block, kFreshByte, size);
  // The guard lies just behind the bytes asked for: a request of 42 bytes has it from offset 42.
  // Sizes and statistics leave it out.
  std::memset(block + size, kGuardByte, kGuardSize);
  live_.emplace(block, size);
  ++stats_.liveBlocks;
  stats_.liveBytes += size;
  if (stats_.liveBytes > stats_.peakBytes) stats_.peakBytes = stats_.liveBytes;
  return block;
}

namespace {
// Needs the size that was asked for, as this is where the guard begins. A changed byte means that
// something wrote past the block's end.
bool GuardIntact(const void* block, std::uint32_t size) {
  const auto* guard = static_cast<const std::uint8_t*>(block) + size;
  for (std::size_t i = 0; i < MemoryService::kGuardSize; ++i) {
    if (guard[i] != MemoryService::kGuardByte) return false;
  }
  return true;
}
}  // namespace

void MemoryService::Free(void* block) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++stats_.frees;
  auto found = live_.find(block);
  if (found == live_.end()) {
    // Null, foreign pointers and blocks already freed end here. They are counted and never reach
    // std::free, so the run can go on and report them.
    ++stats_.unknownFrees;
    return;
  }
  // Must come before std::free, while the guard bytes may still be read.
  if (!GuardIntact(block, found->second)) ++stats_.guardViolations;
  --stats_.liveBlocks;
  stats_.liveBytes -= found->second;
  live_.erase(found);
  std::free(block);
}

std::optional<std::uint32_t> MemoryService::SizeOf(const void* block) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The pointer serves as a key and is not followed, so any value may be asked about. The cast is
  // there because the map's keys are not const.
  auto found = live_.find(const_cast<void*>(block));
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

MemoryService::Stats MemoryService::stats() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_;
}

// --- DevHost ------------------------------------------------------------------

DevHost::DevHost() : objects_(std::make_unique<Objects>(*this)) {
  DevHost* expected = nullptr;
  // A second host throws and leaves g_active with the first. Its destructor does not run after the
  // throw, so it cannot clear the first one's entry either.
  if (!g_active.compare_exchange_strong(expected, this)) {
    throw std::logic_error("only one development host may be alive at a time");
  }
}

DevHost::~DevHost() {
  // Deletes tables that were never released. This bypasses TableClosed, which would erase from the
  // set while this loop walks it.
  for (DevStringTable* table : liveTables_) delete table;
  // From here on a suite call finds no host and aborts.
  g_active.store(nullptr);
}

DevHost* DevHost::Active() { return g_active.load(); }

HostServiceProvider* DevHost::provider() { return &objects_->provider; }
HostContext* DevHost::hostContext() { return &objects_->context; }

// Returns a copy made under the lock, so the caller can walk it while other threads add calls. The
// other list getters do the same.
std::vector<HostCall> DevHost::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

void DevHost::ClearCalls() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Empties the list alone; callCount_ keeps its value.
  calls_.clear();
}

void DevHost::RecordCalls(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  recordCalls_ = on;
}

std::uint64_t DevHost::callCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return callCount_;
}

std::uint32_t DevHost::acquisitions(const std::string& service) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // find, unlike operator[], adds no entry, so a service never acquired answers 0 and the map
  // stays as it is.
  auto found = acquisitions_.find(service);
  return found == acquisitions_.end() ? 0 : found->second;
}

std::uint32_t DevHost::releases(const std::string& service) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = releases_.find(service);
  return found == releases_.end() ? 0 : found->second;
}

std::uint32_t DevHost::providerReferences() const { return objects_->provider.references(); }
std::uint32_t DevHost::hostContextReferences() const { return objects_->context.references(); }
std::uint32_t DevHost::errorManagerReferences() const { return objects_->errorManager.references(); }

std::vector<ErrorReport> DevHost::reports() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return reports_;
}

std::vector<OpenedTable> DevHost::openedTables() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return openedTables_;
}

std::size_t DevHost::liveStringTables() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Counts tables that were opened and not yet released for the last time.
  return liveTables_.size();
}

std::vector<std::string> DevHost::stringFileDiagnostics() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return diagnostics_;
}

std::vector<std::string> DevHost::contractViolations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return violations_;
}

// Collects all problems into one text joined with "; " and answers true when there is none. The
// getters it calls each take a lock for themselves, so mutex_ must not be held here, and the
// counts fit together only while no other thread uses the host.
bool DevHost::AllGivenBack(std::string* why) const {
  std::string problems;
  auto problem = [&](const std::string& what) { problems += (problems.empty() ? "" : "; ") + what; };
  const MemoryService::Stats memory = memory_.stats();
  if (memory.liveBlocks) {
    problem(std::to_string(memory.liveBlocks) + " blocks (" + std::to_string(memory.liveBytes) + " bytes) not freed");
  }
  if (memory.guardViolations) problem(std::to_string(memory.guardViolations) + " blocks overran their end");
  if (memory.unknownFrees) problem(std::to_string(memory.unknownFrees) + " frees of unknown blocks");
  if (providerReferences()) problem(std::to_string(providerReferences()) + " provider references held");
  if (hostContextReferences()) problem(std::to_string(hostContextReferences()) + " host-context references held");
  if (errorManagerReferences()) problem(std::to_string(errorManagerReferences()) + " error-manager references held");
  if (liveStringTables()) problem(std::to_string(liveStringTables()) + " string tables not released");
  // The error manager is missing from this list because it goes back through Release; its
  // reference count above covers it. Two acquisitions with one release of a service are reported
  // as "acquired 2 times, given back 1".
  for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName}) {
    if (acquisitions(service) != releases(service)) {
      problem(std::string(service) + " acquired " + std::to_string(acquisitions(service)) +
              " times, given back " + std::to_string(releases(service)));
    }
  }
  for (const std::string& v : contractViolations()) problem(v);
  // Written on success as well, as an empty text.
  if (why) *why = problems;
  return problems.empty();
}

// Notes the breach and lets the call go on; it shows up later in contractViolations and
// AllGivenBack.
void DevHost::Violation(std::string what) {
  std::lock_guard<std::mutex> hold(mutex_);
  violations_.push_back(std::move(what));
}

void DevHost::CountAcquisition(const std::string& service) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++acquisitions_[service];
}

void DevHost::CountRelease(const std::string& service) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++releases_[service];
}

void DevHost::AddReport(ErrorReport report) {
  std::lock_guard<std::mutex> hold(mutex_);
  reports_.push_back(std::move(report));
}

StringTable* DevHost::OpenStringTable(const char* tableName, std::uint32_t resourceId,
                                      const char* const* defaults, const char* path) {
  return Call([&] { return HostCall{HostCallKind::StringResourceOpenStringTable, Narrow(path)}; },
              [&] { return MakeStringTable(tableName, resourceId, defaults, path); });
}

StringTable* DevHost::MakeStringTable(const char* tableName, std::uint32_t resourceId, const char* const* defaults,
                                      const char* path) {
  std::size_t opened = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // An index rather than a reference, because another thread's push_back may move the records
    // while the texts are loaded without the lock.
    opened = openedTables_.size();
    // Recorded before anything can be refused, so failed openings are listed too, with their file
    // details left empty.
    openedTables_.push_back({Narrow(tableName), resourceId, defaults, Narrow(path), {}, {}});
  }
  if (settings_.refuseStringTables || !defaults) return nullptr;
  bool fresh = false;
  LoadedTexts loaded = CachedStringTexts(defaults, path ? path : "", &fresh);
  if (!fresh) loaded.diagnostics.clear();  // reported when the file was read
  // Applied to this table's copy, after the cache, so replaced texts do not leak into later
  // openings. Ids past the end are ignored.
  for (const auto& [id, text] : settings_.replacedStrings) {
    if (id < loaded.texts.size()) loaded.texts[id] = text;
  }
  auto* table = new DevStringTable(*this, std::move(loaded.texts));
  std::lock_guard<std::mutex> hold(mutex_);
  for (std::string& d : loaded.diagnostics) diagnostics_.push_back(std::move(d));
  // Fills in the record made above, now that the file has been read.
  if (opened < openedTables_.size()) {
    openedTables_[opened].fromFile = std::move(loaded.fromFile);
    openedTables_[opened].unused = std::move(loaded.unused);
    openedTables_[opened].unheld = loaded.unheld;
    openedTables_[opened].codePage = std::move(loaded.codePage);
  }
  liveTables_.insert(table);
  return table;
}

// A host reads a string file once, not at every table it opens: the texts are
// kept per defaults and path, and read again when the file changes.
LoadedTexts DevHost::CachedStringTexts(const char* const* defaults, const std::string& path, bool* fresh) {
  std::error_code error;
  // Taken before the file is read: a change during the reading gives another stamp next time and
  // so another read. A missing file raises no exception here; it is cached with size 0 and read
  // again once it appears.
  const auto stamp = std::filesystem::last_write_time(path, error);
  const auto size = error ? 0 : std::filesystem::file_size(path, error);
  // Held during the read, so two threads opening the same file do not both load it. It is separate
  // from mutex_, so recording calls need not wait for the disk.
  std::lock_guard<std::mutex> hold(cacheMutex_);
  CachedTexts& cached = textCache_[{defaults, path}];
  // `valid` tells a new, empty entry from a loaded one, whose stamp and size could happen to
  // match.
  if (!cached.valid || cached.stamp != stamp || cached.size != size) {
    cached.texts = LoadStringTexts(defaults, path);
    cached.stamp = stamp;
    cached.size = size;
    cached.valid = true;
    *fresh = true;
  }
  // A copy, which the caller may change and move from.
  return cached.texts;
}

void DevHost::Raise() const {
  // The choice has an effect on Windows only, where a continued exception comes back here and the
  // method returns. Elsewhere the block is empty and the ordinary exception is raised.
  if (raiseContinuable) {
#if defined(_WIN32)
    RaiseContinuableHostException();
    return;
#endif
  }
  RaiseHostException();
}

void DevHost::TableClosed(DevStringTable* table) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Taken out of the set so that ~DevHost does not delete the table again. The deletion itself
    // happens after the lock is given up.
    liveTables_.erase(table);
  }
  delete table;
}

}  // namespace devhost
