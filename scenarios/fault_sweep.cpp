/*
 * Runs a session against the module once with nothing failing, then again in a fresh rig for each
 * point where a fault can strike, and hands each outcome to a judge. The clean run supplies the
 * points: its host calls in order, its number of allocations and the services it acquired. A raise
 * finds its call by a count kept per thread, so the faulted session must start counting where the
 * clean one started recording. After a raise the sweep disarms, tries the module from a second
 * thread and only then unloads it. FaultCheck joins these steps and turns the outcomes into
 * findings.
 */
#include "scenarios/fault_sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "devhost/host_call.h"
#include "devhost/host_raise.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"

namespace scenarios {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using devhost::Text;

std::string PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Binding: return "QGetCodecIterator";
    case Phase::Iterator: return "the iterator";
    case Phase::MakingCodecInfo: return "GetCodecInfo";
    // Two phases share one text, so a report does not tell them apart.
    case Phase::CodecInfo:
    case Phase::Description: return "a codec info";
    case Phase::Collection: return "a collection";
    case Phase::CollectionRelease: return "a collection's Release";
    case Phase::CodecInfoRelease: return "a codec info's Release";
    case Phase::IteratorRelease: return "the iterator's Release";
    case Phase::Unload: return "the unload";
  }
  return "";
}

// --- Raising by thread ---------------------------------------------------------

namespace {

// Kept per thread so that host calls made by another thread neither advance the count nor raise.
// SIZE_MAX as the position means that this thread is not armed.
thread_local std::size_t t_calls = 0;
thread_local std::size_t t_raiseAt = SIZE_MAX;
thread_local RaiseMode t_raising = RaiseMode::BeforeTheWork;

}  // namespace

// Has to run on the thread that makes the calls, right before the session: the count restarts at
// 0, and k is the zero-based index of a call from here on.
void ArmThisThread(std::size_t k, RaiseMode mode) {
  t_calls = 0;
  t_raiseAt = k;
  t_raising = mode;
}

void DisarmThisThread() { t_raiseAt = SIZE_MAX; }

void RaiseAsArmed(devhost::DevHost& host) {
  host.beforeCall = [](const HostCall&) { ++t_calls; };
  // beforeCall has already counted the current call, hence the minus one: at the third call
  // t_calls is 3 and the index is 2, the same as its place in the reference's calls.
  host.raiseWhen = [](const HostCall& call) { return RaisesBefore(t_raising, t_calls - 1, t_raiseAt, call); };
  host.raiseAfterWhen = [](const HostCall& call) { return RaisesAfter(t_raising, t_calls - 1, t_raiseAt, call); };
}

// Removes the hooks for all threads, where DisarmThisThread affects just its caller.
void StopRaising(devhost::DevHost& host) {
  host.beforeCall = nullptr;
  host.raiseWhen = nullptr;
  host.raiseAfterWhen = nullptr;
}

std::string StillAnswers(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry,
                         const std::function<std::string(Result)>& word) {
  ICodecIterator* it = nullptr;
  // An empty answer means that all went well; any other text says what failed. The module must
  // still be loaded, and whatever was obtained is released before returning.
  if (entry(&it, host.provider(), host.hostContext()) != ResultOk || !it) return "no iterator";
  ICodecInfo* info = nullptr;
  const Result made = it->GetCodecInfo(0, &info);
  std::string why = made == ResultOk && info ? "" : "GetCodecInfo(0) answered " + word(made);
  if (why.empty()) {
    std::uint32_t length = 0;
    const Result named = info->GetName(nullptr, &length);
    if (named != ResultOk || length == 0) why = "the codec info at 0 has no name: GetName answered " + word(named);
    info->Release();
  }
  it->Release();
  return why;
}

// A flag, polled, rather than a future: under Wine a future's timed wait can
// miss its wake-up.
bool ReturnsOnAnotherThread(const std::function<void()>& body) {
  // Shared with the thread because it can outlive this call: after a timeout the detached thread
  // still needs the flag to write to.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body, done] {
    body();
    *done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Asked once more after the loop, so a body that finished right at the deadline still counts. A
  // stuck thread is detached because join would wait for it forever, and destroying a joinable
  // thread ends the program.
  if (!*done) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// --- The reference and the kinds -------------------------------------------------

Reference ReferenceRun(const SweepSetting& setting) {
  Reference reference;
  const std::unique_ptr<Rig> run = setting.fresh();
  if (!run->module) {
    reference.error = run->error;
    return reference;
  }
  Judgement judgement = setting.judgement;
  // The clean run has no earlier run to be held to, so the setting's judgement is copied and
  // changed for this session.
  judgement.hostCodes = false;
  judgement.reference = nullptr;
  Session session(run->host, run->module->entry(), std::move(judgement));
  // Set after the session is made, the same place at which Sweep arms its fault, so that the
  // indexes of the two runs agree. The hook refers to local variables and is cleared below before
  // they go.
  run->host.beforeCall = [&](const HostCall& call) { reference.calls.push_back({session.phase, call}); };
  session.Run();
  reference.allocations = run->host.memory().stats().allocations;
  // The session does not unload the module itself, so the phase is set by hand for the calls
  // recorded from here.
  if (setting.unloadPoints) {
    session.phase = Phase::Unload;
    run->module->Unload();
  }
  run->host.beforeCall = nullptr;
  // Assigns the Seen part alone; the calls and allocations already recorded stay.
  static_cast<Seen&>(reference) = session.seen;
  // Keeps each service once, in the order of first use: acquiring A, B, A gives [A, B] and so two
  // points, not three.
  for (const PhasedCall& c : reference.calls) {
    if (c.call.kind != HostCallKind::ProviderAcquireService) continue;
    const std::string& service = c.call.argument;
    if (std::find(reference.services.begin(), reference.services.end(), service) == reference.services.end()) {
      reference.services.push_back(service);
    }
  }
  // The parts are joined with "; " in a fixed order. HostFindings is asked after Finish because it
  // speaks of the time when the module has given back its last.
  std::string why = run->Finish();
  for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
  const std::string host = run->HostFindings();
  if (!host.empty()) why += (why.empty() ? "" : "; ") + host;
  reference.problem = why;
  return reference;
}

namespace {

// One point more than the clean run's allocations: with 5 of them k goes from 0 to 5, and the last
// point fails a sixth that the clean run did not make.
std::size_t Allocations(const Reference& r) { return r.allocations + 1; }
std::size_t Services(const Reference& r) { return r.services.size(); }
std::size_t Calls(const Reference& r) { return r.calls.size(); }
bool Every(const Reference&, std::size_t) { return true; }
// Limits raising after the work to the calls that give something back.
bool GivesBackAt(const Reference& r, std::size_t k) { return devhost::GivesBack(r.calls[k].call); }

std::string CallRaising(const Reference& r, std::size_t k) {
  return "call " + std::to_string(k + 1) + ", " + Text(r.calls[k].call) + " in " + PhaseName(r.calls[k].phase) +
         " raising";
}

// Ignores k because the hooks read the position from the thread's own variables, which Sweep sets
// through ArmThisThread.
void ArmRaising(devhost::DevHost& host, const Reference&, std::size_t) { RaiseAsArmed(host); }

// One row per kind: how many points it has, which of them count, how a point is labelled and how
// it is armed, then the flags that steer Sweep. The mode matters only in rows that raise; Sweep
// does not read it for the others.
const Fault kFaults[] = {
    {FaultKind::AllocationFailing, Allocations, Every,
     [](const Reference&, std::size_t k) { return "allocation " + std::to_string(k + 1) + " failing"; },
     [](devhost::DevHost& host, const Reference&, std::size_t k) { host.memory().FailNth(k + 1); }, false, true, false,
     RaiseMode::BeforeTheWork},
    {FaultKind::AllocationsFailingFrom, Allocations, Every,
     [](const Reference&, std::size_t k) { return "allocations from " + std::to_string(k + 1) + " failing"; },
     [](devhost::DevHost& host, const Reference&, std::size_t k) { host.memory().FailFrom(k + 1); }, false, true, false,
     RaiseMode::BeforeTheWork},
    {FaultKind::ServiceRefused, Services, Every,
     [](const Reference& r, std::size_t k) { return r.services[k] + " refused"; },
     [](devhost::DevHost& host, const Reference& r, std::size_t k) {
       host.settings().refusedServices[r.services[k]] = devhost::kHostFailure;
     },
     true, true, false, RaiseMode::BeforeTheWork},
    {FaultKind::RaisingBefore, Calls, Every, CallRaising, ArmRaising, true, false, true, RaiseMode::BeforeTheWork},
    {FaultKind::RaisingAfter, Calls, GivesBackAt, CallRaising, ArmRaising, true, false, true, RaiseMode::AfterTheWork},
    {FaultKind::RaisingFromThereOn, Calls, Every, CallRaising, ArmRaising, true, false, true, RaiseMode::FromThereOn},
};

}  // namespace

// Each kind needs its row in kFaults, since the search result is used without a test for the end.
const Fault& FaultOf(FaultKind kind) {
  return *std::find_if(std::begin(kFaults), std::end(kFaults), [&](const Fault& f) { return f.kind == kind; });
}

// --- The sweep -------------------------------------------------------------------

void Sweep(const Fault& fault, const SweepSetting& setting, const Reference& reference,
           const std::function<bool(const Point&)>& judge) {
  const auto note = [&](const std::string& call) {
    if (setting.note) setting.note(call);
  };
  const std::size_t points = fault.points(reference);
  for (std::size_t k = 0; k < points; ++k) {
    if (!fault.isPoint(reference, k)) continue;
    Point point;
    point.k = k;
    point.label = fault.label(reference, k);
    if (fault.raises) {
      point.call = &reference.calls[k];
      note(Text(point.call->call) + " raising in " + PhaseName(point.call->phase));
    }
    // Made anew for each point and destroyed at the end of its turn, so two development hosts are
    // never alive together. What the point refers to is therefore good only while judge runs.
    const std::unique_ptr<Rig> run = setting.fresh();
    point.rig = run.get();
    if (!run->module) {
      // Reported once and then the sweep ends, whatever judge answers.
      point.unloadable = run->error;
      judge(point);
      break;
    }
    Judgement judgement = setting.judgement;
    judgement.hostCodes = setting.hostCodes && fault.hostFails;
    judgement.reference = fault.heldToReference ? &reference : nullptr;
    Session session(run->host, run->module->entry(), std::move(judgement));
    point.session = &session;
    fault.arm(run->host, reference, k);
    if (!fault.raises) {
      session.Run();
      // Lifted before Finish, so that the unload and the final accounting run with memory
      // available.
      run->host.memory().ResetFailures();
      point.notGivenBack = run->Finish();
      if (!judge(point)) break;
      continue;
    }

    const PhasedCall& call = *point.call;
    const bool inUnload = call.phase == Phase::Unload;
    ArmThisThread(k, fault.mode);
    point.passed = devhost::HostExceptionLeft([&] { session.Run(); });
    // For a call made during the unload, the session first runs through with the fault armed. The
    // count goes on into Unload, where index k falls, just as the clean run recorded it.
    if (inUnload) {
      point.passedBeforeUnload = point.passed;
      session.phase = Phase::Unload;
      point.passed = devhost::HostExceptionLeft([&] { run->module->Unload(); });
    }
    // From here on the host must answer normally: the releases, the new session and the unload
    // below all may call it.
    DisarmThisThread();
    StopRaising(run->host);
    // The contract's guard: the making of a codec info answers ResultFailure.
    // (The entry point guards only the making of its iterator, which the host
    // cannot tell apart from the binding before it.)
    point.mayPassOut = !point.passed || MayPassOut(fault.mode, session.phase, reference.calls, k);
    // A second thread is needed because a lock that its own thread may enter again would let this
    // one through even if it had stayed entered. After an unload there is no entry point left to
    // try, so only the held objects are released.
    if (!ReturnsOnAnotherThread([&] {
          session.ReleaseHeld();
          if (!inUnload) point.answers = StillAnswers(run->host, run->module->entry(), setting.judgement.word);
        })) {
      point.lockStays = true;
      // Gives up ownership on purpose, so that the rig's end does not destroy the loaded module
      // under that thread.
      run->module.release();  // the stuck thread is in its code
      judge(point);
      break;
    }
    point.allowance = AllowanceOf(fault.mode, call.phase, call.call);
    if (!point.allowance.soundOnly) session.CheckItems(fault.mode == RaiseMode::BeforeTheWork ? &call.call : nullptr);
    note("unloading the module after " + Text(call.call) + " raised");
    run->module->Unload();
    // leftBehind takes into account what this raise is allowed to leave, while notGivenBack from
    // the next line has no such allowance.
    point.leftBehind = LeftBehind(run->host, point.allowance);
    run->host.AllGivenBack(&point.notGivenBack);
    if (!judge(point)) break;
  }
  note("");
}

// --- Levels 3 and 4 --------------------------------------------------------------

Findings FaultCheck(const ModuleUnderTest& m, const Wording& w, FaultKind kind) {
  const Fault& fault = FaultOf(kind);
  SweepSetting setting;
  setting.fresh = [&] { return std::make_unique<Rig>(m, w); };
  setting.judgement.word = w.code;
  setting.hostCodes = true;
  setting.note = w.noteCall;
  Findings f;
  const Reference reference = ReferenceRun(setting);
  // Points taken from a session that already fails would prove nothing about the fault, so the
  // check ends with the clean run's own problem.
  if (!reference.error.empty() || !reference.problem.empty()) {
    f.Add(!reference.error.empty()           ? reference.error
          : fault.raises                      ? "with nothing raising: " + reference.problem
                                              : "with nothing failing: " + reference.problem);
    return f;
  }
  std::size_t raised = 0;
  std::size_t passedOn = 0;
  Sweep(fault, setting, reference, [&](const Point& p) {
    const std::string at = p.label + ": ";
    ++raised;
    if (!p.unloadable.empty()) {
      f.Add(at + p.unloadable);
      return false;
    }
    const std::vector<std::string>& problems = p.session->problems;
    // A fault that does not raise gives one finding per point: what was not given back, then the
    // first problem and the number of others. With three problems it ends in "and 2 more".
    if (!fault.raises) {
      std::string why = p.notGivenBack;
      if (!problems.empty()) {
        why += (why.empty() ? "" : "; ") + problems[0];
        if (problems.size() > 1) why += " and " + std::to_string(problems.size() - 1) + " more";
      }
      if (!why.empty()) f.Add(at + why);
      return true;
    }
    passedOn += p.passed;
    // Names the phase the session had reached when the exception came out, not the phase recorded
    // for the call.
    if (!p.mayPassOut) {
      f.Add(at + "the exception passed out of " + PhaseName(p.session->phase) + ", which must answer ResultFailure");
    }
    if (p.lockStays) {
      f.Add(at + "a lock stays entered: a second thread giving back what the session held did not return");
      return false;
    }
    for (const std::string& problem : problems) f.Add(at + problem);
    if (!p.answers.empty()) f.Add(at + "afterwards the module answers no new session: " + p.answers);
    if (!p.leftBehind.empty()) f.Add(at + "after unload: " + p.leftBehind);
    return true;
  });
  const std::string given = "documented codes only, no success without its result, all given back after unload";
  switch (kind) {
    case FaultKind::ServiceRefused: {
      std::string services;
      for (const std::string& s : reference.services) services += (services.empty() ? "" : ", ") + s;
      f.Summary(std::to_string(reference.services.size()) + " services (" + services + "): " + given);
      break;
    }
    case FaultKind::AllocationFailing:
    case FaultKind::AllocationsFailingFrom:
      f.Summary(std::to_string(reference.allocations + 1) + " sessions: " + given);
      break;
    // The raising kinds report the points actually tried, because raising after the work skips
    // calls and the number of recorded calls would be too high.
    default:
      f.Summary(std::to_string(raised) + " host calls raising in turn (" + std::to_string(passedOn) +
                " passed on to the host): the guards answer ResultFailure, no lock stays entered, all given back "
                "after unload");
  }
  return f;
}

}  // namespace scenarios
