#include "inspect/validator_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "inspect/isolation.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "scenarios/host_exception_judgement.h"
#include "scenarios/session.h"

namespace inspect::validator {

using namespace brisa;

namespace {

// --- Level 3: a full session under faults ---------------------------------------------

using devhost::HostCall;
using devhost::HostCallKind;
using devhost::Text;
using scenarios::Phase;

// What a session that nothing failed saw and took, to hold the others to.
struct Reference : scenarios::Seen {
  std::uint64_t allocations = 0;
  std::vector<std::string> services;  // acquired, in order of first acquisition
};

// The validator's session: the host's own use of the module, codes by name.
scenarios::Session ValidatorSession(Fresh& run, const Reference* reference, bool hostCodes) {
  scenarios::Judgement judgement;
  judgement.word = ResultName;
  judgement.hostCodes = hostCodes;
  judgement.reference = reference;
  return scenarios::Session(run.host, run.module->entry(), std::move(judgement));
}

// How a report names where the session was.
std::string PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Binding: return "QGetCodecIterator";
    case Phase::Iterator: return "the iterator";
    case Phase::MakingCodecInfo: return "GetCodecInfo";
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

// Runs one session with `arrange` applied; "" when it kept the contract and
// gave everything back after unload.
std::string FaultRun(const ModuleUnderTest& m, const Reference& reference, bool hostCodes,
                     const std::function<void(Fresh&)>& arrange) {
  Fresh run(m);
  if (!run.module) return run.error;
  arrange(run);
  scenarios::Session session = ValidatorSession(run, &reference, hostCodes);
  session.Run();
  run.host.memory().ResetFailures();
  std::string why = run.Finish();
  if (!session.problems.empty()) {
    why += (why.empty() ? "" : "; ") + session.problems[0];
    if (session.problems.size() > 1) why += " and " + std::to_string(session.problems.size() - 1) + " more";
  }
  return why;
}

// What a session takes and answers when nothing fails; a problem when even
// that session breaks the contract.
Reference ReferenceRun(const ModuleUnderTest& m, std::string* problem) {
  Reference reference;
  Fresh run(m, true);
  if (!run.module) {
    *problem = run.error;
    return reference;
  }
  scenarios::Session session = ValidatorSession(run, nullptr, false);
  session.Run();
  static_cast<scenarios::Seen&>(reference) = session.seen;
  reference.allocations = run.host.memory().stats().allocations;
  for (const HostCall& call : run.host.calls()) {
    if (call.kind != HostCallKind::ProviderAcquireService) continue;
    const std::string& service = call.argument;
    if (std::find(reference.services.begin(), reference.services.end(), service) == reference.services.end()) {
      reference.services.push_back(service);
    }
  }
  std::string why = run.Finish();
  for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
  if (!why.empty()) *problem = "with nothing failing: " + why;
  return reference;
}

}  // namespace

Check FaultCheck(const ModuleUnderTest& m, Fault fault) {
  static const char* const names[] = {"allocations failing one at a time", "allocations failing from one on",
                                      "services refused in turn"};
  const char* name = names[static_cast<int>(fault)];
  std::string referenceProblem;
  const Reference reference = ReferenceRun(m, &referenceProblem);
  if (!referenceProblem.empty()) return {name, false, referenceProblem, 3};
  Findings f;
  if (fault == Fault::ServiceRefused) {
    for (const std::string& service : reference.services) {
      const std::string why = FaultRun(m, reference, true, [&](Fresh& run) {
        run.host.settings().refusedServices[service] = devhost::kHostFailure;
      });
      if (!why.empty()) f.Add(service + " refused: " + why);
    }
    return f.Result(name, 3,
                    std::to_string(reference.services.size()) + " services (" + Listed(reference.services) +
                        "): documented codes only, no success without its result, all given back after unload");
  }
  const bool fromThereOn = fault == Fault::AllocationsFrom;
  for (std::uint64_t n = 1; n <= reference.allocations + 1; ++n) {
    const std::string why = FaultRun(m, reference, false, [&](Fresh& run) {
      if (fromThereOn) {
        run.host.memory().FailFrom(n);
      } else {
        run.host.memory().FailNth(n);
      }
    });
    if (!why.empty()) f.Add((fromThereOn ? "allocations from " : "allocation ") + std::to_string(n) + " failing: " + why);
  }
  return f.Result(name, 3,
                  std::to_string(reference.allocations + 1) +
                      " sessions: documented codes only, no success without its result, all given back after unload");
}

namespace {

// --- Level 4: host exceptions ----------------------------------------------------


// Makes the `n`th host call (from 0) raise the host's exception, in `mode`.
void RaiseAt(devhost::DevHost& host, RaiseMode mode, std::uint64_t n) {
  auto seen = std::make_shared<std::uint64_t>(0);
  host.beforeCall = [seen](const HostCall&) { ++*seen; };
  host.raiseWhen = [seen, n, mode](const HostCall& call) { return scenarios::RaisesBefore(mode, *seen - 1, n, call); };
  host.raiseAfterWhen = [seen, n, mode](const HostCall& call) {
    return scenarios::RaisesAfter(mode, *seen - 1, n, call);
  };
}

void StopRaising(devhost::DevHost& host) {
  host.beforeCall = nullptr;
  host.raiseWhen = nullptr;
  host.raiseAfterWhen = nullptr;
}

// Runs `body` on a second thread: false when it has not returned within the
// limit, a lock left entered on the first thread holding it there. The
// thread is then left behind, and so is the module it is stuck in.
// A flag, polled, rather than a future: under Wine a future's timed wait can
// miss its wake-up.
bool ReturnsOnAnotherThread(const std::function<void()>& body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body, done] {
    body();
    *done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!*done) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// A new iterator and codec info, as a host asks for them after an exception.
std::string StillAnswers(Fresh& run) {
  ICodecIterator* it = nullptr;
  if (run.MakeIterator(&it) != ResultOk || !it) return "no iterator";
  ICodecInfo* info = nullptr;
  const brisa::Result made = it->GetCodecInfo(0, &info);
  if (made == ResultOk && info) info->Release();
  it->Release();
  return made == ResultOk ? "" : "GetCodecInfo(0) answered " + ResultName(made);
}

}  // namespace

Check HostExceptionCheck(const ModuleUnderTest& m, RaiseMode mode, const char* name) {
  // The reference session: every host call in order, with the session's phase.
  std::vector<scenarios::PhasedCall> calls;
  {
    Fresh run(m);
    if (!run.module) return {name, false, run.error, 4};
    scenarios::Session session = ValidatorSession(run, nullptr, false);
    run.host.beforeCall = [&](const HostCall& call) { calls.push_back({session.phase, call}); };
    session.Run();
    run.host.beforeCall = nullptr;
    std::string why = run.Finish();
    for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
    if (!why.empty()) return {name, false, "with nothing raising: " + why, 4};
  }
  Findings f;
  std::size_t passedOn = 0;
  std::size_t raised = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const auto& [phase, call] = calls[k];
    if (mode == RaiseMode::AfterTheWork && !scenarios::GivesBack(call)) continue;
    ++raised;
    const std::string at = "call " + std::to_string(k + 1) + ", " + Text(call) + " in " + PhaseName(phase) + " raising: ";
    NoteCall(Text(call) + " raising in " + PhaseName(phase));
    Fresh run(m);
    if (!run.module) {
      f.Add(at + run.error);
      break;
    }
    scenarios::Session session = ValidatorSession(run, nullptr, true);
    RaiseAt(run.host, mode, k);
    const bool passed = devhost::HostExceptionLeft([&] { session.Run(); });
    StopRaising(run.host);
    passedOn += passed;
    // The contract's guard: the making of a codec info answers ResultFailure.
    // (The entry point guards only the making of its iterator, which the host
    // cannot tell apart from the binding before it.)
    if (passed && !scenarios::MayPassOut(mode, session.phase, calls, k)) {
      f.Add(at + "the exception passed out of " + PhaseName(session.phase) + ", which must answer ResultFailure");
    }
    std::string answers;
    if (!ReturnsOnAnotherThread([&] {
          session.ReleaseHeld();
          answers = StillAnswers(run);
        })) {
      f.Add(at + "a lock stays entered: a second thread giving back what the session held did not return");
      run.module.release();  // the stuck thread is in its code
      break;
    }
    const scenarios::Allowance allowance = scenarios::AllowanceOf(mode, phase, call);
    if (!allowance.soundOnly) session.CheckItems(mode == RaiseMode::BeforeTheWork ? &call : nullptr);
    for (const std::string& p : session.problems) f.Add(at + p);
    if (!answers.empty()) f.Add(at + "afterwards the module answers no new session: " + answers);
    NoteCall("unloading the module after " + Text(call) + " raised");
    run.module->Unload();
    const std::string left = scenarios::LeftBehind(run.host, allowance);
    if (!left.empty()) f.Add(at + "after unload: " + left);
  }
  NoteCall("");
  return f.Result(name, 4,
                  std::to_string(raised) + " host calls raising in turn (" + std::to_string(passedOn) +
                      " passed on to the host): the guards answer ResultFailure, no lock stays entered, all given "
                      "back after unload");
}

}  // namespace inspect::validator
