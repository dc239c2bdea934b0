// The validator's deeper levels. Level 2: every slot of every object the
// module hands out, called through the binary table with null pointers,
// indexes at and past the end and out-parameters preset to a sentinel;
// QueryInterface with good, near and null ids; the host refusing its
// services; eight threads on one object. Level 3: a full host session again
// and again with each allocation failing in turn (once, and from there on)
// and each service refused in turn.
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

std::vector<Check> ContractChecks(const ModuleUnderTest& module);
std::vector<Check> FaultChecks(const ModuleUnderTest& module);
// The thread checks of level 2 alone.
std::vector<Check> ThreadChecks(const ModuleUnderTest& module);

}  // namespace inspect
