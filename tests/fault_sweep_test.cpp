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

#include "devhost/strict_windows.h"
#include "interfaces/icodec_info.h"
#include "scenarios/host_exception_judgement.h"
#include "scenarios/refusals.h"
#include "scenarios/session.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;

std::string Hex(std::uint32_t r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", r);
  return text;
}

using devhost::HostCall;
using devhost::HostCallKind;
using devhost::Text;
using scenarios::Phase;
using scenarios::PhasedCall;
using scenarios::RaiseMode;

// The sweep's session (scenarios/session.h): every slot asked, every answer
// held to its exact value and to the codes of a host that neither refuses
// nor raises, codes in hex.
scenarios::Judgement SweepJudgement() {
  scenarios::Judgement judgement;
  judgement.word = Hex;
  judgement.hostCodes = false;
  judgement.recordNotFound = false;
  judgement.exactAnswers = true;
  judgement.everySlot = true;
  return judgement;
}

class Session : public scenarios::Session {
 public:
  Session(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry)
      : scenarios::Session(host, entry, SweepJudgement()) {}

  // Gives back what a session that was cut short still holds, from a second
  // thread: a lock the first one left held would stop it there.
  void Release() {
    testing_support::RunOnAnotherThread([&] { ReleaseHeld(); });
    CheckItems();
  }
};

// How the sweep's tallies name the session's phases.
std::string Name(Phase phase) {
  switch (phase) {
    case Phase::Binding: return "QGetCodecIterator";
    case Phase::Iterator: return "iterator";
    case Phase::MakingCodecInfo: return "GetCodecInfo";
    case Phase::CodecInfo: return "codec info";
    case Phase::Collection:
    case Phase::CollectionRelease: return "collection";
    case Phase::Description: return "description";
    case Phase::CodecInfoRelease: return "codec info release";
    case Phase::IteratorRelease: return "iterator release";
    case Phase::Unload: return "unload";
  }
  return "";
}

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

const char* Name(RaiseMode raising) {
  switch (raising) {
    case RaiseMode::BeforeTheWork: return "before its work";
    case RaiseMode::AfterTheWork: return "after its work";
    case RaiseMode::FromThereOn: return "from there on";
  }
  return "";
}

// Which call of this thread raises and how; every thread counts its own calls,
// so that threads running sessions at the same time raise each at its own.
thread_local std::size_t t_calls = 0;
thread_local std::size_t t_raiseAt = SIZE_MAX;
thread_local RaiseMode t_raising = RaiseMode::BeforeTheWork;

void ArmThisThread(std::size_t k, RaiseMode raising) {
  t_calls = 0;
  t_raiseAt = k;
  t_raising = raising;
}
void DisarmThisThread() { t_raiseAt = SIZE_MAX; }

// The host's hooks, reading the thread's own arming.
void RaiseAsArmed(devhost::DevHost& host) {
  host.beforeCall = [](const HostCall&) { ++t_calls; };
  host.raiseWhen = [](const HostCall& call) {
    return scenarios::RaisesBefore(t_raising, t_calls - 1, t_raiseAt, call);
  };
  host.raiseAfterWhen = [](const HostCall& call) {
    return scenarios::RaisesAfter(t_raising, t_calls - 1, t_raiseAt, call);
  };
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

// Every host call of a session with the session's phase and name. The
// unload's calls, the last, have the phase Unload.
std::vector<PhasedCall> ReferenceCalls() {
  std::vector<PhasedCall> calls;
  FreshModule run;
  Session session(run.host, run.module->entry());
  run.host.beforeCall = [&](const HostCall& call) { calls.push_back({session.phase, call}); };
  session.Run();
  session.phase = Phase::Unload;
  run.module->Unload();
  run.host.beforeCall = nullptr;
  EXPECT_EQ(run.Finish(session), "");
  return calls;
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
  for (RaiseMode raising : {RaiseMode::BeforeTheWork, RaiseMode::AfterTheWork, RaiseMode::FromThereOn}) {
    Tallies tallies;
    std::set<std::string> raisedOutOf;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const auto& [phase, call] = calls[k];
      if (raising == RaiseMode::AfterTheWork && !scenarios::GivesBack(call)) continue;
      SCOPED_TRACE(std::to_string(k) + ": " + Text(call) + " in " + Name(phase) + ", raising " + Name(raising));
      FreshModule run;
      Session session(run.host, run.module->entry());
      RaiseAsArmed(run.host);
      ArmThisThread(k, raising);
      bool passed = devhost::HostExceptionLeft([&] { session.Run(); });
      const bool inUnload = phase == Phase::Unload;
      if (inUnload) {
        EXPECT_FALSE(passed);
        session.phase = Phase::Unload;
        passed = devhost::HostExceptionLeft([&] { run.module->Unload(); });
        EXPECT_FALSE(passed) << "the unload stops a host exception";
      }
      DisarmThisThread();
      if (passed) raisedOutOf.insert(Name(session.phase));
      if (!inUnload) {
        EXPECT_EQ(StillUsable(run.host, run.module->entry()), "");
      }

      const std::string left = run.Finish(session);
#if defined(_WIN32)
      strictUnwinds += run.strict->unwinds();
#endif
      const scenarios::Allowance allowance = scenarios::AllowanceOf(raising, phase, call);
      // Beyond what the raising call itself would have given back, nothing
      // stays; from there on and in a destructor's giving back, only
      // soundness is judged.
      EXPECT_EQ(scenarios::LeftBehind(run.host, allowance), "");
      if (allowance.nothing()) {
        EXPECT_EQ(left, "");
      }
      // Where the module guards, nothing passes (from there on, the calls
      // after the guarded one raise too).
      if (passed) {
        EXPECT_TRUE(scenarios::MayPassOut(raising, phase, calls, k)) << "the making of a codec info is guarded";
      }
      if (raising != RaiseMode::FromThereOn && phase == Phase::CodecInfoRelease) {
        EXPECT_FALSE(passed && call.kind == HostCallKind::ErrorManagerRelease);
      }
      const bool inInitialize = scenarios::InInitialize(calls, k);
      Tally& tally = tallies[inInitialize ? "Initialize" : Name(phase)];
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
  std::vector<PhasedCall> threadCalls;
  {
    FreshModule run;
    ASSERT_EQ(StillUsable(run.host, run.module->entry()), "");
    std::thread([&] {
      Session session(run.host, run.module->entry());
      run.host.beforeCall = [&](const HostCall& call) { threadCalls.push_back({session.phase, call}); };
      session.Run();
      run.host.beforeCall = nullptr;
    }).join();
    run.module->Unload();
  }
  ASSERT_GT(threadCalls.size(), 500u);

  for (RaiseMode raising : {RaiseMode::BeforeTheWork, RaiseMode::AfterTheWork, RaiseMode::FromThereOn}) {
    Tallies tallies;
    for (std::size_t k = 0; k < threadCalls.size(); k += kStride) {
      const auto& [phase, call] = threadCalls[k];
      if (raising == RaiseMode::AfterTheWork && !scenarios::GivesBack(call)) continue;
      SCOPED_TRACE(std::to_string(k) + ": " + Text(call) + " in " + Name(phase) + ", raising " + Name(raising));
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
      // Eight raising points: each may have kept what its call would have
      // given back, so only soundness, and where none may keep anything, all.
      EXPECT_EQ(scenarios::Unsound(run.host), "");
      if (scenarios::AllowanceOf(raising, phase, call).nothing()) {
        EXPECT_EQ(left, "");
      }
      Tally& tally = tallies[scenarios::InInitialize(threadCalls, k) ? "Initialize" : Name(phase)];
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
  std::vector<Phase> phases;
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
    SCOPED_TRACE(std::to_string(k) + ": " + Text(reference[k]) + " in " + Name(phases[k]));
    FreshModule run;
    run.host.RecordCalls(true);
    run.host.raiseContinuable = true;
    Session session(run.host, run.module->entry());
    RaiseAsArmed(run.host);
    ArmThisThread(k, RaiseMode::BeforeTheWork);
    const std::uint32_t resumed = devhost::ResumedHostExceptions([&] { session.Run(); });
    DisarmThisThread();
    const std::vector<HostCall> calls = run.host.calls();
    EXPECT_LE(resumed, 1u);
    const std::string left = run.Finish(session);
    EXPECT_EQ(scenarios::Unsound(run.host), "");
    Tally& tally = tallies[Name(phases[k])];
    if (resumed) {
      ++tally.passed;
      EXPECT_EQ(calls, reference) << "the module did not go on as if nothing had happened";
      EXPECT_EQ(left, "");
    } else {
      ++tally.answered;
      const std::string guarded[] = {"QGetCodecIterator", "GetCodecInfo", "description", "codec info release"};
      EXPECT_NE(std::find(std::begin(guarded), std::end(guarded), Name(phases[k])), std::end(guarded))
          << "stopped where the module does not guard";
      if (!scenarios::GivesBack(reference[k])) {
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
