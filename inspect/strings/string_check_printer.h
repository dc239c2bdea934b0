// qca-inspect --check-strings [FILE|DIR...]: the string files checked
// (inspect/strings/string_check.h), each with its findings, as text or JSON.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "inspect/command_line/command_line.h"
#include "inspect/output/text_format.h"

namespace inspect {

// `args` are the command line as given, for what the options cannot tell
// apart: an empty path typed (an error) from the option alone (the program's
// folder). Findings are printed as "<file>:<line>: <kind>: <message>", from
// the line's start, the file named as given; a warning as "<file>:<line>:
// warning: ...". Returns the exit code: kExitFailed when a file has findings
// other than warnings or a folder holds none.
int CheckStrings(const Options& o, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const Painter& paint);

}  // namespace inspect
