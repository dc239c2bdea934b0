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
#include "scenarios/fault_sweep.h"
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
using scenarios::FaultKind;
using scenarios::Phase;
using scenarios::PhasedCall;
using scenarios::PhaseName;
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
  Session(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry,
          scenarios::Judgement judgement = SweepJudgement())
      : scenarios::Session(host, entry, std::move(judgement)) {}

  // Gives back what a session that was cut short still holds, from a second
  // thread: a lock the first one left held would stop it there.
  void Release() {
    testing_support::RunOnAnotherThread([&] { ReleaseHeld(); });
    CheckItems();
  }
};

// The module under test as the sweeps load it: German, so that the string
// file is read too.
scenarios::ModuleUnderTest TestModule() {
  return {testing_support::ModulePath(), devhost::HostFolderText(devhost::ProgramFolder()), 1};
}

// A fresh host and module for each run of the session.
struct FreshModule : scenarios::Rig {
  FreshModule() : Rig(TestModule(), {Hex, {}}) {
    if (!module) throw std::runtime_error(error);
#if defined(_WIN32)
    strict.emplace(module->handle());
#endif
  }

#if defined(_WIN32)
  // The chain must hold at every point, whatever else a raising call left.
  ~FreshModule() override { EXPECT_EQ(strict->ChainFindings(), ""); }
  std::string HostFindings() override { return strict->SectionFindings(); }
#endif

  // Unloads and answers what was not given back, "" when all was.
  std::string Finish(Session& session) {
    session.Release();
    module->Unload();
    std::string why;
    host.AllGivenBack(&why);
    for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
    const std::string sections = HostFindings();
    if (!sections.empty()) why += (why.empty() ? "" : "; ") + sections;
    return why;
  }

#if defined(_WIN32)
  // Windows as it raises and unwinds: the module's RtlUnwind, its critical
  // sections and every dispatch's chain held to what Windows does.
  std::optional<devhost::StrictWindows> strict;
#endif
};

// The sweep as the tests run it: each point on a fresh module under the
// strict host on Windows, the unload's host calls raising in turn too.
scenarios::SweepSetting Setting(bool unloadPoints = true) {
  scenarios::SweepSetting setting;
  setting.fresh = [] { return std::make_unique<FreshModule>(); };
  setting.judgement = SweepJudgement();
  setting.unloadPoints = unloadPoints;
  return setting;
}

// What a point left: not given back after the unload, the session's
// problems, the strict host's findings; "" for nothing.
std::string Left(const scenarios::Point& p) {
  std::string why = p.notGivenBack;
  for (const std::string& problem : p.session->problems) why += (why.empty() ? "" : "; ") + problem;
  const std::string host = p.rig->HostFindings();
  if (!host.empty()) why += (why.empty() ? "" : "; ") + host;
  return why;
}

TEST(AllocationFailureSweep, EveryAllocationFailingInTurnAndFromThereOn) {
  const scenarios::SweepSetting setting = Setting();
  const scenarios::Reference reference = scenarios::ReferenceRun(setting);
  ASSERT_EQ(reference.problem, "");
  ASSERT_GT(reference.allocations, 200u);
  for (FaultKind kind : {FaultKind::AllocationFailing, FaultKind::AllocationsFailingFrom}) {
    scenarios::Sweep(scenarios::FaultOf(kind), setting, reference, [](const scenarios::Point& p) {
      SCOPED_TRACE(p.label);
      EXPECT_EQ(Left(p), "");
      return !::testing::Test::HasFailure();
    });
    if (::testing::Test::HasFailure()) return;
  }
}

const char* Name(RaiseMode raising) {
  switch (raising) {
    case RaiseMode::BeforeTheWork: return "before its work";
    case RaiseMode::AfterTheWork: return "after its work";
    case RaiseMode::FromThereOn: return "from there on";
  }
  return "";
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
  std::printf("%s\n  %-24s %8s %8s %8s\n", title.c_str(), "stage", "answered", "passed", "left");
  for (const auto& [stage, tally] : tallies) {
    std::printf("  %-24s %8d %8d %8d\n", stage.c_str(), tally.answered, tally.passed, tally.left);
  }
  std::fflush(stdout);
}

// The stage a tally counts a point in: Initialize apart from the rest of the
// making of a codec info.
std::string Stage(const std::vector<PhasedCall>& calls, std::size_t k) {
  return scenarios::InInitialize(calls, k) ? "Initialize" : PhaseName(calls[k].phase);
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
  const scenarios::SweepSetting setting = Setting();
  const scenarios::Reference reference = scenarios::ReferenceRun(setting);
  ASSERT_EQ(reference.problem, "");
  const std::vector<PhasedCall>& calls = reference.calls;
  ASSERT_GT(calls.size(), 500u);

#if defined(_WIN32)
  std::uint64_t strictUnwinds = 0;  // through the strict host's RtlUnwind
#endif
  for (FaultKind kind : {FaultKind::RaisingBefore, FaultKind::RaisingAfter, FaultKind::RaisingFromThereOn}) {
    const scenarios::Fault& fault = scenarios::FaultOf(kind);
    const RaiseMode raising = fault.mode;
    Tallies tallies;
    std::set<Phase> raisedOutOf;
    scenarios::Sweep(fault, setting, reference, [&](const scenarios::Point& p) {
      const auto& [phase, call] = *p.call;
      SCOPED_TRACE(p.label + " " + Name(raising));
      EXPECT_FALSE(p.lockStays) << "a lock stays entered";
      if (phase == Phase::Unload) {
        EXPECT_FALSE(p.passedBeforeUnload);
        EXPECT_FALSE(p.passed) << "the unload stops a host exception";
      }
      if (p.passed) raisedOutOf.insert(p.session->phase);
      EXPECT_EQ(p.answers, "");
      const std::string left = Left(p);
#if defined(_WIN32)
      strictUnwinds += static_cast<FreshModule*>(p.rig)->strict->unwinds();
#endif
      // Beyond what the raising call itself would have given back, nothing
      // stays; from there on and in a destructor's giving back, only
      // soundness is judged.
      EXPECT_EQ(p.leftBehind, "");
      if (p.allowance.nothing()) {
        EXPECT_EQ(left, "");
      }
      // Where the module guards, nothing passes (from there on, the calls
      // after the guarded one raise too).
      EXPECT_TRUE(p.mayPassOut) << "the making of a codec info is guarded";
      if (raising != RaiseMode::FromThereOn && phase == Phase::CodecInfoRelease) {
        EXPECT_FALSE(p.passed && call.kind == HostCallKind::ErrorManagerRelease);
      }
      Tally& tally = tallies[Stage(calls, p.k)];
      ++(p.passed ? tally.passed : tally.answered);
      tally.left += !left.empty();
      return !p.lockStays;
    });
    Print(std::string("raising ") + Name(raising) + ", " + std::to_string(calls.size()) + " calls", tallies);
    // Exceptions did reach the host from the unguarded places.
    EXPECT_TRUE(raisedOutOf.count(Phase::CodecInfo));
    EXPECT_TRUE(raisedOutOf.count(Phase::Collection) || raisedOutOf.count(Phase::CollectionRelease));
  }
#if defined(_WIN32)
  EXPECT_GT(strictUnwinds, 0u) << "the module's frames unwound through the strict host's RtlUnwind";
#endif
}

// Whether the kth host call of a session is made inside a destructor that
// lets a host exception through: the iterator's (every call of its release
// but the last, the Free of its block, which the destroying slot makes after
// the destructor) and the collection's, which the first codec info's release
// runs (from the collection's Provider.Release, its first call, to the Free
// of its name and sentinel; the Free of its block follows, and then the codec
// info's own HostContext.Release).
bool InAPassingDestructor(const std::vector<PhasedCall>& calls, std::size_t k) {
  const auto phaseAt = [&](std::size_t j) { return j < calls.size() ? calls[j].phase : Phase::Unload; };
  if (calls[k].phase == Phase::IteratorRelease) return phaseAt(k + 1) == Phase::IteratorRelease;
  if (calls[k].phase != Phase::CodecInfoRelease) return false;
  std::size_t provider = 0;
  while (phaseAt(provider) != Phase::CodecInfoRelease) ++provider;
  const std::size_t end = [&] {
    std::size_t j = provider;
    while (phaseAt(j) == Phase::CodecInfoRelease) ++j;
    return j;
  }();
  while (provider < end && calls[provider].call.kind != HostCallKind::ProviderRelease) ++provider;
  std::size_t context = provider;
  while (context < end && calls[context].call.kind != HostCallKind::HostContextRelease) ++context;
  return k >= provider && k + 1 < context;
}

// A host call raising inside each destructor that lets the exception through,
// before its work and after it: the exception ends the giving back (and leaves
// the iterator's Release, or ends in the codec info's destructor that released
// the collection), and the destroying slot still destroys what the unfinished
// destructor leaves, its object's critical section with it. The strict host
// counts the sections on Windows: none stays undeleted, and none entered.
TEST(HostFaultSweep, ARaiseInsideADestructorStillDestroysItsLock) {
  const scenarios::SweepSetting setting = Setting();
  const scenarios::Reference reference = scenarios::ReferenceRun(setting);
  ASSERT_EQ(reference.problem, "");
  std::set<Phase> destructors;
  for (std::size_t k = 0; k < reference.calls.size(); ++k) {
    if (InAPassingDestructor(reference.calls, k)) destructors.insert(reference.calls[k].phase);
  }
  ASSERT_EQ(destructors, (std::set<Phase>{Phase::CodecInfoRelease, Phase::IteratorRelease}));
  for (FaultKind kind : {FaultKind::RaisingBefore, FaultKind::RaisingAfter}) {
    scenarios::Fault fault = scenarios::FaultOf(kind);
    fault.isPoint = [](const scenarios::Reference& r, std::size_t k) {
      return InAPassingDestructor(r.calls, k);
    };
    std::size_t points = 0;
    scenarios::Sweep(fault, setting, reference, [&](const scenarios::Point& p) {
      SCOPED_TRACE(p.label + " " + Name(fault.mode));
      ++points;
      EXPECT_FALSE(p.lockStays) << "a lock stays entered";
      // The iterator's Release passes the exception on; the codec info's
      // destructor stops the collection's.
      EXPECT_EQ(p.passed, p.call->phase == Phase::IteratorRelease);
      EXPECT_EQ(p.answers, "");
      EXPECT_EQ(p.leftBehind, "");  // nothing given back twice
      EXPECT_EQ(p.rig->HostFindings(), "");
      return !p.lockStays;
    });
    EXPECT_GE(points, 6u) << "the iterator's four give-backs and the collection's";
  }
}

// Eight host threads run sessions of one bound module at the same time, each
// raising at its own kth call in each of the three ways (every eighth call,
// to keep the time modest). The same holds as above, over all eight.
TEST(HostFaultSweep, EightThreadsRaisingAtTheSameTime) {
  constexpr int kThreads = 8;
  constexpr std::size_t kStride = 8;
  const auto stillAnswers = [](FreshModule& run) { return scenarios::StillAnswers(run.host, run.module->entry(), Hex); };
  // The calls of one session on a thread of its own, the module bound first.
  std::vector<PhasedCall> threadCalls;
  {
    FreshModule run;
    ASSERT_EQ(stillAnswers(run), "");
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
      SCOPED_TRACE(std::to_string(k) + ": " + Text(call) + " in " + PhaseName(phase) + ", raising " + Name(raising));
      FreshModule run;
      ASSERT_EQ(stillAnswers(run), "");  // binds before the threads start
      scenarios::RaiseAsArmed(run.host);
      std::deque<Session> sessions;
      for (int t = 0; t < kThreads; ++t) sessions.emplace_back(run.host, run.module->entry());
      bool passed[kThreads] = {};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          scenarios::ArmThisThread(k, raising);
          passed[t] = devhost::HostExceptionLeft([&] { sessions[t].Run(); });
          scenarios::DisarmThisThread();
        });
      }
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(stillAnswers(run), "");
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
      left += why + run.HostFindings();
      // Eight raising points: each may have kept what its call would have
      // given back, so only soundness, and where none may keep anything, all.
      EXPECT_EQ(scenarios::Unsound(run.host), "");
      if (scenarios::AllowanceOf(raising, phase, call).nothing()) {
        EXPECT_EQ(left, "");
      }
      Tally& tally = tallies[Stage(threadCalls, k)];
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
  const scenarios::Reference session = scenarios::ReferenceRun(Setting(false));
  ASSERT_EQ(session.problem, "");
  std::vector<HostCall> reference;
  std::vector<Phase> phases;
  for (const PhasedCall& c : session.calls) {
    reference.push_back(c.call);
    phases.push_back(c.phase);
  }
  Tallies tallies;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    SCOPED_TRACE(std::to_string(k) + ": " + Text(reference[k]) + " in " + PhaseName(phases[k]));
    FreshModule run;
    run.host.RecordCalls(true);
    run.host.raiseContinuable = true;
    Session session(run.host, run.module->entry());
    scenarios::RaiseAsArmed(run.host);
    scenarios::ArmThisThread(k, RaiseMode::BeforeTheWork);
    const std::uint32_t resumed = devhost::ResumedHostExceptions([&] { session.Run(); });
    scenarios::DisarmThisThread();
    const std::vector<HostCall> calls = run.host.calls();
    EXPECT_LE(resumed, 1u);
    const std::string left = run.Finish(session);
    EXPECT_EQ(scenarios::Unsound(run.host), "");
    Tally& tally = tallies[PhaseName(phases[k])];
    if (resumed) {
      ++tally.passed;
      EXPECT_EQ(calls, reference) << "the module did not go on as if nothing had happened";
      EXPECT_EQ(left, "");
    } else {
      ++tally.answered;
      const Phase guarded[] = {Phase::Binding, Phase::MakingCodecInfo, Phase::Description, Phase::CodecInfoRelease};
      EXPECT_NE(std::find(std::begin(guarded), std::end(guarded), phases[k]), std::end(guarded))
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
      EXPECT_EQ(scenarios::StillAnswers(run.host, run.module->entry(), Hex), "");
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
    // What the refusal makes the module answer beyond a session's codes is
    // the refusal's to allow.
    scenarios::Judgement judgement = SweepJudgement();
    judgement.refusal = &refusal;
    Session session(run.host, run.module->entry(), std::move(judgement));
    session.Run();
    EXPECT_EQ(run.Finish(session), "");
  }
}

}  // namespace
