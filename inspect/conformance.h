// The validator's deeper levels. Level 2: every slot of every object the
// module hands out, called through the binary table with null pointers,
// indexes at and past the end and out-parameters preset to a sentinel;
// QueryInterface with good, near and null ids; the host refusing its
// services; eight threads on one object. Level 3: a full host session again
// and again with each allocation failing in turn (once, and from there on)
// and each service refused in turn. Level 4: the same session again and
// again with each host call raising the host's exception in turn.
//
// Every check loads the module afresh under a development host of its own,
// so none may run while another development host is alive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect/host_session.h"

namespace inspect {

struct ModuleUnderTest {
  std::filesystem::path path;
  std::u16string folder;  // as the host names it
  std::uint32_t language = 0;
};

// Every check of every level, in the order they run. Checks of one unit run
// together in one process (level 1's share one host session); every other
// check is a unit of its own.
struct CheckInfo {
  const char* id;    // stable, for scripts and CI reports
  const char* name;  // as the report prints it
  int level;
  const char* unit;
  std::string proves;  // one line, for --list-checks
};
const std::vector<CheckInfo>& AllChecks();
const CheckInfo* FindCheck(const std::string& name);
// The units of the levels up to `level`, in order.
std::vector<std::string> UnitsUpTo(int level);

struct UnitContext {
  ModuleUnderTest module;
  const ModuleFile* file = nullptr;  // level 1 reads the descriptor from it
  const ExpectedCatalogue* catalogue = nullptr;
  std::uint64_t seed = 0;  // orders the threads' work
};

// Runs one unit's checks, telling `reporter` of each. Answers "" or, when
// the module cannot be loaded for level 1, why.
std::string RunUnit(const std::string& unit, const UnitContext& context, CheckReporter& reporter);

}  // namespace inspect
