// The development host: a small, real implementation of the host side of the
// binary contract, for tests and tools. It hands out the four services, counts
// every reference, acquisition and block, and records every call, so that a
// caller can check that everything the module took was given back.
//
//   devhost::DevHost host;
//   host.settings().folder = u"/opt/plugins/";
//   ICodecIterator* it = nullptr;
//   entry(&it, host.provider(), host.hostContext());
//   ...
//   EXPECT_TRUE(host.AllGivenBack());
//
// The suites are plain function tables without an object, so they reach the
// one active DevHost; at most one exists at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "devhost/host_call.h"
#include "devhost/host_raise.h"
#include "devhost/string_file.h"
#include "host/host_objects.h"

namespace devhost {

using brisa::Opaque;
using brisa::Result;

// What the development host answers for a refused service or a text that is
// not in a string table.
inline constexpr Result kHostFailure = 0x80004005;

// Whether blocks are exactly the size asked: under AddressSanitizer, which
// then sees every read and write past a block itself; guard bytes inside the
// allocation would hide a read past the block from it.
#if defined(__SANITIZE_ADDRESS__)
#define DEVHOST_EXACT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEVHOST_EXACT_BLOCKS 1
#endif
#endif
#if defined(DEVHOST_EXACT_BLOCKS)
inline constexpr bool kExactBlocks = true;
#else
inline constexpr bool kExactBlocks = false;
#endif

// The memory suite's state: every live block with its size, counters, guard
// bytes behind each block (none where kExactBlocks), the size of every block
// asked, and allocation failures on request.
class MemoryService {
 public:
  struct Stats {
    std::uint64_t allocations = 0;        // Allocate calls, failed ones included
    std::uint64_t failedAllocations = 0;  // answered null
    std::uint64_t frees = 0;
    std::uint64_t liveBlocks = 0;
    std::uint64_t liveBytes = 0;
    std::uint64_t peakBytes = 0;
    std::uint64_t guardViolations = 0;  // blocks whose guard bytes were overwritten
    std::uint64_t unknownFrees = 0;     // Free of a block not handed out (or freed twice)
    std::uint64_t nonZeroFlags = 0;     // Allocate with flags other than 0
  };

  static constexpr std::size_t kGuardSize = kExactBlocks ? 0 : 16;
  static constexpr std::uint8_t kGuardByte = 0xFD;
  static constexpr std::uint8_t kFreshByte = 0xCD;  // fills a new block: it is not cleared

  ~MemoryService();

  // Allocations are numbered from 1 over the host's life; stats().allocations
  // is the number of the last one.
  void FailNth(std::uint64_t n);   // only the nth allocation answers null
  void FailFrom(std::uint64_t n);  // every allocation from the nth on answers null
  void ResetFailures();  // no more failures
  void ResetPeak();      // the peak starts again from the bytes now live

  void* Allocate(std::uint32_t size, std::uint32_t flags);
  void Free(void* block);

  Stats stats() const;
  // The size of a live block.
  std::optional<std::uint32_t> SizeOf(const void* block) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<void*, std::uint32_t> live_;
  Stats stats_;
  std::uint64_t sequence_ = 0;
  std::uint64_t failNth_ = 0;
  std::uint64_t failFrom_ = 0;
};

struct ErrorReport {
  Result code;
  std::uint32_t severity;
  std::u16string source;
  Opaque reserved;
};

struct OpenedTable {
  std::string tableName;
  std::uint32_t resourceId;
  const char* const* defaults;
  std::string path;
  // As the string file served the table (LoadedTexts): the ids it gave, or
  // why it gave none.
  std::set<std::uint32_t> fromFile;
  std::string unused;
  // The file's texts the code page could not hold, and its name.
  std::size_t unheld = 0;
  std::string codePage;
};

struct HostSettings {
  std::u16string folder;      // handed out by GetFolderPath, as it stands
  // When set, the length GetFolderPath reports in place of the folder's.
  std::optional<std::uint32_t> reportedFolderLength;
  std::uint32_t language = 0; // handed out by GetLanguage
  // Services that AcquireService refuses, with the code it then answers (0
  // included); the slot is left as it was.
  std::map<std::string, Result> refusedServices;
  // OpenStringTable answers null.
  bool refuseStringTables = false;
  // String ids for which GetString answers null.
  std::set<std::uint32_t> nullStrings;
  // Texts, in the narrow encoding, that a table serves and finds in place of
  // its own for these string ids.
  std::map<std::uint32_t, std::string> replacedStrings;
  // When set, FindStringId answers this code and writes this id, whatever
  // the text.
  std::optional<std::pair<Result, std::uint32_t>> forcedStringId;
};

class DevStringTable;

class DevHost {
 public:
  DevHost();
  ~DevHost();
  DevHost(const DevHost&) = delete;
  DevHost& operator=(const DevHost&) = delete;

  static DevHost* Active();

  brisa::HostServiceProvider* provider();
  brisa::HostContext* hostContext();
  HostSettings& settings() { return settings_; }
  MemoryService& memory() { return memory_; }

  // Called first on every host call with the call (as in calls()).
  std::function<void(const HostCall& call)> beforeCall;
  // Asked next; where it answers true the call raises a host exception
  // (devhost/host_raise.h) before it does anything else.
  std::function<bool(const HostCall& call)> raiseWhen;
  // Asked next too; where it answers true the call does its work (a Free
  // frees, a Release releases, a ReleaseService takes the service back) and
  // then raises in place of answering.
  std::function<bool(const HostCall& call)> raiseAfterWhen;
  // The exceptions raised are continuable: a handler that resumes one lets
  // the call go on (Windows only; natively they are thrown all the same).
  bool raiseContinuable = false;

  // --- What happened -------------------------------------------------------
  // Every host call in order (devhost/host_call.h): {MemoryFree, "24"} for a
  // Free of a block of 24 bytes, {StringTableGetString, "3"} and so on.
  // The sizes of the blocks asked are the arguments of its MemoryAllocate entries.
  std::vector<HostCall> calls() const;
  void ClearCalls();
  // Turns the call record off (counters stay); for benchmarks.
  void RecordCalls(bool on);
  std::uint64_t callCount() const;

  std::uint32_t acquisitions(const std::string& service) const;
  std::uint32_t releases(const std::string& service) const;
  // References that others hold on the host's objects, beyond the host's own.
  std::uint32_t providerReferences() const;
  std::uint32_t hostContextReferences() const;
  std::uint32_t errorManagerReferences() const;
  std::vector<ErrorReport> reports() const;
  std::vector<OpenedTable> openedTables() const;
  // String tables handed out and not yet released to 0.
  std::size_t liveStringTables() const;

  // Everything taken was given back: no live block, no broken guard, no bad
  // free, no reference on the provider, host context, error manager or a
  // string table, and every service acquisition matched by a release (the
  // error manager is given back with its Release, not ReleaseService).
  bool AllGivenBack(std::string* why = nullptr) const;

  // Problems found in the string files opened so far, one line each, naming
  // the file and line.
  std::vector<std::string> stringFileDiagnostics() const;
  // Calls or arguments that break the contract (a reserved argument that is
  // not 0, a service given back the wrong way); empty for a well-behaved module.
  std::vector<std::string> contractViolations() const;

  // --- Used by the host's objects -------------------------------------------
  // One host call: counts it, makes its HostCall with `describe` only when
  // it is recorded or a hook wants it, raises where raiseWhen says, runs `work` and
  // raises after it where raiseAfterWhen says. A host exception is raised
  // only where nothing of the host's frames is left to destroy: a structured
  // exception on Windows would skip it.
  template <class Describe, class Work>
  auto Call(Describe&& describe, Work&& work) {
    const bool after = Enter(describe);
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      if (after) Raise();
    } else {
      auto answer = work();
      if (after) Raise();
      return answer;
    }
  }
  // Answers whether the call is to raise once its work is done.
  template <class Describe>
  bool Enter(Describe&& describe) {
    bool record;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++callCount_;
      record = recordCalls_;
    }
    if (!record && !beforeCall && !raiseWhen && !raiseAfterWhen) return false;
    bool raise = false;
    bool after = false;
    {
      HostCall call = describe();
      if (record) {
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(call);
      }
      if (beforeCall) beforeCall(call);
      raise = raiseWhen && raiseWhen(call);
      after = raiseAfterWhen && raiseAfterWhen(call);
    }
    if (raise) Raise();
    return after;
  }
  void Violation(std::string what);
  void CountAcquisition(const std::string& service);
  void CountRelease(const std::string& service);
  void AddReport(ErrorReport report);
  brisa::StringTable* OpenStringTable(const char* tableName, std::uint32_t resourceId,
                                      const char* const* defaults, const char* path);
  void TableClosed(DevStringTable* table);

 private:
  void Raise() const;
  brisa::StringTable* MakeStringTable(const char* tableName, std::uint32_t resourceId, const char* const* defaults,
                                      const char* path);
  LoadedTexts CachedStringTexts(const char* const* defaults, const std::string& path, bool* fresh);
  struct CachedTexts {
    LoadedTexts texts;
    std::filesystem::file_time_type stamp;
    std::uintmax_t size = 0;
    bool valid = false;
  };
  std::mutex cacheMutex_;
  std::map<std::pair<const char* const*, std::string>, CachedTexts> textCache_;

  struct Objects;

  HostSettings settings_;
  MemoryService memory_;
  std::unique_ptr<Objects> objects_;

  mutable std::mutex mutex_;
  bool recordCalls_ = true;
  std::uint64_t callCount_ = 0;
  std::vector<HostCall> calls_;
  std::map<std::string, std::uint32_t> acquisitions_;
  std::map<std::string, std::uint32_t> releases_;
  std::vector<ErrorReport> reports_;
  std::vector<std::string> violations_;
  std::vector<std::string> diagnostics_;
  std::vector<OpenedTable> openedTables_;
  std::set<DevStringTable*> liveTables_;
};

}  // namespace devhost
