// One checking host session (scenarios/session.h) run again and again with a
// fault at each point in turn: an allocation failing (that one, or it and
// every later one), a service refused, a host call raising the host's
// exception (before its work, after it, or from there on). The fault kinds
// are data of one sweep: how a point is armed, what may pass out of the
// module, what may stay behind. The validator's levels 3 and 4 and the fault
// sweep tests run the same sweep, each on a fresh development host of its
// own (a rig), and judge each point their own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "scenarios/checks.h"
#include "scenarios/host_exception_judgement.h"
#include "scenarios/session.h"

namespace scenarios {

enum class FaultKind {
  AllocationFailing,       // the nth allocation fails, the others succeed
  AllocationsFailingFrom,  // the nth allocation and every later one fail
  ServiceRefused,          // one service the module acquires is refused
  RaisingBefore,           // the kth host call raises before its work
  RaisingAfter,            // the kth give-back raises once it has given back
  RaisingFromThereOn,      // the kth host call and every later one raise
};

// How a report names where the session was ("the iterator", "a codec info").
std::string PhaseName(Phase phase);

// What a session that nothing failed saw and took, to hold the others to.
struct Reference : Seen {
  std::uint64_t allocations = 0;
  std::vector<std::string> services;  // acquired, in order of first acquisition
  std::vector<PhasedCall> calls;      // every host call, with the session's phase
  std::string error;                  // why the module did not load
  std::string problem;                // what even that session broke, "" when nothing
};

// What a caller brings to a sweep.
struct SweepSetting {
  // A fresh rig for each run of the session.
  std::function<std::unique_ptr<Rig>()> fresh;
  // How the session is judged: the caller's wording and strictness. The
  // sweep sets the host's codes and the reference records by the fault.
  Judgement judgement;
  // Whether the host's own failure code counts as documented where the fault
  // makes the host fail (a service refused, a call raising).
  bool hostCodes = false;
  // Whether the unload's host calls are points too.
  bool unloadPoints = false;
  // The module call being made now, for a crash report; may be empty.
  std::function<void(const std::string&)> note;
};

// The session once with nothing failing, on a rig of its own.
Reference ReferenceRun(const SweepSetting& setting);

// A fault kind as data.
struct Fault {
  FaultKind kind;
  // How many points the reference gives, and whether the kth is one.
  std::size_t (*points)(const Reference&);
  bool (*isPoint)(const Reference&, std::size_t k);
  // How a report names the point: "allocation 3 failing".
  std::string (*label)(const Reference&, std::size_t k);
  // Arms the point on a fresh host.
  void (*arm)(devhost::DevHost& host, const Reference&, std::size_t k);
  // The host answers its failure code or raises at the point.
  bool hostFails;
  // The records must be the reference's where they come.
  bool heldToReference;
  // Host exceptions, raised as `mode` says: where one may pass out of the
  // module (MayPassOut) and what may stay behind (AllowanceOf) are judged.
  bool raises;
  RaiseMode mode;
};
const Fault& FaultOf(FaultKind kind);

// One point, run: what the caller judges.
struct Point {
  std::size_t k = 0;
  std::string label;
  Rig* rig = nullptr;
  Session* session = nullptr;  // its problems are the judgement's
  std::string unloadable;      // the module did not load: why (the sweep ends)
  // Every kind: what the host holds after the unload, "" when all came back.
  std::string notGivenBack;
  // Raising kinds.
  const PhasedCall* call = nullptr;  // the call of the reference that raises
  bool passed = false;               // an exception passed out of the session (or, at an unload point, the unload)
  bool passedBeforeUnload = false;   // at an unload point: out of the session before it
  bool mayPassOut = true;            // where it passed out, it may
  // A second thread giving back what the session held did not return: a
  // lock stays entered (the sweep ends; the module is left loaded).
  bool lockStays = false;
  std::string answers;  // why the module answers no new session afterwards, "" when it does
  Allowance allowance;  // what the raising call itself may leave
  std::string leftBehind;  // beyond the allowance after the unload, "" when nothing
};

// Runs each point of `fault` in turn on a fresh rig and hands it to
// `judge`, which answers whether to go on.
void Sweep(const Fault& fault, const SweepSetting& setting, const Reference& reference,
           const std::function<bool(const Point&)>& judge);

// Levels 3 and 4 of the contract's checks: the sweep of `kind` on the module.
Findings FaultCheck(const ModuleUnderTest& m, const Wording& w, FaultKind kind);

// Raising by thread: the host's hooks (RaiseAsArmed) raise at the kth host
// call of the calling thread, as ArmThisThread armed it; every thread counts
// its own calls, so that threads running sessions at the same time raise each
// at its own.
void ArmThisThread(std::size_t k, RaiseMode mode);
void DisarmThisThread();
void RaiseAsArmed(devhost::DevHost& host);
void StopRaising(devhost::DevHost& host);

// A new iterator and a named codec info from the same module and host, as a
// host asks for them after an exception: "" when they came.
std::string StillAnswers(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry,
                         const std::function<std::string(brisa::Result)>& word);

// Runs `body` on a second thread: false when it has not returned within the
// limit, a lock left entered on the first thread holding it there. The
// thread is then left behind, and so is the module it is stuck in.
bool ReturnsOnAnotherThread(const std::function<void()>& body);

}  // namespace scenarios
