// qca-inspect --check-strings [FILE|DIR...]: the string files checked
// (inspect/string_check.h), each with its findings, as text or JSON.
#pragma once

#include <ostream>

#include "inspect/command_line.h"
#include "inspect/text_format.h"

namespace inspect {

// Returns the exit code: kExitFailed when a file has findings or a folder
// holds none.
int CheckStrings(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint);

}  // namespace inspect
