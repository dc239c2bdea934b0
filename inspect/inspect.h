// qca-inspect: what a codec-information module tells the host, in a
// language, and whether it keeps its contract. main() only hands it the
// process's streams, so tests run it in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "inspect/output/exit_codes.h"

namespace inspect {

// `args` without the program name. Results go to `out`, messages to `err`;
// `colour` paints the results with terminal escapes; `progress` names the
// running check on `err` (a terminal); --no-color turns both off
// (inspect/output/terminal.h decides them for a process). A program that
// runs it in-process hands on the child's arguments too
// (inspect/session/isolation.h): the module's code runs in children of the
// program, which start it again.
// Under --json an error that leaves no result (bad usage, an unreadable
// module, a lookup that found nothing) is also a JSON object on `out`:
// {"schema_version", "error": {"exit_code", "message"}}.
// `columns` is the width the result lines wrap at (the terminal's).
int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour,
               bool progress = false, int columns = 80);

}  // namespace inspect
