// The validator's runner over the contract's checks (scenarios/checks.h):
// which checks run together in one process (a unit), and running one unit.
// Level 1's checks share one host session and run as the unit "session";
// every other check is a unit of its own, named by its id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/session/host_session.h"
#include "scenarios/checks.h"

namespace inspect {

using scenarios::CheckRow;
using scenarios::ModuleUnderTest;

// The unit of level 1's checks, which alone read the module file.
inline constexpr char kSessionUnit[] = "session";

// The check of level 1 that calls the entry point and lists through it.
inline constexpr char kEntryPointCheck[] = "entry-point-answers";

// Level 1's checks of the module file alone (the descriptor, the exports),
// which run none of its code.
void JudgeFileChecks(const ModuleFile& file, CheckReporter& reporter);
// Whether a check needs an entry point that returns: all but those.
bool NeedsEntryPoint(const CheckRow& row);

// The unit `row` runs in.
std::string UnitOf(const CheckRow& row);
// The units of the levels up to `level`, in order.
std::vector<std::string> UnitsUpTo(int level);
// The rows of one unit, in order.
std::vector<const CheckRow*> RowsOf(const std::string& unit);
// How the validator words a check's texts: result codes by name, and the
// call made now noted for the crash reporter.
const scenarios::Wording& ValidatorWording();

struct UnitContext {
  ModuleUnderTest module;            // its seed orders the threads' work
  const ModuleFile* file = nullptr;  // level 1 reads the descriptor from it
  const ExpectedCatalogue* catalogue = nullptr;
};

// Runs one unit's checks, telling `reporter` of each. Answers "" or, when
// the module cannot be loaded for level 1, why.
std::string RunUnit(const std::string& unit, const UnitContext& context, CheckReporter& reporter);

}  // namespace inspect
