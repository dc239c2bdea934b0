// How a session is judged when host calls raise the host's exception (one
// call, or one and every later one): which call raises, where an exception
// may pass out of the module, and what may stay behind after the unload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "scenarios/session.h"

namespace scenarios {

// How the chosen host call raises. A call that gives something back (a
// Free, a Release, a ReleaseService) may have done so or not when it raises.
enum class RaiseMode {
  BeforeTheWork,  // the call raises before its work
  AfterTheWork,   // a call that gives back does so, then raises
  FromThereOn,    // that call and every later one: a give-back after its work, the others before
};

// Whether a host call gives something back: devhost::GivesBack.
using devhost::GivesBack;

// Whether the host call numbered `n` (from 0) raises before its work, or
// after it, when the `k`th is the chosen one.
bool RaisesBefore(RaiseMode mode, std::size_t n, std::size_t k, const devhost::HostCall& call);
bool RaisesAfter(RaiseMode mode, std::size_t n, std::size_t k, const devhost::HostCall& call);

// Whether the `k`th call of a reference session is made by a codec info's
// Initialize: within GetCodecInfo, what follows the first error-manager
// request (the constructor's).
bool InInitialize(const std::vector<PhasedCall>& calls, std::size_t k);

// Whether a host exception may pass out of the session where it passed: not
// out of the making of a codec info, which answers ResultFailure, unless it
// came from Initialize, which stands outside that guard. (From there on,
// the calls after the guarded one raise too: anything may pass.)
bool MayPassOut(RaiseMode mode, Phase passedOutOf, const std::vector<PhasedCall>& calls, std::size_t k);

// What the raising call itself would have given back, had it not raised
// before its work: that alone may stay.
struct Allowance {
  std::uint32_t blockBytes = 0;  // a Free raised: one block of this size
  bool block = false;
  std::string reference;  // "Provider", "HostContext", "ErrorManager", "StringTable", "Item(n)"
  std::string service;    // a ReleaseService raised
  // A destructor's giving back ends at a release that raises, and from there
  // on every clean-up stops at its first: what stays is not judged then, only
  // that nothing was given back twice.
  bool soundOnly = false;

  // Whether nothing at all may stay behind.
  bool nothing() const { return !soundOnly && !block && reference.empty() && service.empty(); }
};

// What may stay when the `call`, made in `phase`, raises in `mode`.
Allowance AllowanceOf(RaiseMode mode, Phase phase, const devhost::HostCall& call);

// What stays behind after the unload beyond the allowance; "" when nothing.
std::string LeftBehind(devhost::DevHost& host, const Allowance& allowance);

// What a module must never do, whatever the host raised: give a block or a
// reference back twice, give back a service more often than it took it,
// overrun a block. "" when it did none of these.
std::string Unsound(devhost::DevHost& host);

}  // namespace scenarios
