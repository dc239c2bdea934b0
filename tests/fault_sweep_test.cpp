// A full host session run again and again with faults: every allocation
// failing in turn (and every one from the nth on), every host call raising a
// host exception in turn (on Windows the structured exception of Microsoft's
// compiler), and other exceptions passing through. The module must never
// crash, answer only documented codes, never answer success without its
// result, leave every lock it took, and give back what it took. On Windows
// every point runs under the strict host (devhost/strict_windows.h): RtlUnwind
// as Windows returns from it, the exception chain checked at every dispatch
// and where control comes back, every critical section deleted and left.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "catalogue/flavor_catalogue.h"
#include "devhost/strict_windows.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "scenarios/refusals.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using devhost::TestItem;
using testing_support::CallSlot;
using testing_support::kSentinel;
using testing_support::SentinelPointer;

std::string Hex(std::uint32_t r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", r);
  return text;
}

// One session: bind, enumerate all flavors, ask each codec info everything,
// use the first one's collection and description, release all. Problems go
// to `problems`; a host fault passes out of Run after the objects held were
// noted, so that Release can give them back.
class Session {
 public:
  Session(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry) : host_(host), entry_(entry) {
    for (std::uint32_t id = 1; id <= 3; ++id) items_.emplace_back(id, u"item" + std::u16string(1, char16_t(u'0' + id)));
  }

  std::vector<std::string> problems;
  std::string phase;  // what the session is doing, for the sweep's attribution

  void Run() {
    phase = "QGetCodecIterator";
    ICodecIterator* const untouched = testing_support::SentinelPointer<ICodecIterator>();
    ICodecIterator* iterator = untouched;
    const Result made = entry_(&iterator, host_.provider(), host_.hostContext());
    Expect(made == ResultOk || made == ResultFailure, "QGetCodecIterator answered " + Hex(made));
    if (made != ResultOk) {
      Expect(iterator == untouched, "QGetCodecIterator wrote its out-pointer and failed");
      return;
    }
    Expect(iterator && iterator != untouched, "QGetCodecIterator succeeded without an iterator");
    if (!iterator || iterator == untouched) return;
    iterator_ = iterator;

    phase = "iterator";
    std::uint32_t count = kSentinel;
    Expect(iterator->GetCodecCount(&count) == ResultOk, "GetCodecCount failed");
    Expect(count == 0 || count == FlavorCount, "GetCodecCount wrote " + std::to_string(count));
    std::uint32_t length = kSentinel;
    Expect(iterator->GetMediaTypeName(0, nullptr, &length) == ResultOk && length == 6, "GetMediaTypeName");

    for (std::uint32_t index = 0; index < count && index < FlavorCount; ++index) {
      phase = "GetCodecInfo";
      ICodecInfo* info = testing_support::SentinelPointer<ICodecInfo>();
      const Result r = iterator->GetCodecInfo(index, &info);
      Expect(r == ResultOk || r == ResultFailure, "GetCodecInfo answered " + Hex(r));
      if (r != ResultOk) continue;
      infos_.push_back(info);
      phase = "codec info";
      Query(info, index);
      if (index == 0) UseCollectionAndDescription(info);
      phase = "codec info release";
      infos_.pop_back();
      info->Release();
    }
    phase = "iterator release";
    iterator_ = nullptr;
    iterator->Release();
  }

  // Gives back what a session that was cut short still holds, from a second
  // thread: a lock the first one left held would stop it there.
  void Release() {
    testing_support::RunOnAnotherThread([&] { ReleaseHeld(); });
    CheckItems();
  }

  // The two halves of Release, for sessions released together.
  void ReleaseHeld() {
    if (collection_) collection_->Release();
    for (ICodecInfo* info : infos_) info->Release();
    if (iterator_) iterator_->Release();
    collection_ = nullptr;
    infos_.clear();
    iterator_ = nullptr;
  }
  void CheckItems() {
    for (const TestItem& item : items_) {
      if (item.references()) problems.push_back("item " + std::to_string(item.id) + " keeps references");
    }
  }

 private:
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }

  void Query(ICodecInfo* info, std::uint32_t index) {
    std::uint32_t length = kSentinel;
    Result r = info->GetName(nullptr, &length);
    Expect(r == ResultOk || r == ResultNotAvailable, "GetName answered " + Hex(r));
    if (r == ResultOk) {
      std::u16string name(length + 1, u'#');
      Expect(info->GetName(name.data(), &length) == ResultOk && name[length] == u'\0', "GetName copied no name");
    } else {
      Expect(length == 0, "GetName without a name wrote a length");
    }
    std::uint32_t size = kSentinel;
    std::uint8_t record[kFormatRecordReportedSize];
    std::fill(std::begin(record), std::end(record), 0xAA);
    r = info->GetFormatRecord(record, &size);
    Expect(r == ResultOk || r == ResultNotAvailable, "GetFormatRecord answered " + Hex(r));
    if (r == ResultOk) {
      const FlavorEntry& flavor = FlavorCatalogue[index];
      Expect(size == kFormatRecordReportedSize && std::string(reinterpret_cast<char*>(record)) == flavor.fourCC &&
                 record[offsetof(FormatRecord, flavorNumber)] == flavor.flavorNumber &&
                 record[kFormatRecordBytesWritten] == 0xAA,
             "GetFormatRecord succeeded with a wrong record");
    } else {
      Expect(size == kSentinel && record[0] == 0xAA, "GetFormatRecord failed and wrote");
    }
    std::uint32_t value = kSentinel;
    Expect(info->GetFormatFamilyName(0, nullptr, &value) == ResultOk && value == 10, "GetFormatFamilyName");
    Expect(info->GetIndex(&value) == ResultOk && value == index, "GetIndex");
    Expect(info->Operation10(0, 0, &value) == ResultOk && value == 1, "Operation10");
    Expect(info->Operation9() == ResultNotImplemented, "Operation9");
  }

  void UseCollectionAndDescription(ICodecInfo* info) {
    phase = "collection";
    IItemCollection* collection = nullptr;
    Expect(info->GetItemCollection(&collection) == ResultOk && collection, "GetItemCollection gave none");
    if (!collection) return;
    collection_ = collection;
    std::uint32_t added = 0;
    for (TestItem& item : items_) {
      const Result r = CallSlot<Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&item));
      Expect(r == ResultOk || r == ResultFailure, "Add answered " + Hex(r));
      added += r == ResultOk;
    }
    std::uint32_t count = kSentinel;
    Expect(collection->GetCount(&count) == ResultOk && count == added, "GetCount after Add");
    ICollectionItem* found = nullptr;
    if (added) {
      Result r = collection->FindById(items_[0].id, &found);
      Expect(r == ResultOk || r == ResultNotFound, "FindById answered " + Hex(r));
      if (r == ResultOk) found->Release();
      r = collection->FindByName(u"item2", &found);
      Expect(r == ResultOk || r == ResultInvalidArgument, "FindByName answered " + Hex(r));
      if (r == ResultOk) {
        Expect(found == &items_[1], "FindByName found another item");
        found->Release();
      }
    }
    const Result named = CallSlot<Result>(collection, IItemCollection::Slot::SetName, u"named");
    Expect(named == ResultOk || named == ResultFailure, "SetName answered " + Hex(named));
    std::uint32_t length = kSentinel;
    collection->GetName(nullptr, &length);
    Expect(length == (named == ResultOk ? 5u : 0u), "GetName after SetName");
    Expect(CallSlot<Result>(collection, IItemCollection::Slot::RemoveById, items_[2].id) == ResultOk, "RemoveById");
    while (CallSlot<Result>(collection, IItemCollection::Slot::RemoveAt, 0u) == ResultOk) {
    }
    collection_ = nullptr;
    collection->Release();

    phase = "description";
    // Twice: the second gives the first text back.
    for (const std::u16string description : {u"text", u"second"}) {
      const Result set = info->SetDescription(description.c_str());
      Expect(set == ResultOk || set == ResultFalse, "SetDescription answered " + Hex(set));
      char16_t text[8];
      length = kSentinel;
      Expect(info->GetDescription(text, &length) == ResultOk, "GetDescription failed");
      Expect(length == (set == ResultOk ? description.size() + 1 : 0u), "GetDescription after SetDescription");
    }
  }

  devhost::DevHost& host_;
  devhost::QGetCodecIteratorFunction entry_;
  std::deque<TestItem> items_;
  ICodecIterator* iterator_ = nullptr;
  std::vector<ICodecInfo*> infos_;
  IItemCollection* collection_ = nullptr;
};

// A fresh host and module for each run of the session.
struct FreshModule {
  FreshModule() {
    host.RecordCalls(false);
    host.settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
    host.settings().language = 1;  // German: the string file is read too
    std::string error;
    module = devhost::LoadedModule::Load(testing_support::ModulePath(), &error);
    if (!module) throw std::runtime_error(error);
#if defined(_WIN32)
    strict.emplace(module->handle());
#endif
  }

#if defined(_WIN32)
  // The chain must hold at every point, whatever else a raising call left.
  ~FreshModule() { EXPECT_EQ(strict->ChainFindings(), ""); }
#endif

  // Unloads and answers what was not given back, "" when all was.
  std::string Finish(Session& session) {
    session.Release();
    module->Unload();
    std::string why;
    host.AllGivenBack(&why);
    for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
#if defined(_WIN32)
    const std::string sections = strict->SectionFindings();
    if (!sections.empty()) why += (why.empty() ? "" : "; ") + sections;
#endif
    return why;
  }

  devhost::DevHost host;
  std::unique_ptr<devhost::LoadedModule> module;
#if defined(_WIN32)
  // Windows as it raises and unwinds: the module's RtlUnwind, its critical
  // sections and every dispatch's chain held to what Windows does.
  std::optional<devhost::StrictWindows> strict;
#endif
};

std::uint64_t CountAllocations() {
  FreshModule run;
  Session session(run.host, run.module->entry());
  session.Run();
  const std::uint64_t count = run.host.memory().stats().allocations;
  EXPECT_EQ(run.Finish(session), "");
  return count;
}

TEST(AllocationFailureSweep, EveryAllocationFailingInTurnAndFromThereOn) {
  const std::uint64_t k = CountAllocations();
  ASSERT_GT(k, 200u);
  for (bool fromThereOn : {false, true}) {
    for (std::uint64_t n = 1; n <= k + 1; ++n) {
      SCOPED_TRACE((fromThereOn ? "from allocation " : "only allocation ") + std::to_string(n));
      FreshModule run;
      if (fromThereOn) {
        run.host.memory().FailFrom(n);
      } else {
        run.host.memory().FailNth(n);
      }
      Session session(run.host, run.module->entry());
      session.Run();
      run.host.memory().ResetFailures();
      ASSERT_EQ(run.Finish(session), "");
    }
  }
}

// A new iterator and codec info from the same module and host, as a host
// would ask for them after an exception: "" when they came.
std::string StillUsable(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry) {
  ICodecIterator* iterator = nullptr;
  if (entry(&iterator, host.provider(), host.hostContext()) != ResultOk || !iterator) return "no iterator";
  ICodecInfo* info = nullptr;
  const Result made = iterator->GetCodecInfo(0, &info);
  std::uint32_t length = 0;
  const bool named = made == ResultOk && info->GetName(nullptr, &length) == ResultOk && length > 0;
  if (made == ResultOk) info->Release();
  iterator->Release();
  return named ? "" : "no named codec info";
}

// The three ways a host call raises. A call that gives something back (a
// Free, a Release, a ReleaseService) may have done so or not when it raises.
enum class Raising {
  Before,       // the call raises before its work
  After,        // a call that gives back does so, then raises
  FromThereOn,  // that call and every later one raise: those that give back after their work, the others before
};

const char* Name(Raising raising) {
  switch (raising) {
    case Raising::Before: return "before its work";
    case Raising::After: return "after its work";
    case Raising::FromThereOn: return "from there on";
  }
  return "";
}

// Which call of this thread raises and how; every thread counts its own calls,
// so that threads running sessions at the same time raise each at its own.
thread_local std::size_t t_calls = 0;
thread_local std::size_t t_raiseAt = SIZE_MAX;
thread_local Raising t_raising = Raising::Before;

void ArmThisThread(std::size_t k, Raising raising) {
  t_calls = 0;
  t_raiseAt = k;
  t_raising = raising;
}
void DisarmThisThread() { t_raiseAt = SIZE_MAX; }

// The host's hooks, reading the thread's own arming.
void RaiseAsArmed(devhost::DevHost& host) {
  host.beforeCall = [](const HostCall&) { ++t_calls; };
  host.raiseWhen = [](const HostCall& call) {
    const std::size_t n = t_calls - 1;
    if (t_raising == Raising::Before) return n == t_raiseAt;
    return t_raising == Raising::FromThereOn && n >= t_raiseAt && !GivesBack(call);
  };
  host.raiseAfterWhen = [](const HostCall& call) {
    const std::size_t n = t_calls - 1;
    if (t_raising == Raising::After) return n == t_raiseAt;
    return t_raising == Raising::FromThereOn && n >= t_raiseAt && GivesBack(call);
  };
}

// What a module must never do, whatever the host raised: give a block or a
// reference back twice, give back a service more often than it took it,
// overrun a block.
std::string Unsound(devhost::DevHost& host) {
  std::string why;
  auto add = [&](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
  const auto stats = host.memory().stats();
  if (stats.unknownFrees) add(std::to_string(stats.unknownFrees) + " frees of unknown blocks");
  if (stats.guardViolations) add(std::to_string(stats.guardViolations) + " blocks overran");
  for (const std::string& v : host.contractViolations()) add(v);
  for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName}) {
    if (host.releases(service) > host.acquisitions(service)) add(std::string(service) + " given back too often");
  }
  return why;
}

// Where nothing may stay behind: wherever a call raised before its work
// that gives nothing back, and wherever a give-back raised after its work
// except in a destructor, whose giving back ends at a release that raises.
// From there on, a clean-up stops at its first give-back.
bool MustLeaveNothing(Raising raising, const std::string& phase, const HostCall& call) {
  switch (raising) {
    case Raising::Before: return !GivesBack(call);
    case Raising::After: return phase != "codec info release" && phase != "iterator release";
    case Raising::FromThereOn: return false;
  }
  return false;
}

// Per stage of the session, over the points raised there: how many the module
// answered (the exception ended in it), how many passed on to the host, and
// how many left something behind.
struct Tally {
  int answered = 0;
  int passed = 0;
  int left = 0;
};
using Tallies = std::map<std::string, Tally>;

void Print(const std::string& title, const Tallies& tallies) {
  std::printf("%s\n  %-20s %8s %8s %8s\n", title.c_str(), "stage", "answered", "passed", "left");
  for (const auto& [stage, tally] : tallies) {
    std::printf("  %-20s %8d %8d %8d\n", stage.c_str(), tally.answered, tally.passed, tally.left);
  }
  std::fflush(stdout);
}

// Every host call of a session with the session's phase. The unload's
// calls, the last, have the phase "unload".
std::vector<std::pair<std::string, HostCall>> ReferenceCalls() {
  std::vector<std::pair<std::string, HostCall>> calls;
  FreshModule run;
  Session session(run.host, run.module->entry());
  run.host.beforeCall = [&](const HostCall& call) { calls.emplace_back(session.phase, call); };
  session.Run();
  session.phase = "unload";
  run.module->Unload();
  run.host.beforeCall = nullptr;
  EXPECT_EQ(run.Finish(session), "");
  return calls;
}

// Within GetCodecInfo, what follows the first error-manager request (the
// constructor's) is Initialize, whose exception passes on.
bool InInitialize(const std::vector<std::pair<std::string, HostCall>>& calls, std::size_t k) {
  if (calls[k].first != "GetCodecInfo") return false;
  for (std::size_t j = k; j-- > 0 && calls[j].first == "GetCodecInfo";) {
    if (calls[j].second == HostCall{HostCallKind::ProviderAcquireService, kErrorManagerServiceName}) return true;
  }
  return false;
}

// Each host call of a session raises in turn, in each of the three ways.
// Where the module guards, it answers as it says (the making of the iterator
// and of codec infos: ResultFailure; two buffers of the iterator's loading:
// loading goes on; SetDescription: ResultFalse; a codec info's destructor and
// the unload: quietly). Elsewhere the exception passes to the host: from
// Initialize with the codec info taken down on the way. Either way every lock
// is left, nothing is given back twice, and the module answers the next call.
// An exception raised in place of giving something back leaves that taken,
// and one raised while something is given back may end the giving back
// (a destructor's releases stop at one that raises); everywhere else
// nothing stays behind.
TEST(HostFaultSweep, EveryHostCallRaisingInTurnInEachWay) {
  const auto calls = ReferenceCalls();
  ASSERT_GT(calls.size(), 500u);

#if defined(_WIN32)
  std::uint64_t strictUnwinds = 0;  // through the strict host's RtlUnwind
#endif
  for (Raising raising : {Raising::Before, Raising::After, Raising::FromThereOn}) {
    Tallies tallies;
    std::set<std::string> raisedOutOf;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const auto& [phase, call] = calls[k];
      if (raising == Raising::After && !GivesBack(call)) continue;
      SCOPED_TRACE(std::to_string(k) + ": " + Text(call) + " in " + phase + ", raising " + Name(raising));
      FreshModule run;
      Session session(run.host, run.module->entry());
      RaiseAsArmed(run.host);
      ArmThisThread(k, raising);
      bool passed = devhost::HostExceptionLeft([&] { session.Run(); });
      const bool inUnload = phase == "unload";
      if (inUnload) {
        EXPECT_FALSE(passed);
        session.phase = "unload";
        passed = devhost::HostExceptionLeft([&] { run.module->Unload(); });
        EXPECT_FALSE(passed) << "the unload stops a host exception";
      }
      DisarmThisThread();
      if (passed) raisedOutOf.insert(session.phase);
      if (!inUnload) {
        EXPECT_EQ(StillUsable(run.host, run.module->entry()), "");
      }

      const std::string left = run.Finish(session);
#if defined(_WIN32)
      strictUnwinds += run.strict->unwinds();
#endif
      EXPECT_EQ(Unsound(run.host), "");
      const bool inInitialize = InInitialize(calls, k);
      if (MustLeaveNothing(raising, phase, call)) {
        EXPECT_EQ(left, "");
      }
      // Where the module guards, nothing passes (from there on, the calls
      // after the guarded one raise too).
      if (raising != Raising::FromThereOn) {
        if (phase == "GetCodecInfo" && !inInitialize) {
          EXPECT_FALSE(passed) << "the making of a codec info is guarded";
        }
        if (phase == "codec info release") {
          EXPECT_FALSE(passed && call.kind == HostCallKind::ErrorManagerRelease);
        }
      }
      Tally& tally = tallies[inInitialize ? "Initialize" : phase];
      ++(passed ? tally.passed : tally.answered);
      tally.left += !left.empty();
    }
    Print(std::string("raising ") + Name(raising) + ", " + std::to_string(calls.size()) + " calls", tallies);
    // Exceptions did reach the host from the unguarded places.
    EXPECT_TRUE(raisedOutOf.count("codec info"));
    EXPECT_TRUE(raisedOutOf.count("collection"));
  }
#if defined(_WIN32)
  EXPECT_GT(strictUnwinds, 0u) << "the module's frames unwound through the strict host's RtlUnwind";
#endif
}

// Eight host threads run sessions of one bound module at the same time, each
// raising at its own kth call in each of the three ways (every eighth call,
// to keep the time modest). The same holds as above, over all eight.
TEST(HostFaultSweep, EightThreadsRaisingAtTheSameTime) {
  constexpr int kThreads = 8;
  constexpr std::size_t kStride = 8;
  // The calls of one session on a thread of its own, the module bound first.
  std::vector<std::pair<std::string, HostCall>> threadCalls;
  {
    FreshModule run;
    ASSERT_EQ(StillUsable(run.host, run.module->entry()), "");
    std::thread([&] {
      Session session(run.host, run.module->entry());
      run.host.beforeCall = [&](const HostCall& call) { threadCalls.emplace_back(session.phase, call); };
      session.Run();
      run.host.beforeCall = nullptr;
    }).join();
    run.module->Unload();
  }
  ASSERT_GT(threadCalls.size(), 500u);

  for (Raising raising : {Raising::Before, Raising::After, Raising::FromThereOn}) {
    Tallies tallies;
    for (std::size_t k = 0; k < threadCalls.size(); k += kStride) {
      const auto& [phase, call] = threadCalls[k];
      if (raising == Raising::After && !GivesBack(call)) continue;
      SCOPED_TRACE(std::to_string(k) + ": " + Text(call) + " in " + phase + ", raising " + Name(raising));
      FreshModule run;
      ASSERT_EQ(StillUsable(run.host, run.module->entry()), "");  // binds before the threads start
      RaiseAsArmed(run.host);
      std::deque<Session> sessions;
      for (int t = 0; t < kThreads; ++t) sessions.emplace_back(run.host, run.module->entry());
      bool passed[kThreads] = {};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          ArmThisThread(k, raising);
          passed[t] = devhost::HostExceptionLeft([&] { sessions[t].Run(); });
          DisarmThisThread();
        });
      }
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(StillUsable(run.host, run.module->entry()), "");
      // All eight from one other thread, which a lock left held would stop.
      testing_support::RunOnAnotherThread([&] {
        for (Session& session : sessions) session.ReleaseHeld();
      });
      std::string left;
      for (Session& session : sessions) {
        session.CheckItems();
        for (const std::string& p : session.problems) left += (left.empty() ? "" : "; ") + p;
      }
      run.module->Unload();
      std::string why;
      run.host.AllGivenBack(&why);
      left += why;
#if defined(_WIN32)
      left += run.strict->SectionFindings();
#endif
      EXPECT_EQ(Unsound(run.host), "");
      if (MustLeaveNothing(raising, phase, call)) {
        EXPECT_EQ(left, "");
      }
      Tally& tally = tallies[InInitialize(threadCalls, k) ? "Initialize" : phase];
      for (bool p : passed) ++(p ? tally.passed : tally.answered);
      tally.left += !left.empty();
    }
    Print(std::string("eight threads raising ") + Name(raising) + ", every " + std::to_string(kStride) +
              "th of " + std::to_string(threadCalls.size()) + " calls",
          tallies);
  }
}

#if defined(_WIN32)
// A continuable host exception (RaiseException without
// EXCEPTION_NONCONTINUABLE) at each host call in turn, which the host's own
// frame below the module resumes. Where no frame of the module stops it, the
// module goes on as if nothing had happened: the same host calls in the same
// order, the same answers, nothing given back early, no lock left. Where the
// module stops host exceptions, it stops this one too and answers as for any.
TEST(HostFaultSweep, ContinuableExceptionsResumedBelowTheModule) {
  std::vector<HostCall> reference;
  std::vector<std::string> phases;
  {
    FreshModule run;
    run.host.RecordCalls(true);
    Session session(run.host, run.module->entry());
    run.host.beforeCall = [&](const HostCall&) { phases.push_back(session.phase); };
    session.Run();
    run.host.beforeCall = nullptr;
    reference = run.host.calls();
    ASSERT_EQ(run.Finish(session), "");
  }
  ASSERT_EQ(reference.size(), phases.size());
  Tallies tallies;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    SCOPED_TRACE(std::to_string(k) + ": " + Text(reference[k]) + " in " + phases[k]);
    FreshModule run;
    run.host.RecordCalls(true);
    run.host.raiseContinuable = true;
    Session session(run.host, run.module->entry());
    RaiseAsArmed(run.host);
    ArmThisThread(k, Raising::Before);
    const std::uint32_t resumed = devhost::ResumedHostExceptions([&] { session.Run(); });
    DisarmThisThread();
    const std::vector<HostCall> calls = run.host.calls();
    EXPECT_LE(resumed, 1u);
    const std::string left = run.Finish(session);
    EXPECT_EQ(Unsound(run.host), "");
    Tally& tally = tallies[phases[k]];
    if (resumed) {
      ++tally.passed;
      EXPECT_EQ(calls, reference) << "the module did not go on as if nothing had happened";
      EXPECT_EQ(left, "");
    } else {
      ++tally.answered;
      const std::string guarded[] = {"QGetCodecIterator", "GetCodecInfo", "description", "codec info release"};
      EXPECT_NE(std::find(std::begin(guarded), std::end(guarded), phases[k]), std::end(guarded))
          << "stopped where the module does not guard";
      if (!GivesBack(reference[k])) {
        EXPECT_EQ(left, "");
      }
    }
    tally.left += !left.empty();
  }
  Print("continuable, resumed below the module (passed: resumed), " + std::to_string(reference.size()) + " calls",
        tallies);
}

// Only the host's C++ exceptions are the module's to stop. An access
// violation or another compiler's exception raised where it stops those (the
// making of the iterator and of a codec info, a guarded buffer of the
// iterator's loading) reaches the host, with every lock left and everything
// given back on the way.
TEST(HostFaultSweep, OtherExceptionsAreNeverStopped) {
  const std::uint32_t codes[] = {devhost::kAccessViolation, 0xE0434352};
  const HostCall places[] = {{HostCallKind::HostInfoGetFolderPath, "buffer"},
                             {HostCallKind::HostInfoGetLanguage},
                             {HostCallKind::ProviderAcquireService, kErrorManagerServiceName}};
  for (std::uint32_t code : codes) {
    for (const HostCall& place : places) {
      SCOPED_TRACE(Hex(code) + " at " + Text(place));
      FreshModule run;
      Session session(run.host, run.module->entry());
      // Raised from beforeCall, where the call's entry is still alive: it leaks.
      run.host.beforeCall = [&](const HostCall& call) {
        if (call == place) devhost::RaiseStructuredException(code);
      };
      const auto left = devhost::StructuredExceptionLeft([&] { session.Run(); });
      run.host.beforeCall = nullptr;
      EXPECT_EQ(left, std::optional<std::uint32_t>(code));
      EXPECT_EQ(StillUsable(run.host, run.module->entry()), "");
      EXPECT_EQ(run.Finish(session), "");
    }
  }
}

// EnterCriticalSection raising (its wait timed out) at each Enter of a
// session in turn: the exception is no host exception and passes on, and no
// lock is left that was never entered on the way.
TEST(HostFaultSweep, AnEnterThatRaisesLeavesNoLockItDidNotEnter) {
  std::uint64_t enters = 0;
  {
    FreshModule run;
    Session session(run.host, run.module->entry());
    const std::uint64_t before = run.strict->sectionsEntered();
    session.Run();
    enters = run.strict->sectionsEntered() - before;
    EXPECT_EQ(run.Finish(session), "");
  }
  ASSERT_GT(enters, 100u);
  for (std::uint64_t n = 1; n <= enters; ++n) {
    SCOPED_TRACE("Enter " + std::to_string(n) + " of " + std::to_string(enters) + " raising");
    FreshModule run;
    Session session(run.host, run.module->entry());
    devhost::RaiseAtEnter(n);
    const auto left = devhost::StructuredExceptionLeft([&] { session.Run(); });
    devhost::RaiseAtEnter(0);
    EXPECT_EQ(left, std::optional<std::uint32_t>(0xC0000194u));  // the possible-deadlock time-out
    const std::string sections = run.strict->SectionFindings();
    EXPECT_EQ(sections.find("left but not entered"), std::string::npos) << sections;
    // What the session held stays: an object whose count could not change
    // is not released on a guess; the unload gives back what the module holds.
  }
}
#endif

// The host answering failure where it can: services refused, tables not
// opened, null strings. The same expectations as above, without exceptions.
TEST(HostRefusalSweep, EachRefusalInTurn) {
  for (const scenarios::Refusal& refusal : scenarios::HostRefusals()) {
    SCOPED_TRACE(refusal.what);
    FreshModule run;
    refusal.arrange(run.host.settings());
    Session session(run.host, run.module->entry());
    session.Run();
    // What the refusal makes the module answer beyond a session's codes.
    auto& problems = session.problems;
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [&](const std::string& p) {
                                    return (refusal.codecInfosAnswerTheHostsCode &&
                                            p == "GetCodecInfo answered " + Hex(devhost::kHostFailure)) ||
                                           (refusal.recordsAnswerTheTable && p.rfind("GetFormatRecord answered", 0) == 0);
                                  }),
                   problems.end());
    EXPECT_EQ(run.Finish(session), "");
  }
}

}  // namespace
