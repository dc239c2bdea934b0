// The module's code run for a mode: each listing and each unit of checks in
// a child process of the tool (inspect/session/isolation.h), or in this one with
// --in-process; and the child's side of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inspect/command_line/command_line.h"
#include "inspect/session/host_session.h"
#include "inspect/module_file/module_file.h"

namespace inspect {

// The child's side: reads the request, runs one unit of checks or the
// listings, and reports on stdout.
int RunChild();

// The listings of `languages`, with the string files' diagnostics; nullopt
// with a message on `err` and `exitCode` set when the module gave none.
std::optional<std::map<std::uint32_t, Listing>> ListModule(const Options& o, const std::vector<std::uint32_t>& languages,
                                                           std::vector<std::string>* diagnostics, std::ostream& err,
                                                           int* exitCode);

// The catalogue a module is held to, as a child is told it: "" for none,
// "shipped", or "file:PATH".
std::string CatalogueArgument(const Options& o, const ModuleFile& file);

// How a unit run in a child ended.
struct UnitEnd {
  std::string unloadable;  // why the module cannot be loaded, "" when it could
  // When the module crashed or hung while loading or in the entry point, or
  // the listing through it: "not run: the module hung in QGetCodecIterator",
  // for every later check that needs a working entry point. "" otherwise.
  std::string stopped;
};

// Runs one unit in a child. Checks it did not finish: the one that was
// running fails with the cause, the others are not run. Level 1's checks of
// the file alone (`file`) are judged here when the child ended before them,
// which runs none of the module's code.
UnitEnd RunUnitInChild(const Options& o, const std::string& unit, const std::string& catalogue, const ModuleFile* file,
                       CheckReporter& reporter);

}  // namespace inspect
