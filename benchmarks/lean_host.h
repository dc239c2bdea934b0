// LeanHost: the least a real host can do for a module, as the floor to
// measure the module against. Blocks come straight from the system heap
// (malloc and free: no guard bytes, no table of live blocks), a service is
// found by its name's length and one comparison, a string by its id or by a
// hash of its text, references are atomic counts, and nothing is recorded.
// The string table is built once, from the module's defaults, at its first
// opening; every later opening hands out the same table.
//
// RecordingHost is the same host with every call a module makes written down,
// in order, with the blocks it names. A session recorded once is replayed by
// LeanHost::Replay without the module: exactly the host's part of a session,
// which is the session's lean floor.
//
// On the Windows leg the recording also holds the module's critical-section
// calls, in order among the host calls (the benchmark points the module's
// imports at wrappers that report them, see NoteSection): replayed with the
// host calls on sections of the replay's own they are the contract floor,
// the least any module that keeps the contract's lock can cost.
//
// The memory suite is a plain function table, so the suites reach the one
// active host of their kind: at most one LeanHost and one RecordingHost exist
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_objects.h"

namespace lean {

enum Service : std::uint32_t { MemoryService, HostInfoService, StringResourceService, ErrorManagerService };

// One host call a module made.
struct HostCall {
  enum class Kind : std::uint8_t {
    Allocate,             // `value`: the size; the block gets the next number
    Free,                 // `value`: the block's number, kNoBlock for null
    ProviderAddRef,
    ProviderRelease,
    ContextAddRef,
    ContextRelease,
    AcquireService,       // `value`: the Service
    ReleaseService,       // `value`: the Service
    MeasureFolder,        // GetFolderPath with a null buffer
    GetFolder,            // GetFolderPath into block number `value`
    GetLanguage,
    OpenStringTable,      // `text`: the path
    GetString,            // `value`: the id
    FindStringId,         // `text`
    RetainTable,
    ReleaseTable,
    ErrorManagerAddRef,
    ErrorManagerRelease,
    ReportError,          // `value`: the code
    // Not host calls: the module's own calls to the system's critical
    // sections, recorded on the Windows leg. `value`: the section's number,
    // in the order the sections were made.
    InitializeSection,
    EnterSection,
    LeaveSection,
    DeleteSection,
  };
  static bool IsSectionCall(Kind kind) { return kind >= Kind::InitializeSection; }
  static constexpr std::uint32_t kNoBlock = ~0u;

  Kind kind;
  std::uint32_t value = 0;
  std::string text;
};

struct Recording {
  std::vector<HostCall> calls;
  std::uint32_t allocations = 0;
  std::uint32_t blocksLeft = 0;  // allocated and not freed by the end
  std::uint64_t peakBytes = 0;    // most bytes live at once
  std::uint32_t sections = 0;        // critical sections made
  std::uint32_t sectionEntries = 0;  // EnterCriticalSection calls
  std::uint32_t sectionsLeft = 0;    // made and not deleted by the end
  bool unknownSection = false;       // a section used that was not made in it
  // What OpenStringTable was given besides the path; `defaults` without the
  // terminator.
  std::string tableName;
  std::uint32_t resourceId = 0;
  std::vector<std::string> defaults;
};

template <bool kRecording>
class BasicHost {
 public:
  // `folder` is what GetFolderPath answers: wide text ending in a separator;
  // `language` what GetLanguage does.
  BasicHost(std::u16string folder, std::uint32_t language);
  ~BasicHost();
  BasicHost(const BasicHost&) = delete;
  BasicHost& operator=(const BasicHost&) = delete;

  brisa::HostServiceProvider* provider();
  brisa::HostContext* hostContext();

  // The provider's references beyond the host's own; 0 once a module gave
  // back everything.
  std::uint32_t providerReferencesHeld() const;

  // RecordingHost: the calls so far, and a fresh record from here on.
  Recording TakeRecording();
  // RecordingHost: notes a critical-section call of the module, one of the
  // four section kinds, on the section at `section`.
  void NoteSection(HostCall::Kind kind, const void* section);

  // LeanHost: makes the recorded calls, in order, through the same tables a
  // module calls. Prepare once, outside what is measured, and keep the
  // recording while replaying it; each replay then allocates nothing but the
  // recorded blocks (and, for the contract floor, what the system's critical
  // sections take).
  void PrepareReplay(const Recording& recording);
  // The lean floor: the host calls alone.
  void Replay();
  // The contract floor: the host calls and, among them in their order, the
  // module's critical-section calls on sections of the replay's own.
  void ReplayContract();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

using LeanHost = BasicHost<false>;
using RecordingHost = BasicHost<true>;

}  // namespace lean
