// --validate: the contract checks of the levels asked for, each unit in a
// child process, printed as they end, and written as JUnit XML for CI;
// --list-checks: what each check proves; --scan FOLDER: every module file of
// a folder listed (with --validate validated) in one table.
#pragma once

#include <ostream>

#include "inspect/command_line/command_line.h"
#include "inspect/output/text_format.h"

namespace inspect {

// `progress` names the running check on `err`. The verdict is the last
// line: the results, the hardening in one line, then the summary.
int RunValidate(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint, bool progress);
int ListChecks(const Options& o, std::ostream& out, const Painter& paint);
int Scan(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint);

}  // namespace inspect
